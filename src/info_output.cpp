#include "info_output.h"

#include <cstring>
#include <utility>
#include <vector>

#include "generation_type.h"

namespace {

// "00" .. "99": two digits per table look-up.
struct digit_pairs {
  char text[200];
  constexpr digit_pairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr digit_pairs DIGITS;

// Same text as printf("%u", value); returns the end.
inline char* put_unsigned(char* p, unsigned long long value) {
  if (value < 10) {
    *p = static_cast<char>('0' + value);
    return p + 1;
  }
  if (value < 100) {
    std::memcpy(p, DIGITS.text + 2 * value, 2);
    return p + 2;
  }
  char digits[24];
  char* d = digits + sizeof digits;
  while (value >= 100) {
    d -= 2;
    std::memcpy(d, DIGITS.text + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    d -= 2;
    std::memcpy(d, DIGITS.text + 2 * value, 2);
  } else {
    *--d = static_cast<char>('0' + value);
  }
  const std::size_t n = static_cast<std::size_t>(digits + sizeof digits - d);
  std::memcpy(p, d, n);
  return p + n;
}

// Same text as printf("%d", value).
inline char* put_int(char* p, long long value) {
  if (value < 0) {
    *p++ = '-';
    return put_unsigned(p, 0ULL - static_cast<unsigned long long>(value));
  }
  return put_unsigned(p, static_cast<unsigned long long>(value));
}

inline void append_int(std::string& out, long long value) {
  char text[24];
  out.append(text, static_cast<std::size_t>(put_int(text, value) - text));
}

// The longest line of one flow: the flow (at most 5 digits), two ints of at
// most 11 characters, a base position of at most 10 digits, a called length
// and a value of at most 3 digits before the point (16-bit values), a flow
// character, six tabs and the line end.
constexpr std::size_t MAX_FLOW_LINE = 5 + 11 + 11 + 10 + 3 + 6 + 1 + 6 + 1;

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
  // The flow lines are written straight into a buffer with room for the
  // longest possible ones (kept from read to read, so never cleared), then
  // appended in one piece.
  static thread_local std::vector<char> lines;
  const std::size_t room = static_cast<std::size_t>(read.nflows) * MAX_FLOW_LINE + 1;
  if (lines.size() < room) lines.resize(room);
  char* p = lines.data();
  for (int f = 0; f < read.nflows; ++f) {
    const unsigned value = read.flowgram[f];
    p = put_unsigned(p, static_cast<unsigned>(f));
    *p++ = '\t';
    if (read.flow_positions[f] >= 0) {
      p = put_unsigned(p, static_cast<unsigned>(read.flow_positions[f]));
    } else {
      *p++ = '-';
    }
    *p++ = '\t';
    *p++ = flow_chars[static_cast<std::size_t>(f)];
    *p++ = '\t';
    p = put_int(p, read.flow_lengths[f]);
    *p++ = '\t';
    p = put_unsigned(p, static_cast<unsigned>(called_length(value)));
    *p++ = '\t';
    // "%.2f" of value / 100 for 0 <= value <= 65535: the double nearest to
    // value / 100 lies far closer to it than to any rounding boundary of
    // the second decimal.
    p = put_unsigned(p, value / 100);
    *p++ = '.';
    std::memcpy(p, DIGITS.text + 2 * (value % 100), 2);
    p += 2;
    *p++ = '\t';
    p = put_int(p, read.flow_qualities[f]);
    *p++ = '\n';
  }
  *p++ = '\n';
  out.append(lines.data(), static_cast<std::size_t>(p - lines.data()));
}

info_output_type::info_output_type(std::string path, FILE* file, std::string flow_chars)
    : sink_(std::move(path), "info"), flow_chars_(std::move(flow_chars)) {
  sink_.adopt(file);
}

std::unique_ptr<output_formatter_type> info_output_type::make_formatter() {
  return std::make_unique<info_formatter>(&flow_chars_);
}
