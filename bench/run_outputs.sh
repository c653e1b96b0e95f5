#!/usr/bin/env bash
# Cost of the pipeline outputs: reads per second of a Titanium run (800
# flows, READS templates of 400-500 bases) writing the SFF only, and with
# FASTQ and the truth alignment on (SAM, BAM, a BGZF FASTQ, and everything at
# once with the truth table), at 1 and 8 threads. Each figure is the best of
# ROUNDS runs; the last column is the share of the SFF-only speed kept.
#
# usage: bench/run_outputs.sh [BUILD_DIR] [READS] [ROUNDS]
set -euo pipefail
build=${1:-build}
reads=${2:-50000}
rounds=${3:-3}
bin="$build/flowforge"
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python=$(command -v python3 || echo /usr/bin/python3)
"$python" - "$work/reads.fa" "$reads" <<'PY'
import random, sys
rng = random.Random(42)
with open(sys.argv[1], "w") as out:
    for i in range(int(sys.argv[2])):
        s = "".join(rng.choices("ACGT", k=rng.randint(400, 500)))
        out.write(">r%d\n" % i)
        for k in range(0, len(s), 60):
            out.write(s[k:k + 60] + "\n")
PY

declare -A configs=(
  [sff]=""
  [sam]="--fastq $work/o.fastq --truth $work/o.sam"
  [bam]="--fastq $work/o.fastq --truth $work/o.bam"
  [fastq.gz]="--fastq $work/o.fastq.gz --truth $work/o.sam"
  [all]="--fastq $work/o.fastq.gz --truth $work/o.bam --truth-table $work/o.tsv"
)
order="sff sam bam fastq.gz all"

best_seconds() {  # threads, extra options
  local best=""
  for _ in $(seq "$rounds"); do
    rm -f "$work"/o.*
    local start end secs
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    "$bin" --quiet --seed 1 -g Ti -a "$1" -o "$work/o.sff" $2 "$work/reads.fa"
    end=$(date +%s.%N)
    secs=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$secs < $best" | bc -l)" = 1 ]; then best=$secs; fi
  done
  echo "$best"
}

printf "flowforge, %d reads of 400-500 bases, Ti (800 flows), best of %d\n" "$reads" "$rounds"
printf "%8s %10s %10s %12s %8s\n" threads outputs seconds reads/s kept
for t in 1 8; do
  base=""
  for name in $order; do
    secs=$(best_seconds "$t" "${configs[$name]}")
    rate=$(echo "$reads / $secs" | bc -l)
    [ -z "$base" ] && base=$rate
    printf "%8d %10s %10.2f %12.0f %7.1f%%\n" "$t" "$name" "$secs" "$rate" "$(echo "100 * $rate / $base" | bc -l)"
  done
done
