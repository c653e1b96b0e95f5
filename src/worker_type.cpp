#include "worker_type.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fasta_reader.h"
#include "threads.h"

pthread_mutex_t reader_read_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t write_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t progress_report_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t write_turn_cond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t flush_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t flush_turn_cond = PTHREAD_COND_INITIALIZER;

namespace {

// Flows in a row without a match after which a character the flow order never
// offers is stepped over (one 'N' in base calling).
constexpr int UNOFFERED_CHARACTER_FLOWS = 4;
constexpr int PROGRESS_INTERVAL = 10000;
// Finished entries that may wait for an earlier read: bounds the memory a
// slow read can hold up (entries of every other worker pile up behind it).
constexpr std::size_t PENDING_OUTPUTS = 256;
static_assert(PENDING_OUTPUTS < PROGRESS_INTERVAL, "one progress line per batch of writes");
// Output collected before it is handed to the streams in one call per file.
constexpr std::size_t FLUSH_THRESHOLD = 1 << 20;

const char SFF_WRITE_ERROR[] = "ERROR: While writing SFF file.\n";

inline std::uint16_t stored_value(int peak) {
  if (peak > 65535) return 65535;
  return static_cast<std::uint16_t>(peak);
}

inline int run_length(const std::string& text, std::size_t pos) {
  std::size_t end = pos + 1;
  while (end < text.size() && text[end] == text[pos]) ++end;
  return static_cast<int>(end - pos);
}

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

}  // namespace

void compute_quality_clip(const std::uint8_t* q, int number_of_bases, int prefix_length,
                          int* clip_left, int* clip_right) {
  const int B = number_of_bases;
  const int L = prefix_length;
  *clip_left = L > 0 ? L + 1 : 0;
  *clip_right = 0;
  if (B - L <= 10) return;
  int S = 0;
  for (int i = L; i < L + 10; ++i) S += q[i];
  int k = L + 10;  // the window is q[k - 10 .. k - 1]
  while (S < 200 && k < B) {
    S += q[k] - q[k - 10];
    ++k;
  }
  *clip_left = k - 9;
  while (S > 200 && k < B) {
    S += q[k] - q[k - 10];
    ++k;
  }
  int x = k - 10;
  if (S > 200) {
    // T is the sum of the tail q[x + 1 .. k - 1], limit 20 times its length:
    // cut after base x once that tail averages 20 or less.
    int T = S - q[k - 10];
    int limit = 180;
    for (int i = 0; i < 9 && T > limit; ++i) {
      ++x;
      T -= q[x];
      limit -= 20;
    }
  }
  *clip_right = std::max(x + 1, *clip_left);
}

namespace {

// The end of get_quality: -10 log10 of the summed probabilities, truncated
// and limited to MIN_QUAL..MAX_QUAL. Most called flows have a sum far below
// 1e-4 and so MAX_QUAL: below 9.9e-5, -10 log10(sum) exceeds 40.04, a margin
// no rounding of log10 can close, so the logarithm is left out there.
constexpr double MAX_QUAL_SUM = 9.9e-5;
// 1 - cdf for an erf argument of at least 3: 0.5 * erfc(3) = 1.1045e-5, with room for rounding.
constexpr double EMPTY_TERM_BOUND = 1.2e-5;

int quality_of_sum(double sum) {
  if (sum <= MAX_QUAL_SUM) return MAX_QUAL;
  const double q = -10.0 * std::log10(sum);
  if (!(q > MIN_QUAL)) return MIN_QUAL;
  if (q >= MAX_QUAL) return MAX_QUAL;
  return static_cast<int>(q);
}

}  // namespace

quality_cache::quality_cache(const generation_type* generation)
    : generation_(generation), no_degradation_(PEAK_LIMIT), degraded_(PEAK_LIMIT) {}

