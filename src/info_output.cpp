#include "info_output.h"

#include <utility>

namespace {

// Same text as printf("%d", value).
inline void append_int(std::string& out, long long value) {
  char digits[24];
  int n = 0;
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out.push_back('-');
  while (n > 0) out.push_back(digits[--n]);
}

// Same text as printf("%.2f", value / 100.0) for 0 <= value <= 65535: the
// double nearest to value / 100 lies far closer to it than to any rounding
// boundary of the second decimal.
inline void append_hundredths(std::string& out, unsigned value) {
  append_int(out, value / 100);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + value % 100 / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

class info_formatter : public output_formatter_type {
 public:
  explicit info_formatter(const std::string* flow_chars) : flow_chars_(flow_chars) {}
  void format(const read_record& read, std::string& bytes) override {
    format_info_block(read, *flow_chars_, bytes);
  }

 private:
  const std::string* flow_chars_;  // the output's, which outlives its formatters
};

}  // namespace

void format_info_block(const read_record& read, const std::string& flow_chars, std::string& out) {
  const int B = static_cast<int>(read.bases.size());
  const int start = read.clip_qual_left == 0 ? 0 : read.clip_qual_left - 1;
  const int end = read.clip_qual_right == 0 ? B - 1 : read.clip_qual_right - 1;
  out.push_back('>');
  out.append(read.name.c_str());  // as "%s" prints it
  out.append(" read-length=");
  append_int(out, B);
  out.append(" clip-length=");
  append_int(out, end - start + 1);
  out.append(" bounds=");
  append_int(out, start);
  out.append("..");
  append_int(out, end);
  out.append(" adapter-length=");
  append_int(out, read.adapter_length);
  out.append("\n#flow\tpos\tnucl\thp-len\tlength\tpeak\tqual\n");
  for (int f = 0; f < read.nflows; ++f) {
    const unsigned value = read.flowgram[f];
    append_int(out, f);
    out.push_back('\t');
    if (read.flow_positions[f] >= 0) {
      append_int(out, read.flow_positions[f]);
    } else {
      out.push_back('-');
    }
    out.push_back('\t');
    out.push_back(flow_chars[static_cast<std::size_t>(f)]);
    out.push_back('\t');
    append_int(out, read.flow_lengths[f]);
    out.push_back('\t');
    append_int(out, (value + 50) / 100);
    out.push_back('\t');
    append_hundredths(out, value);
    out.push_back('\t');
    append_int(out, read.flow_qualities[f]);
    out.push_back('\n');
  }
  out.push_back('\n');
}

info_output_type::info_output_type(std::string path, FILE* file, std::string flow_chars)
    : sink_(std::move(path), "info"), flow_chars_(std::move(flow_chars)) {
  sink_.adopt(file);
}

std::unique_ptr<output_formatter_type> info_output_type::make_formatter() {
  return std::make_unique<info_formatter>(&flow_chars_);
}
