// Fuzz target: the FASTA file reader over arbitrary bytes. Every record has
// a header and upper-case letters only; a failure leaves both strings empty;
// the line-based stream reader runs over the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "fasta_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fasta::reader::read_status;
  std::string text(reinterpret_cast<const char*>(data), size);
  text.push_back('\0');  // fmemopen wants a buffer of at least one byte
  FILE* in = fmemopen(&text[0], size + 1, "r");
  if (in == nullptr) return 0;
  std::string header, sequence;
  // Every record takes at least one byte of input.
  for (std::size_t calls = 0; calls <= size + 1; ++calls) {
    const read_status status = fasta::reader::read_record(in, header, sequence);
    if (status != read_status::record) {
      if (!header.empty() || !sequence.empty() || status == read_status::header_too_long) __builtin_trap();
      break;
    }
    if (header.empty()) __builtin_trap();
    for (char c : sequence) {
      if (c < 'A' || c > 'Z') __builtin_trap();
    }
  }
  std::fclose(in);

  std::istringstream stream(text.substr(0, size));
  fasta::fasta_entry entry;
  for (std::size_t calls = 0; calls <= size + 1 && fasta::reader::read_from_stream(stream, entry); ++calls) {
    for (char c : entry.sequence) {
      if (c < 'A' || c > 'Z') __builtin_trap();
    }
  }
  return 0;
}
