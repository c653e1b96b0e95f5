#include "truth_alignment.h"

#include <algorithm>

const char CIGAR_CHARACTERS[] = "MIDNSHP=X";

void clipped_range(const read_record& read, int* begin, int* end) {
  const int B = static_cast<int>(read.bases.size());
  *begin = read.clip_qual_left == 0 ? 0 : std::min(read.clip_qual_left - 1, B);
  *end = read.clip_qual_right == 0 ? B : std::min(read.clip_qual_right, B);
  if (*end < *begin) *end = *begin;
}

namespace {

void append_int(std::string& out, long long value) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%lld", value);
  out.append(digits, static_cast<std::size_t>(n));
}

void push_cigar(std::vector<std::uint32_t>& cigar, std::uint32_t op, std::uint32_t length) {
  if (length == 0) return;
  if (!cigar.empty() && (cigar.back() & 0xf) == op) {
    cigar.back() += length << 4;
  } else {
    cigar.push_back(length << 4 | op);
  }
}

}  // namespace

void append_cigar_text(const std::vector<std::uint32_t>& cigar, std::string& out) {
  if (cigar.empty()) {
    out.push_back('*');
    return;
  }
  for (std::uint32_t c : cigar) {
    append_int(out, c >> 4);
    out.push_back(CIGAR_CHARACTERS[c & 0xf]);
  }
}

void truth_aligner::align(const read_record& r, truth_alignment& out) {
  const int F = r.nflows;
  const int B = static_cast<int>(r.bases.size());
  const int K = r.key_length;
  const int A = r.adapter_length;
  const std::string& W = r.walked;
  const int walked_size = static_cast<int>(W.size());
  out = truth_alignment();
  out.template_length = std::max(0, walked_size - A);
  elements_.clear();

  int i = 0;    // next read base
  int kp = 0;   // key bases met by the flows so far
  int wp = 0;   // walked bases accounted for so far
  bool consistent = true;
  for (int f = 0; f < F && consistent; ++f) {
    const int t = r.flow_lengths[f];
    const int c = (r.flowgram[f] + 50) / 100;
    const int w = r.flow_walk_positions[f];
    int key_part = 0;
    if (t > 0) {
      if (w < 0) {
        key_part = t;
      } else {
        key_part = std::min(t, std::max(0, K - kp));
        if (w + t - key_part > walked_size) {
          consistent = false;
          break;
        }
        for (int p = wp; p < w; ++p) {
          if (p >= A) elements_.push_back({-1, p - A, -1, CIGAR_DEL});
        }
        wp = std::max(wp, w + t - key_part);
      }
      kp += key_part;
    }
    if (i + c > B) {
      consistent = false;
      break;
    }
    for (int k = 0; k < c; ++k, ++i) {
      if (k < key_part || k >= t) {
        elements_.push_back({i, -1, f, CIGAR_INS});
        continue;
      }
      const int p = w + k - key_part;
      if (p < A) {
        elements_.push_back({i, -1, f, CIGAR_INS});
      } else {
        elements_.push_back({i, p - A, f, r.bases[i] == W[p] ? CIGAR_EQUAL : CIGAR_DIFF});
      }
    }
    for (int k = std::max(c, key_part); k < t; ++k) {
      const int p = w + k - key_part;
      if (p >= A) elements_.push_back({-1, p - A, f, CIGAR_DEL});
    }
    if (c == 0 && r.flow_positions[f] >= 0) {
      // An 'N' called at the fourth empty flow in a row, from flow m of those
      // four: every element since the last read base belongs to them.
      if (i >= B) {
        consistent = false;
        break;
      }
      const int m = r.called_flows[i];
      // Template characters the walk stepped over before its next flow are
      // the gap this no-call stands in: it takes the first of them. Else it
      // takes the first missing template base of flow m.
      const std::size_t stepped = elements_.size();
      int g = f + 1;
      while (g < F && r.flow_walk_positions[g] < 0) ++g;
      if (g < F && kp >= K) {
        const int next = std::min(r.flow_walk_positions[g], walked_size);
        for (int p = wp; p < next; ++p) {
          if (p >= A) elements_.push_back({-1, p - A, -1, CIGAR_DEL});
        }
        wp = std::max(wp, next);
      }
      std::size_t e = stepped;
      if (e == elements_.size()) {
        while (e > 0 && elements_[e - 1].read < 0) --e;
        while (e < elements_.size() && !(elements_[e].flow == m && elements_[e].op == CIGAR_DEL)) ++e;
      }
      if (e < elements_.size()) {
        elements_[e].read = i;
        elements_[e].op = CIGAR_DIFF;  // 'N' matches no base, not even a template 'N'

      } else {
        elements_.push_back({i, -1, m, CIGAR_INS});
      }
      ++i;
    }
  }
  if (i != B) consistent = false;

  int q_begin = 0;
  int q_end = 0;
  clipped_range(r, &q_begin, &q_end);
  for (int k = q_begin; k < q_end; ++k) {
    if (r.bases[k] == 'N') ++out.n_calls;
  }
  if (!consistent) return;

  auto aligned = [&](const element& e) {
    return e.ref >= 0 && e.read >= q_begin && e.read < q_end;
  };
  std::size_t first = 0;
  while (first < elements_.size() && !aligned(elements_[first])) ++first;
  if (first == elements_.size()) return;
  std::size_t last = elements_.size() - 1;
  while (!aligned(elements_[last])) --last;

  out.mapped = true;
  out.query_begin = elements_[first].read;
  out.query_end = elements_[last].read + 1;
  out.ref_begin = elements_[first].ref;
  out.ref_end = elements_[last].ref + 1;
  push_cigar(out.cigar, CIGAR_SOFT_CLIP, static_cast<std::uint32_t>(out.query_begin));

  if (flow_seen_.size() < static_cast<std::size_t>(F)) flow_seen_.resize(static_cast<std::size_t>(F), 0);
  int matches = 0;  // matches since the last MD mismatch or deletion
  std::uint32_t previous = 0;
  for (std::size_t k = first; k <= last; ++k) {
    const element& e = elements_[k];
    push_cigar(out.cigar, e.op, 1);
    switch (e.op) {
      case CIGAR_EQUAL:
        ++matches;
        break;
      case CIGAR_DIFF:
        ++out.substitutions;
        append_int(out.md, matches);
        out.md.push_back(W[static_cast<std::size_t>(e.ref + A)]);
        matches = 0;
        break;
      case CIGAR_DEL:
        ++out.deletions;
        if (previous != CIGAR_DEL) {
          append_int(out.md, matches);
          out.md.push_back('^');
          matches = 0;
        }
        out.md.push_back(W[static_cast<std::size_t>(e.ref + A)]);
        break;
      default:
        ++out.insertions;
        break;
    }
    previous = e.op;
    if (e.flow >= 0 && !flow_seen_[static_cast<std::size_t>(e.flow)]) {
      flow_seen_[static_cast<std::size_t>(e.flow)] = 1;
      seen_.push_back(e.flow);
      if ((r.flowgram[e.flow] + 50) / 100 != r.flow_lengths[e.flow]) ++out.homopolymer_errors;
    }
  }
  append_int(out.md, matches);
  push_cigar(out.cigar, CIGAR_SOFT_CLIP, static_cast<std::uint32_t>(B - out.query_end));
  for (int f : seen_) flow_seen_[static_cast<std::size_t>(f)] = 0;
  seen_.clear();
}