// The terms are those of get_quality, written the same way, so that every
// value and every partial sum is the same double.
void quality_cache::fill(slot& s, int count, int peak, double positive_degradation) const {
  const generation_type& g = *generation_;
  const double x = peak / 100.0;
  double sum = 0.0;
  s.reaches_empty = false;
  const long long c = count;
  const long long lowest = c - 3 > 0 ? c - 3 : 0;
  for (long long i = c - 1; i >= lowest; --i) {
    if (i == 0) {
      s.reaches_empty = true;  // the last lower term; added per call
      break;
    }
    const double k = static_cast<double>(i);
    const double p = 1.0 - cdf(x, g.positive_mu_skew + k * g.positive_mu_scale,
                               g.positive_sigma_skew + positive_degradation + k * g.positive_sigma_scale);
    if (p <= 0.0) break;
    sum += p;
  }
  s.lower_sum = sum;
  s.upper_count = 0;
  for (long long j = c + 1; j <= c + 3; ++j) {
    const double k = static_cast<double>(j);
    const double p = cdf(x, g.positive_mu_skew + k * g.positive_mu_scale,
                         g.positive_sigma_skew + positive_degradation + k * g.positive_sigma_scale);
    if (p <= 0.0) break;
    s.upper[s.upper_count++] = p;
  }
  s.log_x = std::log(x);
  if (!s.reaches_empty) {
    for (int u = 0; u < s.upper_count; ++u) sum += s.upper[u];
    s.quality = quality_of_sum(sum);
  }
}

int quality_cache::get(int count, int peak, double negative_degradation, double positive_degradation) {
  if (peak < 0 || peak >= PEAK_LIMIT || count != (peak + 50) / 100) {
    return generation_->get_quality(count, peak, negative_degradation, positive_degradation);
  }
  slot* s;
  if (positive_degradation == 0.0 && !std::signbit(positive_degradation)) {
    s = &no_degradation_[static_cast<std::size_t>(peak)];
    if (s->epoch != 1) {
      fill(*s, count, peak, positive_degradation);
      s->epoch = 1;
    }
  } else {
    if (!(positive_degradation == degraded_p_)) {
      degraded_p_ = positive_degradation;
      ++degraded_epoch_;
    }
    s = &degraded_[static_cast<std::size_t>(peak)];
    if (s->epoch != degraded_epoch_) {
      fill(*s, count, peak, positive_degradation);
      s->epoch = degraded_epoch_;
    }
  }
  if (!s->reaches_empty) return s->quality;
  const generation_type& g = *generation_;
  const double deviation = g.negative_sigma + negative_degradation;
  // The empty-flow term is 1 - cdf: at an erf argument of 3 or more it is at
  // most 1.1046e-5 (plus rounding). When the sum with that bound in its place
  // is still at most MAX_QUAL_SUM, so is the real sum (adding is monotone in
  // floating point), and the quality is MAX_QUAL whatever the term's value:
  // its erf need not be computed. A NaN argument fails the test.
  if ((s->log_x - g.negative_mu) * ONE_OVER_SQRT_TWO / deviation >= 3.0) {
    double bound = s->lower_sum + EMPTY_TERM_BOUND;
    for (int u = 0; u < s->upper_count; ++u) bound += s->upper[u];
    if (bound <= MAX_QUAL_SUM) return MAX_QUAL;
  }
  double sum = s->lower_sum;
  const double p = 1.0 - cdf(s->log_x, g.negative_mu, deviation);
  if (!(p <= 0.0)) sum += p;
  for (int u = 0; u < s->upper_count; ++u) sum += s->upper[u];
  return quality_of_sum(sum);
}

