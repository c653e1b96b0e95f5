// The info file of a run (-i) as an output: per read a '>' line with the
// name, lengths and clip bounds, a column header, then one tab-separated line
// per flow (flow, first base called from it, flow character, true length,
// called length, value, quality) and an empty line. Numbers are written as
// printf's "%d" and "%.2f" would write them, without printf.
#ifndef FLOWFORGE_INFO_OUTPUT_H
#define FLOWFORGE_INFO_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "file_sink.h"
#include "ordered_output.h"

class info_output_type : public output_type {
 public:
  // `file` is owned (may be null: nothing is written); `flow_chars` holds
  // one character per flow.
  info_output_type(std::string path, FILE* file, std::string flow_chars);
  const std::string& path() const override { return sink_.path(); }
  std::unique_ptr<output_formatter_type> make_formatter() override;
  bool write(const std::string& bytes) override { return sink_.write(bytes); }
  bool finish(std::uint64_t /*reads_written*/) override { return sink_.close(); }

 private:
  file_sink sink_;
  std::string flow_chars_;
};

// Appends one read's info block to `out`; `flow_chars` gives the character of
// each of the read's flows.
void format_info_block(const read_record& read, const std::string& flow_chars, std::string& out);

#endif  // FLOWFORGE_INFO_OUTPUT_H
