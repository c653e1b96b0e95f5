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

char complement_base(char base) {
  switch (base) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    case 'R': return 'Y';
    case 'Y': return 'R';
    case 'K': return 'M';
    case 'M': return 'K';
    case 'B': return 'V';
    case 'V': return 'B';
    case 'D': return 'H';
    case 'H': return 'D';
    default: return base;
  }
}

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
  const int A = r.adapter_length;
  const std::string& W = r.walked;
  const int walked_size = static_cast<int>(W.size());
  // The walked bases that align: the template after the adapter, or for a
  // sampled template its reference part (no barcode, primers, tail adapter,
  // nor a chimera's second parent). Reference coordinates count from R0.
  int R0 = A;
  int R1 = walked_size;
  if (r.origin.sampled) {
    R0 = std::min(walked_size, A + static_cast<int>(r.origin.insert_begin));
    R1 = std::min(walked_size, R0 + static_cast<int>(r.origin.end - r.origin.start));
  }
  auto in_reference = [R0, R1](int p) { return p >= R0 && p < R1; };
  out = truth_alignment();
  out.template_length = std::max(0, R1 - R0);
  elements_.clear();

  int i = 0;    // next read base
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
        // The walk's run at w; the rest of the flow's bases are the key's
        // (the flow that joins the key's last run holds both).
        if (w >= walked_size) {
          consistent = false;
          break;
        }
        int run = 1;
        while (w + run < walked_size && W[static_cast<std::size_t>(w + run)] == W[static_cast<std::size_t>(w)]) ++run;
        key_part = t - std::min(t, run);
        for (int p = wp; p < w; ++p) {
          if (in_reference(p)) elements_.push_back({-1, p - R0, -1, CIGAR_DEL});
        }
        wp = std::max(wp, w + t - key_part);
      }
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
      if (!in_reference(p)) {
        elements_.push_back({i, -1, f, CIGAR_INS});
      } else {
        elements_.push_back({i, p - R0, f, r.bases[i] == W[p] ? CIGAR_EQUAL : CIGAR_DIFF});
      }
    }
    for (int k = std::max(c, key_part); k < t; ++k) {
      const int p = w + k - key_part;
      if (in_reference(p)) elements_.push_back({-1, p - R0, f, CIGAR_DEL});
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
      if (g < F) {
        const int next = std::min(r.flow_walk_positions[g], walked_size);
        for (int p = wp; p < next; ++p) {
          if (in_reference(p)) elements_.push_back({-1, p - R0, -1, CIGAR_DEL});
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
  // A read of the reverse strand is written as the forward strand shows it:
  // elements from last to first, bases complemented.
  const bool reverse = r.origin.sampled && r.origin.reverse;
  out.reverse = reverse;
  out.reference_index = r.origin.sampled ? static_cast<long long>(r.origin.contig) : static_cast<long long>(r.read_index);
  if (!r.origin.sampled) {
    out.position = out.ref_begin;
  } else if (!reverse) {
    out.position = static_cast<long long>(r.origin.start) + out.ref_begin;
  } else {
    out.position = static_cast<long long>(r.origin.end) - out.ref_end;
  }
  push_cigar(out.cigar, CIGAR_SOFT_CLIP, static_cast<std::uint32_t>(reverse ? B - out.query_end : out.query_begin));

  if (flow_seen_.size() < static_cast<std::size_t>(F)) flow_seen_.resize(static_cast<std::size_t>(F), 0);
  int matches = 0;  // matches since the last MD mismatch or deletion
  std::uint32_t previous = 0;
  auto reference_base = [&](const element& e) {
    const char b = W[static_cast<std::size_t>(e.ref + R0)];
    return reverse ? complement_base(b) : b;
  };
  for (std::size_t n = 0; n <= last - first; ++n) {
    const element& e = elements_[reverse ? last - n : first + n];
    push_cigar(out.cigar, e.op, 1);
    switch (e.op) {
      case CIGAR_EQUAL:
        ++matches;
        break;
      case CIGAR_DIFF:
        ++out.substitutions;
        append_int(out.md, matches);
        out.md.push_back(reference_base(e));
        matches = 0;
        break;
      case CIGAR_DEL:
        ++out.deletions;
        if (previous != CIGAR_DEL) {
          append_int(out.md, matches);
          out.md.push_back('^');
          matches = 0;
        }
        out.md.push_back(reference_base(e));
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
  push_cigar(out.cigar, CIGAR_SOFT_CLIP, static_cast<std::uint32_t>(reverse ? out.query_begin : B - out.query_end));
  for (int f : seen_) flow_seen_[static_cast<std::size_t>(f)] = 0;
  seen_.clear();
}
