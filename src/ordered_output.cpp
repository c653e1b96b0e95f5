#include "ordered_output.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "threads.h"

pthread_mutex_t write_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t progress_report_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t write_turn_cond = PTHREAD_COND_INITIALIZER;

namespace {

std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "request_stop must be async-signal-safe");

// Emptied blocks a lane keeps for their buffers; more are released.
constexpr std::size_t SPARE_BLOCKS = 4;

}  // namespace

void request_stop() noexcept { stop_flag.store(true, std::memory_order_relaxed); }
bool stop_requested() noexcept { return stop_flag.load(std::memory_order_relaxed); }
void clear_stop_request() noexcept { stop_flag.store(false, std::memory_order_relaxed); }

// One output's write turn: tickets are written in the order they were taken.
struct ordered_output_type::output_state {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t turn_cond = PTHREAD_COND_INITIALIZER;
  std::uint64_t tickets_written = 0;  // under mutex
  bool failed = false;                // under mutex: a call failed, nothing more is written
  ~output_state() {
    pthread_cond_destroy(&turn_cond);
    pthread_mutex_destroy(&mutex);
  }
};

std::size_t ordered_output_type::lane_type::block_type::size() const {
  std::size_t total = 0;
  for (const std::string& b : bytes) total += b.size();
  return total;
}

ordered_output_type::ordered_output_type(std::vector<output_type*> outputs, std::size_t window_bytes,
                                         bool report_progress)
    : outputs_(std::move(outputs)), window_bytes_(window_bytes), report_progress_(report_progress) {
  for (std::size_t i = 0; i < outputs_.size(); ++i) states_.push_back(std::make_unique<output_state>());
}

ordered_output_type::~ordered_output_type() = default;

ordered_output_type::lane_type::lane_type(ordered_output_type* owner) : owner_(owner) {
  for (output_type* o : owner->outputs_) formatters_.push_back(o->make_formatter());
  block_.bytes.resize(owner->outputs_.size());
}

ordered_output_type::lane_type::~lane_type() = default;

std::unique_ptr<ordered_output_type::lane_type> ordered_output_type::make_lane() {
  return std::unique_ptr<lane_type>(new lane_type(this));
}

void ordered_output_type::lane_type::add(const read_record& read) {
  assert(block_.count == 0 || read.read_index == block_.first + block_.count);
  if (block_.count == 0) block_.first = read.read_index;
  ++block_.count;
  for (std::size_t o = 0; o < formatters_.size(); ++o) formatters_[o]->format(read, block_.bytes[o]);
}

ordered_output_type::lane_type::block_type ordered_output_type::lane_type::spare_block() {
  block_type b;
  if (!spare_.empty()) {
    b = std::move(spare_.back());
    spare_.pop_back();
  }
  b.bytes.resize(owner_->outputs_.size());
  for (std::string& s : b.bytes) s.clear();
  b.first = 0;
  b.count = 0;
  return b;
}

void ordered_output_type::lane_type::deliver() {
  if (block_.count == 0) return;
  for (std::size_t o = 0; o < formatters_.size(); ++o) formatters_[o]->seal(block_.bytes[o]);
  owner_->hand_in(*this);
}

// Parks the lane's block, or takes it with every waiting block that follows
// for writing. Only the writing is done outside write_mutex.
void ordered_output_type::hand_in(lane_type& lane) {
  std::uint64_t ticket = 0;
  std::uint64_t written_before = 0;
  std::uint64_t written_after = 0;
  {
    threads::scoped_lock lock(write_mutex);
    const std::size_t size = lane.block_.size();
    while (lane.block_.first != next_read_ && waiting_bytes_ > 0 && waiting_bytes_ + size > window_bytes_) {
      pthread_cond_wait(&write_turn_cond, &write_mutex);
    }
    if (lane.block_.first != next_read_) {
      waiting_bytes_ += size;
      if (waiting_bytes_ > peak_waiting_bytes_) peak_waiting_bytes_ = waiting_bytes_;
      const std::uint64_t first = lane.block_.first;
      waiting_.emplace(first, std::move(lane.block_));
      lane.block_ = lane.spare_block();
      return;
    }
    written_before = next_read_;
    next_read_ += lane.block_.count;
    lane.run_.push_back(std::move(lane.block_));
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_read_; it = waiting_.erase(it)) {
      waiting_bytes_ -= it->second.size();
      next_read_ += it->second.count;
      lane.run_.push_back(std::move(it->second));
    }
    written_after = next_read_;
    ticket = tickets_taken_++;
    pthread_cond_broadcast(&write_turn_cond);
  }
  lane.block_ = lane.spare_block();
  write_run(lane, ticket, written_before, written_after);
}

// Writes the lane's run to every output after every earlier ticket. Holds
// one output's lock at a time, never write_mutex.
void ordered_output_type::write_run(lane_type& lane, std::uint64_t ticket, std::uint64_t written_before,
                                    std::uint64_t written_after) {
  for (std::size_t o = 0; o < outputs_.size(); ++o) {
    output_state& state = *states_[o];
    threads::scoped_lock lock(state.mutex);
    while (state.tickets_written != ticket) pthread_cond_wait(&state.turn_cond, &state.mutex);
    for (const block_type& b : lane.run_) {
      if (state.failed || b.bytes[o].empty()) continue;
      if (!outputs_[o]->write(b.bytes[o])) {
        state.failed = true;
        write_failed_.store(true, std::memory_order_relaxed);
      }
    }
    ++state.tickets_written;
    pthread_cond_broadcast(&state.turn_cond);
  }
  for (block_type& b : lane.run_) {
    if (lane.spare_.size() < SPARE_BLOCKS) lane.spare_.push_back(std::move(b));
  }
  lane.run_.clear();

  if (report_progress_) {
    const std::uint64_t first_due = (written_before / PROGRESS_INTERVAL + 1) * PROGRESS_INTERVAL;
    if (first_due <= written_after) {
      threads::scoped_lock lock(progress_report_mutex);
      for (std::uint64_t n = first_due; n <= written_after; n += PROGRESS_INTERVAL) {
        std::fprintf(stdout, "\r %llu processed", static_cast<unsigned long long>(n));
      }
      std::fflush(stdout);
    }
  }
}

bool ordered_output_type::begin() {
  bool ok = true;
  for (std::size_t o = 0; o < outputs_.size(); ++o) {
    if (outputs_[o]->begin()) continue;
    states_[o]->failed = true;
    write_failed_.store(true, std::memory_order_relaxed);
    ok = false;
  }
  return ok;
}

bool ordered_output_type::finish() {
  const std::uint64_t written = reads_written();
  bool ok = true;
  for (std::size_t o = 0; o < outputs_.size(); ++o) {
    if (!outputs_[o]->finish(written) || states_[o]->failed) ok = false;
  }
  if (!ok) write_failed_.store(true, std::memory_order_relaxed);
  return ok;
}

bool ordered_output_type::taking_stopped() const noexcept {
  return stop_requested() || write_failed_.load(std::memory_order_relaxed);
}

bool ordered_output_type::failed() const { return write_failed_.load(std::memory_order_relaxed); }

std::uint64_t ordered_output_type::reads_written() const {
  threads::scoped_lock lock(write_mutex);
  return next_read_;
}

std::size_t ordered_output_type::peak_waiting_bytes() const {
  threads::scoped_lock lock(write_mutex);
  return peak_waiting_bytes_;
}
