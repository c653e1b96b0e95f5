// Genome shotgun sampling: reads drawn from a reference of one or more
// contigs. Read k's fragment comes from its own sample_stream (run seed,
// k, SHOTGUN_STREAM_DOMAIN), drawn in this order: a uniform position over
// the contigs laid end to end (a contig in proportion to its length), the
// length (normal, redrawn until it lies in 1..contig length, clamped after
// MAX_LENGTH_DRAWS tries), a uniform start on the contig, then the strand
// (even or odd draw). A fragment never spans two contigs. draw() is const
// and keeps no state: any number of threads may call it at once.
#ifndef FLOWFORGE_SHOTGUN_SOURCE_H
#define FLOWFORGE_SHOTGUN_SOURCE_H

#include <cstdint>
#include <string>

#include "reference.h"

struct fragment_length_type {
  double mean = 0.0;  // bases; > 0
  double sd = 0.0;    // bases; >= 0 (0: every fragment as long as the rounded mean)
};

// "MEAN" or "MEAN:SD" (decimal numbers, MEAN > 0, SD >= 0). False otherwise.
bool parse_fragment_length(const std::string& text, fragment_length_type* out);

// The shotgun library of a generation (key or name, any letter case); Ti's
// for a generation it does not know. Sources in the README.
fragment_length_type default_fragment_length(const std::string& generation);

// Reads that give `coverage` times `total_length` fragment bases on average:
// ceil(coverage * total_length / mean); at least 1 when coverage > 0.
std::uint64_t reads_for_coverage(double coverage, std::uint64_t total_length, double mean);

struct fragment_origin {
  std::size_t contig = 0;    // index into the reference
  std::uint64_t start = 0;   // 0-based first base on the contig's forward strand
  std::uint64_t end = 0;     // one past the last base; end - start >= 1
  bool reverse = false;      // from the reverse strand: the bases are reverse-complemented
};

class shotgun_source {
 public:
  static constexpr int MAX_LENGTH_DRAWS = 64;

  // REQUIRES: reference outlives this; reference->total_length() > 0
  shotgun_source(const reference_type* reference, fragment_length_type lengths, std::uint64_t run_seed);

  // Read `read_index`'s fragment: its origin, and its bases in read
  // direction (5' to 3' of the strand read) in `bases`.
  void draw(std::uint64_t read_index, fragment_origin* origin, std::string* bases) const;

  // The read's name: the contig name (characters other than '!'..'~', and
  // '/' and '@', as '_'; at most MAX_NAME_CONTIG characters), '_', and the
  // 1-based read number. Unique within a run: the suffix after the last '_'
  // is the read number.
  void read_name(const fragment_origin& origin, std::uint64_t read_index, std::string* name) const;

  static constexpr std::size_t MAX_NAME_CONTIG = 200;

 private:
  const reference_type* reference_;
  fragment_length_type lengths_;
  std::uint64_t run_seed_;
};

#endif  // FLOWFORGE_SHOTGUN_SOURCE_H
