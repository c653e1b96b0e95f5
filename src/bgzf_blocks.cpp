#include "bgzf_blocks.h"

#include <htslib/bgzf.h>

namespace bgzf_blocks {

const char END_OF_FILE[END_OF_FILE_SIZE] = {
    '\x1f', '\x8b', '\x08', '\x04', '\x00', '\x00', '\x00', '\x00', '\x00', '\xff',
    '\x06', '\x00', '\x42', '\x43', '\x02', '\x00', '\x1b', '\x00', '\x03', '\x00',
    '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00'};

bool append_compressed(const char* data, std::size_t size, std::string& out, int level) {
  const std::size_t start = out.size();
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = size - done < BGZF_BLOCK_SIZE ? size - done : BGZF_BLOCK_SIZE;
    const std::size_t at = out.size();
    out.resize(at + BGZF_MAX_BLOCK_SIZE);
    std::size_t block = BGZF_MAX_BLOCK_SIZE;
    if (bgzf_compress(&out[at], &block, data + done, n, level) != 0) {
      out.resize(start);
      return false;
    }
    out.resize(at + block);
    done += n;
  }
  return true;
}

bool compress_in_place(std::string& bytes, std::string& scratch, int level) {
  scratch.clear();
  if (!append_compressed(bytes.data(), bytes.size(), scratch, level)) return false;
  bytes.swap(scratch);
  return true;
}

}  // namespace bgzf_blocks
