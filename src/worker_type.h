// A worker turns FASTA records into SFF read entries: key flows, the walk of
// adapter and sequence against the cyclic flow order, base calling, flow
// indices and the quality clip, plus an optional info block per read.
// One worker per thread. Records are taken under reader_read_mutex; the read
// is simulated and encoded with no lock held, each read drawing from its own
// generator state (seeded from the run seed and the read's input index), so
// no draw takes a lock and no two threads share a state. Entries leave in
// input order: a worker whose read is next writes it, then every finished
// read that follows; one that is early leaves its bytes in the progress
// record's ring and goes on (waiting on write_turn_cond only when the ring is
// full), so no worker idles while an earlier read is still being simulated.
#ifndef FLOWFORGE_WORKER_TYPE_H
#define FLOWFORGE_WORKER_TYPE_H

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fasta_reader.h"
#include "generation_type.h"
#include "mtwist.h"
#include "sff.h"

// An entry (and its info block) finished before the reads ahead of it were
// written; it waits here until its turn.
struct pending_output_type {
  std::uint64_t read_index = 0;
  bool ready = false;
  std::vector<unsigned char> sff_bytes;
  std::string info_text;
};

// Shared by all workers of a run; created by the driver.
class worker_progress_type {
 public:
  std::int64_t processed = 0;       // reads appended so far; changed under write_mutex
  std::uint64_t run_seed = 0;       // the run's seed; set before any worker starts
  std::uint64_t records_taken = 0;  // records handed out so far; changed under reader_read_mutex
  // record while the input lasts, then why it stopped: end, or the failure
  // that ended it (no worker reads after that); under reader_read_mutex.
  fasta::reader::read_status input_status = fasta::reader::read_status::record;
  bool sff_write_failed = false;    // a write to the SFF output failed; under flush_mutex
  bool info_write_failed = false;   // a write to the info output failed; under flush_mutex
  // Entries and info blocks written in input order but not yet handed to the
  // streams; under write_mutex. A worker that fills them past a threshold takes
  // them with the next ticket and hands them to the streams under flush_mutex,
  // in ticket order, so no system call ever runs under write_mutex.
  std::vector<unsigned char> sff_chunk;
  std::string info_chunk;
  std::uint64_t chunks_taken = 0;    // tickets handed out; under write_mutex
  std::uint64_t chunks_flushed = 0;  // tickets done; under flush_mutex
  // Ring of entries waiting for their turn, slot = read index mod its size;
  // under write_mutex. Read k waits here only while k - processed < size.
  std::vector<pending_output_type> pending;
  virtual ~worker_progress_type() = default;
};

extern pthread_mutex_t reader_read_mutex;      // the FASTA input
extern pthread_mutex_t write_mutex;            // SFF and info outputs, progress counters
extern pthread_mutex_t progress_report_mutex;  // the progress line on stdout
extern pthread_cond_t write_turn_cond;         // broadcast under write_mutex when processed grows
extern pthread_mutex_t flush_mutex;            // the SFF and info streams while workers run
extern pthread_cond_t flush_turn_cond;         // broadcast under flush_mutex when chunks_flushed grows

// generation_type::get_quality with the work that does not depend on the
// negative degradation done once: for a peak value p in hundredths (count
// (p + 50) / 100) and a positive degradation P, the probabilities of the
// neighbour lengths 1 and more are the same in every call, and only the
// empty-flow term and the final logarithm change with N. Results equal
// get_quality bit for bit (same terms, added in the same order).
// One per worker; not thread-safe.
class quality_cache {
 public:
  explicit quality_cache(const generation_type* generation);
  int get(int count, int peak, double negative_degradation, double positive_degradation);

 private:
  static constexpr int PEAK_LIMIT = 1600;  // peaks cached: 0 .. PEAK_LIMIT - 1 (up to 15-mers)