worker_type::worker_type(const generation_type* generation, FILE* input, FILE* sff_output,
                         FILE* info_output, worker_progress_type* progress, bool report_progress)
    : generation(generation),
      input(input),
      sff_output(sff_output),
      info_output(info_output),
      progress(progress),
      report_progress(report_progress),
      nflows_(generation->nflows),
      qualities_(generation) {
  const std::size_t slots = static_cast<std::size_t>(nflows_) + 4;
  flow_qualities = new int[slots]();
  flow_lengths = new int[slots]();
  flow_positions = new int[slots]();
  flowgram_.assign(slots, 0);

  const std::string& order = generation->flow_order;
  flow_bases_.assign(static_cast<std::size_t>(nflows_), '\0');
  if (!order.empty()) {
    for (int f = 0; f < nflows_; ++f) flow_bases_[f] = order[static_cast<std::size_t>(f) % order.size()];
  }
  std::fill(std::begin(offered_), std::end(offered_), false);
  for (char c : order) offered_[static_cast<unsigned char>(c)] = true;

  const std::string& key = generation->seq_key;
  for (std::size_t p = 0; p < key.size();) {
    int n = run_length(key, p);
    key_run_lengths_.push_back(n);
    p += static_cast<std::size_t>(n);
  }
  positive_key_quality_.assign(key_run_lengths_.size() * 8, -1);
  std::fill(std::begin(negative_key_quality_), std::end(negative_key_quality_), -1);
}

worker_type::~worker_type() {
  delete[] flow_qualities;
  delete[] flow_lengths;
  delete[] flow_positions;
}

// Key flows are drawn without degradation, so their quality depends only on
// the run and the value: a handful of pairs per run.
int worker_type::positive_key_quality(int run, int value) {
  int& slot = positive_key_quality_[static_cast<std::size_t>(run) * 8 + (value & 7)];
  if (slot < 0) slot = generation->get_quality(key_run_lengths_[run], value, 0.0, 0.0);
  return slot;
}

int worker_type::negative_key_quality(int value) {
  int& slot = negative_key_quality_[value];
  if (slot < 0) slot = generation->get_quality(0, value, 0.0, 0.0);
  return slot;
}

// simulate_peak with the quality taken from the worker's cache: the same
// draws, and the value get_quality would give.
int worker_type::template_peak(mt_generator_state* state, int length, double* negative_degradation,
                               double* positive_degradation, int* quality) {
  const int peak = generation->simulate_peak(state, length, negative_degradation, positive_degradation,
                                             nullptr);
  *quality = peak > 49 ? qualities_.get(static_cast<int>((static_cast<long long>(peak) + 50) / 100), peak,
                                        *negative_degradation, *positive_degradation)
                       : 0;
  return peak;
}

void worker_type::resize_called(std::size_t size) {
  called_bases.resize(size);
  called_qualities.resize(size);
  called_flows.resize(size);
}

