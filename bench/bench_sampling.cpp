// The sampling modes' own work: loading a 5 Mbp reference (10 contigs in
// lines of 60), drawing a shotgun fragment (Titanium defaults) and drawing a
// community amplicon with chimeras and PCR substitutions on.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "community.h"
#include "reference.h"
#include "shotgun_source.h"

namespace {

struct reference_file {
  FILE* file = nullptr;
  std::size_t bases = 0;
  reference_file() {
    file = std::tmpfile();
    std::mt19937 random(7);
    std::string text;
    for (int c = 0; c < 10; ++c) {
      text += ">contig" + std::to_string(c) + " bench\n";
      for (int i = 0; i < 500000; ++i) {
        text += "ACGT"[random() % 4];
        if (i % 60 == 59) text += '\n';
      }
      text += '\n';
      bases += 500000;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  }
  ~reference_file() { std::fclose(file); }
};

reference_file& shared_file() {
  static reference_file file;
  return file;
}

void BM_reference_load_5mbp(benchmark::State& state) {
  reference_file& input = shared_file();
  for (auto _ : state) {
    std::rewind(input.file);
    reference_type reference;
    if (!reference.load(input.file) || reference.total_length() != input.bases) {
      state.SkipWithError("reference not loaded whole");
    }
    benchmark::DoNotOptimize(reference.bases(0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.bases));
}
BENCHMARK(BM_reference_load_5mbp)->Unit(benchmark::kMillisecond);

void BM_shotgun_draw(benchmark::State& state) {
  reference_file& input = shared_file();
  std::rewind(input.file);
  static reference_type reference;
  if (reference.size() == 0) reference.load(input.file);
  shotgun_source source(&reference, default_fragment_length("Ti"), 1);
  fragment_origin origin;
  std::string bases;
  std::uint64_t k = 0;
  for (auto _ : state) {
    source.draw(k++, &origin, &bases);
    benchmark::DoNotOptimize(bases.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_shotgun_draw);

void BM_community_draw(benchmark::State& state) {
  std::mt19937 random(3);
  std::string text;
  std::string sheet;
  for (int t = 0; t < 20; ++t) {
    text += ">otu" + std::to_string(t) + "\n";
    for (int i = 0; i < 450; ++i) text += "ACGT"[random() % 4];
    text += "\n";
    sheet += "S" + std::to_string(t % 4) + "\tACGT" + "ACGT"[t % 4] + "C\totu" + std::to_string(t) + "\t1000\n";
  }
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  reference_type reference;
  reference.load(f);
  std::fclose(f);
  FILE* s = std::tmpfile();
  std::fwrite(sheet.data(), 1, sheet.size(), s);
  std::rewind(s);
  community_options options;
  options.forward_primer = "AGAGTTTGATYMTGGCTCAG";
  options.chimera_rate = 0.05;
  options.substitution_rate = 0.001;
  community_type community;
  std::string error;
  if (!community.load(s, &reference, options, 1, &error)) state.SkipWithError(error.c_str());
  std::fclose(s);
  community_read read;
  std::uint64_t k = 0;
  for (auto _ : state) {
    community.draw(k++ % community.total_reads, &read);
    benchmark::DoNotOptimize(read.bases.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_community_draw);

}  // namespace

BENCHMARK_MAIN();