  struct slot {
    std::uint64_t epoch = 0;      // valid while equal to its table's epoch
    bool reaches_empty = false;   // the lower neighbours go down to the empty flow
    int quality = 0;              // the result, when it does not depend on N
    double lower_sum = 0.0;       // the lower neighbours of length >= 1, summed in order
    double log_x = 0.0;           // ln(peak / 100), for the empty-flow term
    int upper_count = 0;          // upper neighbours added before the first non-positive one
    double upper[3] = {0.0, 0.0, 0.0};
  };

  const generation_type* generation_;
  std::vector<slot> no_degradation_;  // P == 0: kept for the whole run
  std::vector<slot> degraded_;        // P == degraded_p_
  double degraded_p_ = 0.0;
  std::uint64_t degraded_epoch_ = 1;

  void fill(slot& s, int count, int peak, double positive_degradation) const;
};

class worker_type {
 public:
  std::vector<char> called_bases;               // bases called for the current read
  std::vector<std::uint8_t> called_qualities;   // quality per called base
  std::vector<int> called_flows;                // 0-based flow of each called base
  int* flow_qualities;                          // nflows + 4: quality per flow
  const generation_type* generation;            // shared, not owned
  int* flow_lengths;                            // nflows + 4: homopolymer length per flow
  int* flow_positions;                          // nflows + 4: first base called from a flow, or -1
                                                // (int, not 16 bits: a read may hold more than 32767 bases)
  FILE* input;                                  // shared FASTA input
  FILE* sff_output;                             // shared SFF output
  FILE* info_output;                            // shared info output, or null
  worker_progress_type* progress;               // shared counters
  bool report_progress;                         // progress line every 10000 reads

  worker_type(const generation_type* generation, FILE* input, FILE* sff_output,
              FILE* info_output, worker_progress_type* progress, bool report_progress);
  virtual ~worker_type();
  worker_type(const worker_type&) = delete;
  worker_type& operator=(const worker_type&) = delete;

  // Simulates records until the input is exhausted.
  void work();

 private:
  int nflows_;                             // F: the generation's nflows when constructed
  std::vector<char> flow_bases_;           // F: b(f), the flow-order character of flow f
  bool offered_[256];                      // characters the flow order contains (exact case)
  std::vector<int> key_run_lengths_;       // the key as runs of one character
  std::vector<int> positive_key_quality_;  // 8 per key run, by the low 3 bits of the draw; -1 unknown
  int negative_key_quality_[16];           // by key-flow value 0..15; -1 unknown
  mt_generator_state random_state_;        // the current read's own stream
  quality_cache qualities_;
  std::string header_;                     // reused record buffers
  std::string sequence_;
  std::string template_;                   // adapter followed by the sequence
  std::string name_;
  std::vector<std::uint16_t> flowgram_;    // F + 4 stored flow values
  std::vector<std::uint8_t> flow_index_;   // flow_index_per_base of the current read
  sff_read_entry entry_;                   // points into the buffers above only while encoding
  std::vector<unsigned char> entry_bytes_; // the encoded entry
  std::string info_text_;                  // the formatted info block
  std::vector<unsigned char> flush_sff_;   // a chunk taken for flushing (its buffer reused)
  std::string flush_info_;

  void simulate_read(std::uint64_t read_index);
  int template_peak(mt_generator_state* state, int length, double* negative_degradation,
                    double* positive_degradation, int* quality);
  void resize_called(std::size_t size);  // all three called_ vectors
  std::int64_t write_in_order(std::uint64_t read_index, bool* flush_due, std::uint64_t* ticket);
  void append_output(const std::vector<unsigned char>& sff_bytes, const std::string& info_text);
  bool take_chunk(std::size_t threshold, std::uint64_t* ticket);
  void flush_chunk(std::uint64_t ticket);
  void encode_entry();
  void format_info();
  int positive_key_quality(int run, int value);
  int negative_key_quality(int value);
};

// Quality clip of a read of `number_of_bases` bases whose first `prefix_length`
// bases are key and adapter: sets the 1-based clip_qual_left and
// clip_qual_right (0: no clip) from a sliding window of 10 qualities.
void compute_quality_clip(const std::uint8_t* qualities, int number_of_bases, int prefix_length,
                          int* clip_left, int* clip_right);

#endif  // FLOWFORGE_WORKER_TYPE_H
