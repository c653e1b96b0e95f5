// Reads per second of one worker: 400-500 base reads, the Titanium model with
// 800 flows, every flow simulated, entries written to a null stream.
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "generation_type.h"
#include "mtwist.h"
#include "threads.h"
#include "worker_type.h"

namespace {

// The shipped Titanium generation, as the program runs it.
generation_type titanium() { return generation_type(FLOWFORGE_SOURCE_DIR "/gen/Ti.gen"); }

std::vector<char> make_fasta(int reads) {
  mt_generator_state state;
  mts_seed32new(&state, 12345);
  std::string fasta;
  for (int i = 0; i < reads; ++i) {
    fasta += ">read" + std::to_string(i) + "\n";
    const int length = 400 + static_cast<int>(mts_lrand(&state) % 101);
    for (int j = 0; j < length; ++j) fasta.push_back("ACGT"[mts_lrand(&state) % 4]);
    fasta.push_back('\n');
  }
  return std::vector<char>(fasta.begin(), fasta.end());
}

void run(benchmark::State& bench_state, bool with_info) {
  const int reads = 2000;
  const generation_type g = titanium();
  std::vector<char> fasta = make_fasta(reads);
  FILE* sff = std::fopen("/dev/null", "wb");
  FILE* info = with_info ? std::fopen("/dev/null", "w") : nullptr;
  std::setvbuf(sff, nullptr, _IOFBF, 1 << 20);
  if (info != nullptr) std::setvbuf(info, nullptr, _IOFBF, 1 << 20);
  for (auto _ : bench_state) {
    FILE* input = fmemopen(fasta.data(), fasta.size(), "r");
    worker_progress_type progress;
    progress.run_seed = 42;
    worker_type worker(&g, input, sff, info, &progress, false);
    worker.work();
    std::fclose(input);
    benchmark::DoNotOptimize(progress.processed);
  }
  bench_state.SetItemsProcessed(bench_state.iterations() * reads);
  std::fclose(sff);
  if (info != nullptr) std::fclose(info);
}

// The driver's arrangement: threads - 1 started workers and one on this
// thread, all on one input and one output; entries still leave in input order.
void BM_workers_titanium(benchmark::State& bench_state) {
  const int threads = static_cast<int>(bench_state.range(0));
  const int reads = 2000 * threads;
  const generation_type g = titanium();
  std::vector<char> fasta = make_fasta(reads);
  FILE* sff = std::fopen("/dev/null", "wb");
  std::setvbuf(sff, nullptr, _IOFBF, 1 << 20);
  for (auto _ : bench_state) {
    FILE* input = fmemopen(fasta.data(), fasta.size(), "r");
    worker_progress_type progress;
    progress.run_seed = 42;
    std::vector<pthread_t> handles(static_cast<std::size_t>(threads - 1));
    for (pthread_t& handle : handles) {
      pthread_create(&handle, nullptr, threads::run_worker_thread,
                     new worker_type(&g, input, sff, nullptr, &progress, false));
    }
    worker_type main_worker(&g, input, sff, nullptr, &progress, false);
    main_worker.work();
    for (pthread_t handle : handles) pthread_join(handle, nullptr);
    std::fclose(input);
  }
  bench_state.SetItemsProcessed(bench_state.iterations() * reads);
  std::fclose(sff);
}

void BM_worker_titanium(benchmark::State& state) { run(state, false); }
void BM_worker_titanium_with_info(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_worker_titanium)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_worker_titanium_with_info)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_workers_titanium)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
