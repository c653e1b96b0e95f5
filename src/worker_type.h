// A worker turns FASTA records into SFF read entries: key flows, the walk of
// adapter and sequence against the cyclic flow order, base calling, flow
// indices and the quality clip, plus an optional info block per read.
// One worker per thread. Records are taken under reader_read_mutex; the read
// is simulated and encoded with no lock held, each read drawing from its own
// generator state (seeded from the run seed and the read's input index), so
// no draw takes a lock and no two threads share a state. Entries leave in
// input order: under write_mutex a worker waits on write_turn_cond until every
// earlier read has been written.
#ifndef FLOWFORGE_WORKER_TYPE_H
#define FLOWFORGE_WORKER_TYPE_H

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "generation_type.h"
#include "mtwist.h"

// Shared by all workers of a run; created by the driver.
class worker_progress_type {
 public:
  std::int64_t processed = 0;       // reads appended so far; changed under write_mutex
  std::uint64_t run_seed = 0;       // the run's seed; set before any worker starts
  std::uint64_t records_taken = 0;  // records handed out so far; changed under reader_read_mutex
  bool sff_write_failed = false;    // a write to the SFF output failed; under write_mutex
  bool info_write_failed = false;   // a write to the info output failed; under write_mutex
  virtual ~worker_progress_type() = default;
};

extern pthread_mutex_t reader_read_mutex;      // the FASTA input
extern pthread_mutex_t write_mutex;            // SFF and info outputs, progress counters
extern pthread_mutex_t progress_report_mutex;  // the progress line on stdout
extern pthread_cond_t write_turn_cond;         // broadcast under write_mutex when processed grows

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
};

#endif  // FLOWFORGE_WORKER_TYPE_H
