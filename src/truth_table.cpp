#include "truth_table.h"

#include <cstdio>

#include "bgzf_blocks.h"
#include "fastq_output.h"

namespace {

void append_int(std::string& out, long long value) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%lld", value);
  out.append(digits, static_cast<std::size_t>(n));
}

// The template's name: its header up to the first blank.
void template_name(const read_record& r, const truth_alignment&, std::string& out) {
  out.append(r.header, 0, r.header.find_first_of(" \t\r"));
}

int clip_begin(const read_record& r) {
  int begin = 0;
  int end = 0;
  clipped_range(r, &begin, &end);
  return begin;
}

int clip_end(const read_record& r) {
  int begin = 0;
  int end = 0;
  clipped_range(r, &begin, &end);
  return end;
}

}  // namespace

const truth_table_column TRUTH_TABLE_COLUMNS[] = {
    {"read", [](const read_record& r, const truth_alignment&, std::string& out) { out.append(r.name); }},
    {"template", template_name},
    {"strand", [](const read_record&, const truth_alignment&, std::string& out) { out.push_back('+'); }},
    {"template_start",
     [](const read_record&, const truth_alignment& a, std::string& out) {
       append_int(out, a.mapped ? a.ref_begin + 1 : 0);
     }},
    {"template_end",
     [](const read_record&, const truth_alignment& a, std::string& out) {
       append_int(out, a.mapped ? a.ref_end : 0);
     }},
    {"read_length",
     [](const read_record& r, const truth_alignment&, std::string& out) {
       append_int(out, static_cast<long long>(r.bases.size()));
     }},
    {"clip_left",
     [](const read_record& r, const truth_alignment&, std::string& out) { append_int(out, clip_begin(r) + 1); }},
    {"clip_right",
     [](const read_record& r, const truth_alignment&, std::string& out) { append_int(out, clip_end(r)); }},
    {"substitutions",
     [](const read_record&, const truth_alignment& a, std::string& out) { append_int(out, a.substitutions); }},
    {"insertions",
     [](const read_record&, const truth_alignment& a, std::string& out) { append_int(out, a.insertions); }},
    {"deletions",
     [](const read_record&, const truth_alignment& a, std::string& out) { append_int(out, a.deletions); }},
    {"homopolymer_errors",
     [](const read_record&, const truth_alignment& a, std::string& out) {
       append_int(out, a.homopolymer_errors);
     }},
    {"n_calls", [](const read_record&, const truth_alignment& a, std::string& out) { append_int(out, a.n_calls); }},
};
const std::size_t TRUTH_TABLE_COLUMN_COUNT = sizeof TRUTH_TABLE_COLUMNS / sizeof TRUTH_TABLE_COLUMNS[0];

void append_truth_table_header(std::string& out) {
  for (std::size_t c = 0; c < TRUTH_TABLE_COLUMN_COUNT; ++c) {
    if (c > 0) out.push_back('\t');
    out.append(TRUTH_TABLE_COLUMNS[c].name);
  }
  out.push_back('\n');
}

void append_truth_table_line(const read_record& read, const truth_alignment& alignment, std::string& out) {
  for (std::size_t c = 0; c < TRUTH_TABLE_COLUMN_COUNT; ++c) {
    if (c > 0) out.push_back('\t');
    TRUTH_TABLE_COLUMNS[c].append(read, alignment, out);
  }
  out.push_back('\n');
}

namespace {

class truth_table_formatter : public output_formatter_type {
 public:
  truth_table_formatter(bool compressed, std::atomic<bool>* failed) : compressed_(compressed), failed_(failed) {}

  void format(const read_record& read, std::string& bytes) override {
    aligner_.align(read, alignment_);
    append_truth_table_line(read, alignment_, bytes);
  }

  void seal(std::string& bytes) override {
    if (!compressed_ || bytes.empty()) return;
    if (!bgzf_blocks::compress_in_place(bytes, scratch_)) {
      bytes.clear();
      failed_->store(true);
    }
  }

 private:
  bool compressed_;
  std::atomic<bool>* failed_;
  truth_aligner aligner_;
  truth_alignment alignment_;
  std::string scratch_;
};

}  // namespace

truth_table_output::truth_table_output(const std::string& path)
    : sink_(path, "truth table"), compressed_(has_gz_suffix(path)) {}

bool truth_table_output::open(std::string* error) {
  if (!sink_.open(error)) return false;
  std::string header;
  append_truth_table_header(header);
  std::string scratch;
  if (compressed_ && !bgzf_blocks::compress_in_place(header, scratch)) {
    *error = "Unable to compress the header of " + path() + "!\n";
    return false;
  }
  return sink_.write(header);
}

std::unique_ptr<output_formatter_type> truth_table_output::make_formatter() {
  return std::unique_ptr<output_formatter_type>(new truth_table_formatter(compressed_, &compression_failed_));
}

bool truth_table_output::write(const std::string& bytes) {
  if (compression_failed_.load()) {
    sink_.report_failure();
    return false;
  }
  return sink_.write(bytes);
}

bool truth_table_output::finish(std::uint64_t /*reads_written*/) {
  if (compression_failed_.load()) sink_.report_failure();
  bool ok = true;
  if (compressed_) ok = sink_.write(bgzf_blocks::END_OF_FILE, bgzf_blocks::END_OF_FILE_SIZE);
  return sink_.close() && ok;
}
