#include "template_source.h"

#include "ordered_output.h"
#include "threads.h"

pthread_mutex_t reader_read_mutex = PTHREAD_MUTEX_INITIALIZER;

fasta_template_source::fasta_template_source(FILE* input) : input_(input) {}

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
    status_ = fasta::reader::read_record(input_, r.header, r.sequence);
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
