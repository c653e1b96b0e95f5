#!/usr/bin/env bash
# The speed ratios that the project's goals are stated in, measured side by
# side so that a busy machine loads both sides alike:
#   1. one thread, SFF only and with -i: time per read of this tree against a
#      baseline revision (goals: at most 0.7 and 0.6);
#   2. all processors: wall time of `-a P` against P independent one-thread
#      processes on the input split P ways, for Ti, GS20 and Ti with -i
#      (goal: within 10 %);
#   3. peak memory (goal: at most 64 MB plus 4 MB per worker, any input).
# Each figure is the best of ROUNDS alternating runs.
#
# usage: bench/ratios.sh [BASELINE_REV] [READS] [ROUNDS]
#   BASELINE_REV  git revision to compare with (default 63c9df5, the first
#                 release); "none" skips the comparison
#   READS         templates per run (default 40000)
#   ROUNDS        runs per figure (default 3)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
baseline=${1:-63c9df5}
reads=${2:-40000}
rounds=${3:-3}
procs=$(nproc)
work=$(mktemp -d)
cleanup() {
  if [ -d "$work/baseline-src" ]; then git -C "$here" worktree remove --force "$work/baseline-src" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

build() {  # build SOURCE_DIR BUILD_DIR
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLOWFORGE_TESTS=OFF > /dev/null
  cmake --build "$2" -j"$procs" --target flowforge > /dev/null
}

echo "building this tree ..."
build "$here" "$work/new"
new="$work/new/flowforge"
old=""
if [ "$baseline" != "none" ]; then
  echo "building $baseline ..."
  git -C "$here" worktree add --detach -q "$work/baseline-src" "$baseline"
  build "$work/baseline-src" "$work/old"
  old="$work/old/flowforge"
fi

python=$(command -v python3 || echo /usr/bin/python3)
make_fasta() {  # make_fasta FILE COUNT MIN MAX
  "$python" - "$@" << 'EOF'
import random, sys
path, count, lo, hi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(42)
with open(path, "w") as out:
    for i in range(count):
        s = "".join(rng.choices("ACGT", k=rng.randint(lo, hi)))
        out.write(">r%d\n" % i)
        for k in range(0, len(s), 60):
            out.write(s[k:k + 60] + "\n")
EOF
}
split_fasta() {  # split_fasta FILE PARTS: FILE.0 .. FILE.(PARTS-1), records dealt in runs
  "$python" - "$@" << 'EOF'
import sys
path, parts = sys.argv[1], int(sys.argv[2])
records = open(path).read().split(">")[1:]
per = (len(records) + parts - 1) // parts
for p in range(parts):
    with open("%s.%d" % (path, p), "w") as out:
        out.write("".join(">" + r for r in records[p * per:(p + 1) * per]))
EOF
}

make_fasta "$work/ti.fa" "$reads" 400 500
make_fasta "$work/gs20.fa" "$((reads * 3))" 100 120
split_fasta "$work/ti.fa" "$procs"
split_fasta "$work/gs20.fa" "$procs"

now() { date +%s.%N; }
# Wall seconds of one command (output to the work folder, removed first so
# that truncating a big file is not counted).
wall() {
  rm -f "$work"/out*.sff "$work"/out*.txt
  local t0 t1
  t0=$(now)
  "$@" > /dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
min() { printf "%s\n" "$@" | sort -g | head -n 1; }

# P one-thread processes, each on its share of the input.
split_run() {  # split_run BIN GEN FILE [-i]
  local bin=$1 gen=$2 file=$3 info=${4:-}
  local pids=()
  for ((p = 0; p < procs; p++)); do
    if [ -n "$info" ]; then
      "$bin" --quiet --seed 1 -g "$gen" -a 1 -o "$work/out$p.sff" -i "$work/out$p.txt" "$file.$p" &
    else
      "$bin" --quiet --seed 1 -g "$gen" -a 1 -o "$work/out$p.sff" "$file.$p" &
    fi
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
}

if [ -n "$old" ]; then
  echo
  echo "== One thread, $reads Ti templates of 400-500 bases (800 flows): this tree / $baseline"
  for mode in sff info; do
    a=() b=()
    for ((r = 0; r < rounds; r++)); do
      if [ $mode = sff ]; then
        a+=("$(wall "$old" --quiet --seed 1 -g Ti -a 1 -o "$work/out.sff" "$work/ti.fa")")
        b+=("$(wall "$new" --quiet --seed 1 -g Ti -a 1 -o "$work/out.sff" "$work/ti.fa")")
      else
        a+=("$(wall "$old" --quiet --seed 1 -g Ti -a 1 -o "$work/out.sff" -i "$work/out.txt" "$work/ti.fa")")
        b+=("$(wall "$new" --quiet --seed 1 -g Ti -a 1 -o "$work/out.sff" -i "$work/out.txt" "$work/ti.fa")")
      fi
    done
    ta=$(min "${a[@]}") tb=$(min "${b[@]}")
    printf "%-9s baseline %7.1f ns/flow  this %7.1f ns/flow  ratio %.2f\n" "$mode" \
      "$(echo "$ta * 1000000000 / ($reads * 800)" | bc -l)" "$(echo "$tb * 1000000000 / ($reads * 800)" | bc -l)" \
      "$(echo "$tb / $ta" | bc -l)"
  done
fi

echo
echo "== All $procs processors: -a $procs against $procs one-thread processes on the input split $procs ways"
for kind in "Ti ti.fa" "GS20 gs20.fa" "Ti ti.fa -i"; do
  set -- $kind
  gen=$1 file=$2 info=${3:-}
  a=() b=()
  for ((r = 0; r < rounds; r++)); do
    if [ -n "$info" ]; then
      a+=("$(wall "$new" --quiet --seed 1 -g "$gen" -a "$procs" -o "$work/out.sff" -i "$work/out.txt" "$work/$file")")
    else
      a+=("$(wall "$new" --quiet --seed 1 -g "$gen" -a "$procs" -o "$work/out.sff" "$work/$file")")
    fi
    b+=("$(wall split_run "$new" "$gen" "$work/$file" "$info")")
  done
  ta=$(min "${a[@]}") tb=$(min "${b[@]}")
  printf "%-5s %-3s -a %d %6.2f s   %d processes %6.2f s   ratio %.2f\n" "$gen" "$info" "$procs" "$ta" \
    "$procs" "$tb" "$(echo "$ta / $tb" | bc -l)"
done

echo
echo "== Peak memory (goal: 64 MB + 4 MB per worker)"
"$python" - "$work/long.fa" << 'EOF'
import random, sys
rng = random.Random(1)
with open(sys.argv[1], "w") as out:
    for i in range(4):
        out.write(">long%d\n" % i)
        for k in range(50000):
            out.write("".join(rng.choices("ACGT", k=500)) + "\n")
EOF
for threads in 1 "$procs"; do
  for file in ti.fa long.fa; do
    rm -f "$work/out.sff"
    /usr/bin/time -f "%M" -o "$work/rss" "$new" --quiet --seed 1 -g Ti -a "$threads" -o "$work/out.sff" \
      "$work/$file" > /dev/null
    rss=$(tail -n 1 "$work/rss")
    printf "%-8s -a %-3d %8.1f MB   goal %6.1f MB\n" "$file" "$threads" "$(echo "$rss / 1024" | bc -l)" \
      "$(echo "64 + 4 * $threads" | bc -l)"
  done
done
