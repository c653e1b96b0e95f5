#include "shotgun_source.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "sample_stream.h"

namespace {

bool parse_number(const std::string& text, double* out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool parse_fragment_length(const std::string& text, fragment_length_type* out) {
  const std::size_t colon = text.find(':');
  fragment_length_type f;
  if (!parse_number(text.substr(0, colon), &f.mean) || !(f.mean > 0.0)) return false;
  if (colon != std::string::npos && (!parse_number(text.substr(colon + 1), &f.sd) || f.sd < 0.0)) {
    return false;
  }
  *out = f;
  return true;
}

fragment_length_type default_fragment_length(const std::string& generation) {
  const std::string g = lower(generation);
  if (g == "gs20") return {400.0, 100.0};
  if (g == "flx" || g == "gs flx") return {550.0, 150.0};
  if (g == "flx+" || g == "gs flx+") return {1100.0, 300.0};
  return {750.0, 200.0};  // Titanium and GS Junior
}

std::uint64_t reads_for_coverage(double coverage, std::uint64_t total_length, double mean) {
  if (!(coverage > 0.0) || total_length == 0) return 0;
  const double reads = std::ceil(coverage * static_cast<double>(total_length) / mean);
  if (reads < 1.0) return 1;
  if (reads >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(reads);
}

shotgun_source::shotgun_source(const reference_type* reference, fragment_length_type lengths,
                               std::uint64_t run_seed)
    : reference_(reference), lengths_(lengths), run_seed_(run_seed) {}

void shotgun_source::draw(std::uint64_t read_index, fragment_origin* origin, std::string* bases) const {
  sample_stream stream(run_seed_, read_index, SHOTGUN_STREAM_DOMAIN);
  const std::size_t c = reference_->contig_at(stream.below(reference_->total_length()));
  const std::uint64_t contig_length = reference_->contig(c).length;
  const double top = static_cast<double>(contig_length);
  double length = -1.0;
  for (int i = 0; i < MAX_LENGTH_DRAWS; ++i) {
    const double x = std::nearbyint(lengths_.mean + lengths_.sd * stream.normal());
    if (x >= 1.0 && x <= top) {
      length = x;
      break;
    }
    if (i == MAX_LENGTH_DRAWS - 1) length = x < 1.0 ? 1.0 : top;
  }
  const std::uint64_t n = static_cast<std::uint64_t>(length);
  const std::uint64_t start = stream.below(contig_length - n + 1);
  const bool reverse = (stream.next() & 1) != 0;
  origin->contig = c;
  origin->start = start;
  origin->end = start + n;
  origin->reverse = reverse;
  const char* from = reference_->bases(c) + start;
  if (reverse) {
    reverse_complement(from, n, bases);
  } else {
    bases->assign(from, n);
  }
}

void shotgun_source::read_name(const fragment_origin& origin, std::uint64_t read_index,
                               std::string* name) const {
  const std::string& contig = reference_->contig(origin.contig).name;
  name->clear();
  for (std::size_t i = 0; i < contig.size() && i < MAX_NAME_CONTIG; ++i) {
    const char ch = contig[i];
    name->push_back(ch < '!' || ch > '~' || ch == '/' || ch == '@' ? '_' : ch);
  }
  name->push_back('_');
  name->append(std::to_string(read_index + 1));
}
