#include "template_source.h"

#include "ordered_output.h"
#include "threads.h"

pthread_mutex_t reader_read_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Keeps the start of a record's sequence, up to `reach_runs` runs of one
// letter, each of at most KEPT_RUN_LETTERS letters, and counts the rest.
class reach_sink : public fasta::reader::sequence_sink {
 public:
  reach_sink(template_record& record, std::size_t reach_runs) : r_(record), reach_runs_(reach_runs) {}

  void clear() override {
    r_.sequence.clear();
    r_.long_runs.clear();
    r_.cut = false;
    r_.full_length = 0;
    runs_ = 0;
    run_letter_ = '\0';
    run_length_ = 0;
    dropping_ = false;
  }

  // Letters go to the sequence in spans, between the places where a run
  // passes KEPT_RUN_LETTERS or the reach ends.
  void append(const char* letters, std::size_t n) override {
    r_.full_length += n;
    std::size_t i = 0;
    while (i < n && !dropping_) {
      const std::size_t start = i;
      for (; i < n; ++i) {
        const char c = letters[i];
        if (c != run_letter_) {
          close_run(r_.sequence.size() + (i - start));
          if (runs_ == reach_runs_) {
            dropping_ = r_.cut = true;  // the rest is out of reach
            break;
          }
          ++runs_;
          run_letter_ = c;
        } else if (run_length_ >= KEPT_RUN_LETTERS) {
          break;
        }
        ++run_length_;
      }
      r_.sequence.append(letters + start, i - start);
      // The letters of a run past the ones kept are only counted.
      for (; i < n && !dropping_ && letters[i] == run_letter_; ++i) ++run_length_;
    }
  }

  // Call after the last append.
  void finish() { close_run(r_.sequence.size()); }

  // A run asked to stop ends a read that may never end by itself.
  bool stopped() const override { return stop_requested(); }

 private:
  // Ends the current run; `kept` letters of the sequence are kept so far, the
  // run's among the last of them.
  void close_run(std::size_t kept) {
    if (run_length_ > KEPT_RUN_LETTERS) {
      r_.long_runs.emplace_back(kept - KEPT_RUN_LETTERS, run_length_);
      r_.cut = true;
    }
    run_length_ = 0;
  }

  template_record& r_;
  std::size_t reach_runs_;
  std::size_t runs_ = 0;
  char run_letter_ = '\0';
  std::uint64_t run_length_ = 0;  // letters of the current run, kept or not
  bool dropping_ = false;         // past the last run kept
};

}  // namespace

fasta_template_source::fasta_template_source(FILE* input, std::size_t reach_runs)
    : input_(input), reach_runs_(reach_runs) {}

std::size_t fasta_template_source::next(std::vector<template_record>& batch, std::size_t max_records) {
  if (max_records == 0) return 0;
  if (batch.size() < max_records) batch.resize(max_records);
  threads::scoped_lock lock(reader_read_mutex);
  std::size_t n = 0;
  std::size_t bases = 0;
  // A stop (a signal) ends the batch too: a worker filling a batch from a
  // slow pipe would otherwise take the records that arrive after it.
  while (n < max_records && bases < BATCH_BASES && status_ == fasta::reader::read_status::record &&
         !stop_requested()) {
    template_record& r = batch[n];
    if (reach_runs_ == SIZE_MAX) {
      status_ = fasta::reader::read_record(input_, r.header, r.sequence);
      r.cut = false;
    } else {
      reach_sink sink(r, reach_runs_);
      status_ = fasta::reader::read_record(input_, r.header, sink);
      sink.finish();
    }
    if (status_ != fasta::reader::read_status::record) break;
    r.index = taken_++;
    bases += r.sequence.size();
    ++n;
  }
  return n;
}

std::uint64_t fasta_template_source::taken() const {
  threads::scoped_lock lock(reader_read_mutex);
  return taken_;
}

const char* fasta_template_source::failure() const {
  threads::scoped_lock lock(reader_read_mutex);
  return fasta::reader::describe(status_);
}
