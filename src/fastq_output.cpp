#include "fastq_output.h"

#include <algorithm>
#include <cstdio>

#include "bgzf_blocks.h"

bool has_gz_suffix(const std::string& path) {
  return path.size() >= 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
}

namespace {

class fastq_formatter : public output_formatter_type {
 public:
  fastq_formatter(bool untrimmed, bool compressed, std::atomic<bool>* failed)
      : untrimmed_(untrimmed), compressed_(compressed), failed_(failed) {}

  void format(const read_record& read, std::string& bytes) override {
    int begin = 0;
    int end = static_cast<int>(read.bases.size());
    if (!untrimmed_) clipped_range(read, &begin, &end);
    const std::size_t n = static_cast<std::size_t>(end - begin);
    bytes.push_back('@');
    bytes.append(read.name);
    bytes.push_back('\n');
    bytes.append(read.bases.data() + begin, n);
    bytes.append("\n+\n");
    const std::size_t at = bytes.size();
    bytes.resize(at + n);
    for (std::size_t i = 0; i < n; ++i) {
      bytes[at + i] = static_cast<char>(read.qualities[static_cast<std::size_t>(begin) + i] + 33);
    }
    bytes.push_back('\n');
  }

  // A batch that fails to compress is dropped and the output told, so that
  // its next write reports the loss.
  void seal(std::string& bytes) override {
    if (!compressed_ || bytes.empty()) return;
    if (!bgzf_blocks::compress_in_place(bytes, scratch_)) {
      bytes.clear();
      failed_->store(true);
    }
  }

 private:
  bool untrimmed_;
  bool compressed_;
  std::atomic<bool>* failed_;  // the output's compression_failed_
  std::string scratch_;
};

}  // namespace

fastq_output_type::fastq_output_type(const std::string& path, bool untrimmed)
    : sink_(path, "FASTQ"), untrimmed_(untrimmed), compressed_(has_gz_suffix(path)) {}

std::unique_ptr<output_formatter_type> fastq_output_type::make_formatter() {
  return std::unique_ptr<output_formatter_type>(new fastq_formatter(untrimmed_, compressed_, &compression_failed_));
}

bool fastq_output_type::write(const std::string& bytes) {
  if (compression_failed_.load()) {
    sink_.report_failure();
    return false;
  }
  return sink_.write(bytes);
}

bool fastq_output_type::finish(std::uint64_t /*reads_written*/) {
  bool ok = true;
  if (compression_failed_.load()) sink_.report_failure();
  if (compressed_) ok = sink_.write(bgzf_blocks::END_OF_FILE, bgzf_blocks::END_OF_FILE_SIZE);
  return sink_.close() && ok;
}
