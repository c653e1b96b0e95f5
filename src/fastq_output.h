// FASTQ output: one record per read, named as in the SFF, phred+33. By
// default the bases between the read's quality clip points (the key and the
// clipped ends removed; a read with nothing left keeps an empty record, so
// counts match the SFF); untrimmed, the whole called read. A path ending in
// ".gz" is written as BGZF, compressed by each worker's formatter in `seal`.
#ifndef FLOWFORGE_FASTQ_OUTPUT_H
#define FLOWFORGE_FASTQ_OUTPUT_H

#include <atomic>
#include <memory>
#include <string>

#include "file_sink.h"
#include "ordered_output.h"
#include "truth_alignment.h"

// True when `path` ends in ".gz".
bool has_gz_suffix(const std::string& path);

class fastq_output_type : public output_type {
 public:
  fastq_output_type(const std::string& path, bool untrimmed);
  // Opens the file; false with `error` set (no "ERROR: " prefix).
  bool open(std::string* error) { return sink_.open(error); }
  // Writes to a stream the caller opened for `path` instead; closes it.
  void attach(FILE* stream) { sink_.adopt(stream); }

  const std::string& path() const override { return sink_.path(); }
  std::unique_ptr<output_formatter_type> make_formatter() override;
  bool write(const std::string& bytes) override;
  bool finish(std::uint64_t reads_written) override;

 private:
  file_sink sink_;
  bool untrimmed_;
  bool compressed_;
  std::atomic<bool> compression_failed_{false};  // set by a formatter's seal
};

#endif  // FLOWFORGE_FASTQ_OUTPUT_H
