#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++) and runs each for SECONDS seconds
# (default 60) from its seed corpus. A crash, sanitizer report, leak, timeout
# or out-of-memory fails the script; the input that did it is kept in
# <build>/fuzz-artifacts/.
#   tests/fuzz/run.sh 60
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
targets=(fasta_reader generation_loader clp sff_entry)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFLOWFORGE_FUZZ=ON -DFLOWFORGE_TESTS=OFF -DFLOWFORGE_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/fuzz-artifacts"
for t in "${targets[@]}"; do
  seeds=("$root/tests/fuzz/corpus/$t")
  [ "$t" = generation_loader ] && seeds+=("$root/gen")
  mkdir -p "$work/$t"
  echo "== fuzz_$t for ${seconds}s"
  # New inputs go to the scratch corpus; the seed folders are only read.
  # close_fd_mask=3: the readers' own messages are muted, libFuzzer's and the
  # sanitizers' reports are not.
  if ! "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" "$work/$t" "${seeds[@]}"; then
    echo "fuzz_$t failed: see $build/fuzz-artifacts/" >&2
    exit 1
  fi
done
echo "fuzzing passed"