void worker_type::simulate_read(std::uint64_t read_index) {
  const generation_type& g = *generation;
  const int F = nflows_;
  const char* b = flow_bases_.data();
  std::uint16_t* values = flowgram_.data();
  mt_generator_state* state = &random_state_;
  mts_seed_read(state, progress->run_seed, read_index);

  // A carriage return (a header line of a file with CRLF line ends) ends the
  // name too: it would otherwise be part of every read name in the SFF file.
  std::size_t name_end = header_.find_first_of(" \t\r");
  if (name_end == std::string::npos) name_end = header_.size();
  name_.assign(header_, 0, std::min<std::size_t>(name_end, SFF_MAX_NAME_LENGTH));

  int f = 0;
  int last_key_flow = -1;  // flow of the last key base called, if any
  int last_key_run = 0;
  const std::string& key = g.seq_key;
  if (!key.empty() && F > 0) {
    std::size_t p = 0;
    int run = 0;
    while (f < F && p < key.size()) {
      if (key[p] == b[f]) {
        const int n = key_run_lengths_[run];
        // 100 n - 4 .. 100 n + 3; the low 3 bits of the draw pick the offset.
        const std::uint32_t r = mts_lrand(state);
        const int peak = 100 * n - 4 + static_cast<int>(r & 7);
        values[f] = stored_value(peak);
        flow_qualities[f] = values[f] == peak ? positive_key_quality(run, peak)
                                              : g.get_quality(n, values[f], 0.0, 0.0);
        flow_lengths[f] = n;
        last_key_flow = f;
        last_key_run = n;
        p += static_cast<std::size_t>(n);
        ++run;
      } else {
        values[f] = static_cast<std::uint16_t>(
            std::min(g.simulate_peak(state, 0, nullptr, nullptr, nullptr), 15));
        flow_qualities[f] = negative_key_quality(values[f]);
        flow_lengths[f] = 0;
      }
      ++f;
    }
  }

  if (!sequence_.empty()) {
    double negative_degradation = 0.0;
    double positive_degradation = 0.0;
    template_.assign(g.seq_adapter);
    template_.append(sequence_);
    const std::size_t end = template_.size();
    std::size_t pos = 0;
    // Join: a template that starts with the last key base continues the
    // homopolymer of the last key flow. Only when that flow is the last one
    // drawn: after a key cut short by the flows, flow f - 1 may offer another
    // character, and joining would put these bases into its flow.
    if (last_key_flow >= 0 && last_key_flow == f - 1 && template_[0] == b[f - 1]) {
      const int r = run_length(template_, 0);
      const int length = last_key_run + r;
      values[f - 1] = stored_value(
          template_peak(state, length, &negative_degradation, &positive_degradation, &flow_qualities[f - 1]));
      flow_lengths[f - 1] = length;
      pos = static_cast<std::size_t>(r);
    }
    int misses = 0;  // flows in a row without a match for template_[pos]
    while (pos < end && f < F) {
      const char ch = template_[pos];
      int h = 0;
      if (ch == b[f]) {
        h = run_length(template_, pos);
        pos += static_cast<std::size_t>(h);
      }
      values[f] = stored_value(
          template_peak(state, h, &negative_degradation, &positive_degradation, &flow_qualities[f]));
      flow_lengths[f] = h;
      ++f;
      if (h > 0) {
        misses = 0;
      } else if (++misses == UNOFFERED_CHARACTER_FLOWS && !offered_[static_cast<unsigned char>(ch)]) {
        ++pos;
        misses = 0;
      }
    }
  }

  for (; f < F; ++f) {
    values[f] = static_cast<std::uint16_t>(mts_lrand(state) & 15);
    flow_lengths[f] = 0;
    flow_qualities[f] = 0;
  }

  // Base calling from the stored values.
  // The three vectors are written in place at their full capacity and cut
  // to the read's length at the end.
  std::size_t B = 0;
  resize_called(called_bases.capacity());
  int empty_flows = 0;
  for (f = 0; f < F; ++f) {
    const int count = (values[f] + 50) / 100;
    if (count > 0) {
      if (B + static_cast<std::size_t>(count) > called_bases.size()) {
        resize_called(std::max(B + static_cast<std::size_t>(count), 2 * called_bases.size()));
      }
      std::fill_n(&called_bases[B], count, b[f]);
      std::fill_n(&called_qualities[B], count, static_cast<std::uint8_t>(flow_qualities[f] & 0xff));
      std::fill_n(&called_flows[B], count, f);
      flow_positions[f] = static_cast<int>(B);
      B += static_cast<std::size_t>(count);
      empty_flows = 0;
    } else {
      flow_positions[f] = -1;
      if (++empty_flows % 4 == 0) {
        int m = f - 3;
        for (int i = f - 2; i <= f; ++i) {
          if (values[i] > values[m]) m = i;
        }
        if (B + 1 > called_bases.size()) resize_called(std::max<std::size_t>(B + 1, 2 * called_bases.size()));
        called_bases[B] = 'N';
        called_qualities[B] = 0;
        called_flows[B] = m;
        flow_positions[f] = static_cast<int>(B);
        ++B;
      }
    }
  }
  resize_called(B);

  flow_index_.resize(B);
  int previous = -1;
  for (std::size_t i = 0; i < B; ++i) {
    flow_index_[i] = static_cast<std::uint8_t>(called_flows[i] - previous);
    previous = called_flows[i];
  }

  int clip_left = 0;
  int clip_right = 0;
  compute_quality_clip(called_qualities.data(), static_cast<int>(B),
                       static_cast<int>(g.seq_key.size() + g.seq_adapter.size()), &clip_left,
                       &clip_right);
  entry_.clip_qual_left = static_cast<std::uint16_t>(clip_left);
  entry_.clip_qual_right = static_cast<std::uint16_t>(clip_right);
  entry_.clip_adapter_left = 0;
  entry_.clip_adapter_right = 0;
  entry_.name_length = static_cast<std::uint16_t>(name_.size());
  entry_.number_of_bases = static_cast<std::uint32_t>(B);
}

