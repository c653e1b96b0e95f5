// Cost of the random source, the normal deviates and the signal model, each
// beside the standard library's equivalent where one exists.
#include <benchmark/benchmark.h>

#include <random>

#include "generation_type.h"
#include "mtwist.h"
#include "nrand.h"

namespace {

void BM_mts_lrand(benchmark::State& s) {
  mt_generator_state state{};
  mts_seed32new(&state, 5489u);
  for (auto _ : s) benchmark::DoNotOptimize(mts_lrand(&state));
}
BENCHMARK(BM_mts_lrand);

void BM_std_mt19937(benchmark::State& s) {
  std::mt19937 engine(5489u);
  for (auto _ : s) benchmark::DoNotOptimize(engine());
}
BENCHMARK(BM_std_mt19937);

void BM_nrand(benchmark::State& s) {
  mt_generator_state state{};
  mts_seed32new(&state, 5489u);
  for (auto _ : s) benchmark::DoNotOptimize(nrand(&state, 1.0, 0.1));
}
BENCHMARK(BM_nrand);

void BM_std_normal_distribution(benchmark::State& s) {
  std::mt19937 engine(5489u);
  std::normal_distribution<double> normal(1.0, 0.1);
  for (auto _ : s) benchmark::DoNotOptimize(normal(engine));
}
BENCHMARK(BM_std_normal_distribution);

// Once per read.
void BM_mts_seed_read(benchmark::State& s) {
  mt_generator_state state;
  std::uint64_t read = 0;
  for (auto _ : s) {
    mts_seed_read(&state, 12345u, read++);
    benchmark::DoNotOptimize(state.words[0]);
  }
}
BENCHMARK(BM_mts_seed_read);

// The same, eight consecutive reads at a time (time per read).
void BM_mts_seed_reads_batched(benchmark::State& s) {
  static mt_generator_state states[8];
  mt_generator_state* pointers[8];
  for (int r = 0; r < 8; ++r) pointers[r] = &states[r];
  std::uint64_t read = 0;
  for (auto _ : s) {
    mts_seed_reads(pointers, 8, 12345u, read);
    read += 8;
    benchmark::DoNotOptimize(states[7].words[0]);
  }
  s.SetItemsProcessed(s.iterations() * 8);
}
BENCHMARK(BM_mts_seed_reads_batched);

// The shipped Titanium generation, as the program runs it.
generation_type titanium() { return generation_type(FLOWFORGE_SOURCE_DIR "/gen/Ti.gen"); }

// One flow as a read simulation calls it: both degradation sums (restarted
// every 800 flows, as for a new read) and the quality.
void simulate_flows(benchmark::State& s, int length) {
  const generation_type g = titanium();
  mt_generator_state state{};
  mts_seed32new(&state, 5489u);
  double negative = 0.0, positive = 0.0;
  int quality = 0, flow = 0;
  for (auto _ : s) {
    if (++flow == 800) {
      flow = 0;
      negative = positive = 0.0;
    }
    benchmark::DoNotOptimize(g.simulate_peak(&state, length, &negative, &positive, &quality));
    benchmark::DoNotOptimize(quality);
  }
}

void BM_simulate_peak_empty_flow(benchmark::State& s) { simulate_flows(s, 0); }
BENCHMARK(BM_simulate_peak_empty_flow);

void BM_simulate_peak_one_base_with_quality(benchmark::State& s) { simulate_flows(s, 1); }
BENCHMARK(BM_simulate_peak_one_base_with_quality);

}  // namespace

BENCHMARK_MAIN();
