// What every output of a run sees of one read, and the outputs themselves.
// A worker fills one read_record per read with no lock held; each output's
// formatter (one per worker, owned by that worker) turns the record into that
// output's bytes, also with no lock held; the ordered output writes those
// bytes to every output in input order. Adding an output means writing one
// output_type and its formatter: nothing else in the program changes.
#ifndef FLOWFORGE_ORDERED_OUTPUT_H
#define FLOWFORGE_ORDERED_OUTPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One simulated read. Owned by the worker that made it and reused from read
// to read (clear() keeps capacity); outputs only read it.
struct read_record {
  std::uint64_t read_index = 0;  // 0-based position of the read in the run (input order)
  std::string name;              // read name as written to the SFF (at most 65512 characters)
  std::string header;            // the template's whole FASTA header line, without '>'
  // The bases walked against the flows after the key: the adapter, then the
  // template (upper case, as read); adapter_length of them are adapter.
  std::string walked;
  int key_length = 0;      // bases of the key sequence (the read's first bases)
  int adapter_length = 0;  // bases of the adapter that follow the key
  int nflows = 0;          // F: flows of the read

  // Per flow, F entries each.
  std::vector<std::uint16_t> flowgram;  // signal in hundredths of a base, as stored in the SFF
  std::vector<int> flow_lengths;        // true homopolymer length met by the flow (0 for trailing flows)
  std::vector<int> flow_qualities;      // quality of the flow's call
  std::vector<int> flow_positions;      // 0-based index of the first base called from the flow, or -1
  // 0-based index into `walked` of the first base of the flow's homopolymer,
  // or -1 for a key flow, a flow that met no base, and a trailing flow. The
  // flow that joins the key's last run with the template's first run gets 0.
  std::vector<int> flow_walk_positions;

  // Per called base, B entries each.
  std::vector<char> bases;                // called bases, 'N' for a no-call
  std::vector<std::uint8_t> qualities;    // phred quality per base
  std::vector<int> called_flows;          // 0-based flow each base was called from
  std::vector<std::uint8_t> flow_index;   // SFF flow_index_per_base

  // SFF clip points: 1-based, 0 for none.
  int clip_qual_left = 0;
  int clip_qual_right = 0;
  int clip_adapter_left = 0;
  int clip_adapter_right = 0;
};

// Turns records into one output's bytes. One per worker per output, used by
// that worker only, so it may keep state (buffers, a compressor, statistics).
class output_formatter_type {
 public:
  virtual ~output_formatter_type() = default;
  // Appends this output's bytes for `read` to `bytes`. No lock is held.
  virtual void format(const read_record& read, std::string& bytes) = 0;
  // `bytes` holds the complete bytes of a run of consecutive reads formatted
  // by this formatter, about to be written: a compressing output may replace
  // them by their compressed form here. No lock is held.
  virtual void seal(std::string& /*bytes*/) {}
};

// One output file of a run (SFF, info, ...), owned by the driver.
class output_type {
 public:
  virtual ~output_type() = default;
  // The path as given, for messages.
  virtual const std::string& path() const = 0;
  // A formatter for one worker; the output keeps no pointer the worker owns
  // unless it says so (an output that merges per-worker state keeps them).
  virtual std::unique_ptr<output_formatter_type> make_formatter() = 0;
  // Writes bytes that `seal` returned, in input order; one caller at a time.
  // False on a failed write (the output reports it once, with its path).
  virtual bool write(const std::string& bytes) = 0;
  // After the last read: completes the file (the SFF header's read count, a
  // compressed stream's end marker, a report) and closes it. False if the
  // file is incomplete.
  virtual bool finish(std::uint64_t reads_written) = 0;
};

#endif  // FLOWFORGE_ORDERED_OUTPUT_H