// Encodes straight from the worker's buffers: the entry borrows them for the
// call only, so it never owns (or frees) memory of the worker.
void worker_type::encode_entry() {
  entry_.name = &name_[0];
  entry_.flowgram_values = flowgram_.data();
  entry_.flow_index_per_base = flow_index_.data();
  entry_.bases = called_bases.data();
  entry_.quality_scores = called_qualities.data();
  entry_bytes_.clear();
  entry_.encode(entry_bytes_, static_cast<std::uint16_t>(nflows_));
  entry_.name = nullptr;
  entry_.flowgram_values = nullptr;
  entry_.flow_index_per_base = nullptr;
  entry_.bases = nullptr;
  entry_.quality_scores = nullptr;
}

void worker_type::format_info() {
  std::string& out = info_text_;
  out.clear();
  const int B = static_cast<int>(entry_.number_of_bases);
  const int start = entry_.clip_qual_left == 0 ? 0 : entry_.clip_qual_left - 1;
  const int end = entry_.clip_qual_right == 0 ? B - 1 : entry_.clip_qual_right - 1;
  out.push_back('>');
  out.append(name_.c_str());  // as "%s" prints it
  out.append(" read-length=");
  append_int(out, B);
  out.append(" clip-length=");
  append_int(out, end - start + 1);
  out.append(" bounds=");
  append_int(out, start);
  out.append("..");
  append_int(out, end);
  out.append(" adapter-length=");
  append_int(out, static_cast<long long>(generation->seq_adapter.size()));
  out.append("\n#flow\tpos\tnucl\thp-len\tlength\tpeak\tqual\n");
  for (int f = 0; f < nflows_; ++f) {
    const unsigned value = flowgram_[f];
    append_int(out, f);
    out.push_back('\t');
    if (flow_positions[f] >= 0) {
      append_int(out, flow_positions[f]);
    } else {
      out.push_back('-');
    }
    out.push_back('\t');
    out.push_back(flow_bases_[f]);
    out.push_back('\t');
    append_int(out, flow_lengths[f]);
    out.push_back('\t');
    append_int(out, (value + 50) / 100);
    out.push_back('\t');
    append_hundredths(out, value);
    out.push_back('\t');
    append_int(out, flow_qualities[f]);
    out.push_back('\n');
  }
  out.push_back('\n');
}

// Appends one entry and its info block to the shared chunks.
// REQUIRES: write_mutex held.
void worker_type::append_output(const std::vector<unsigned char>& sff_bytes, const std::string& info_text) {
  progress->sff_chunk.insert(progress->sff_chunk.end(), sff_bytes.begin(), sff_bytes.end());
  if (info_output != nullptr) progress->info_chunk.append(info_text);
}

// Takes the shared chunks, with the next ticket, once either holds at least
// `threshold` bytes (and anything at all). REQUIRES: write_mutex held.
bool worker_type::take_chunk(std::size_t threshold, std::uint64_t* ticket) {
  const std::size_t held = std::max(progress->sff_chunk.size(), progress->info_chunk.size());
  if (held == 0 || held < threshold) return false;
  flush_sff_.swap(progress->sff_chunk);
  flush_info_.swap(progress->info_chunk);
  *ticket = progress->chunks_taken++;
  return true;
}

// Hands a taken chunk to the streams after every earlier one. Takes
// flush_mutex only (write_mutex is not held).
void worker_type::flush_chunk(std::uint64_t ticket) {
  {
    threads::scoped_lock lock(flush_mutex);
    while (progress->chunks_flushed != ticket) pthread_cond_wait(&flush_turn_cond, &flush_mutex);
    if (std::fwrite(flush_sff_.data(), 1, flush_sff_.size(), sff_output) != flush_sff_.size()) {
      progress->sff_write_failed = true;
      std::fputs(SFF_WRITE_ERROR, stderr);
    }
    if (info_output != nullptr &&
        std::fwrite(flush_info_.data(), 1, flush_info_.size(), info_output) != flush_info_.size()) {
      progress->info_write_failed = true;
    }
    ++progress->chunks_flushed;
    pthread_cond_broadcast(&flush_turn_cond);
  }
  flush_sff_.clear();
  flush_info_.clear();
}

// Appends the current read in input order. Returns the count of reads
// written at which a progress line is due (a multiple of PROGRESS_INTERVAL
// reached by the writes made here; one at most, since one call writes at most
// PENDING_OUTPUTS + 1 entries), else 0.
std::int64_t worker_type::write_in_order(std::uint64_t read_index, bool* flush_due, std::uint64_t* ticket) {
  threads::scoped_lock lock(write_mutex);
  std::vector<pending_output_type>& ring = progress->pending;
  if (ring.empty()) ring.resize(PENDING_OUTPUTS);
  const std::uint64_t size = ring.size();
  auto turn = [this]() { return static_cast<std::uint64_t>(progress->processed); };
  while (read_index != turn() && read_index - turn() >= size) {
    pthread_cond_wait(&write_turn_cond, &write_mutex);
  }
  if (read_index != turn()) {
    // Early: park the bytes and take the slot's spare buffers in exchange.
    pending_output_type& slot = ring[read_index % size];
    slot.read_index = read_index;
    slot.ready = true;
    slot.sff_bytes.swap(entry_bytes_);
    slot.info_text.swap(info_text_);
    *flush_due = false;
    return 0;
  }
  std::int64_t report = 0;
  append_output(entry_bytes_, info_text_);
  if (++progress->processed % PROGRESS_INTERVAL == 0) report = progress->processed;
  for (;;) {
    pending_output_type& slot = ring[turn() % size];
    if (!slot.ready || slot.read_index != turn()) break;
    append_output(slot.sff_bytes, slot.info_text);
    slot.ready = false;
    if (++progress->processed % PROGRESS_INTERVAL == 0) report = progress->processed;
  }
  pthread_cond_broadcast(&write_turn_cond);
  *flush_due = take_chunk(FLUSH_THRESHOLD, ticket);
  return report;
}

void worker_type::work() {
  std::uint64_t ticket = 0;
  for (;;) {
    std::uint64_t read_index;
    bool more;
    {
      threads::scoped_lock lock(reader_read_mutex);
      using fasta::reader::read_status;
      more = false;
      if (progress->input_status == read_status::record) {
        progress->input_status = fasta::reader::read_record(input, header_, sequence_);
        more = progress->input_status == read_status::record;
      }
      if (more) read_index = progress->records_taken++;
    }
    if (!more) break;

    simulate_read(read_index);
    encode_entry();
    if (info_output != nullptr) format_info();

    bool flush_due = false;
    const std::int64_t n = write_in_order(read_index, &flush_due, &ticket);
    if (flush_due) flush_chunk(ticket);
    if (report_progress && n > 0) {
      threads::scoped_lock lock(progress_report_mutex);
      std::fprintf(stdout, "\r %lld processed", static_cast<long long>(n));
      std::fflush(stdout);
    }
  }
  // Whatever this worker appended is flushed before it returns, by itself or
  // by a later taker: so once every worker has returned, nothing is left.
  bool flush_due;
  {
    threads::scoped_lock lock(write_mutex);
    flush_due = take_chunk(0, &ticket);
  }
  if (flush_due) flush_chunk(ticket);
}
