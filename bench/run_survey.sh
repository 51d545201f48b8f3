#!/usr/bin/env bash
# Survey-scale timings of tarvex against the load floor and numpy, measured
# side by side: every round runs each command once, in the same order, with
# the dump files in the page cache, so slow phases of the machine hit all of
# them alike. Reports for each command the median and min-max wall time, the
# peak memory (max RSS) and the minor page faults, each road beside the
# threaded load floor of its own inputs (one reading thread per processor,
# as tarvex reads), and checks that tarvex and numpy wrote the same bytes.
# Page faults, unlike times, do not depend on the machine's noise.
#
#   bash bench/run_survey.sh [--build DIR] [--data DIR] [--runs N]
#                            [--numpy-norm] [--only LIST]
#
#   --build       build directory holding app/tarvex and bench/{survey_gen,
#                 load_floor} (default: build-perf beside this script's repo)
#   --data        folder for the generated files, outside the repo (default
#                 /tmp/tarvex-survey); they are generated when missing
#   --runs        measured rounds (default 5), after one warm-up round
#   --numpy-norm  also time the numpy script with normalisation 1 and 2
#                 (slow: it re-normalises shared records in rounds)
#   --only        comma-separated command names to run (see NAMES below)
#
# Run it under `taskset -c 0,1` to measure on two processors: the threaded
# floor then reads with two threads too. The files take 4.8 GB of disk;
# delete the data folder when done.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="$repo/build-perf"
data=/tmp/tarvex-survey
runs=5
numpy_norm=0
only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --numpy-norm) numpy_norm=1; shift ;;
    --only) only="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

tarvex="$build/app/tarvex"
floor="$build/bench/load_floor"
gen="$build/bench/survey_gen"
python=/usr/bin/python3
timer=/usr/bin/time
# GNU time gives the peak memory and the minor page faults of a command;
# the numpy scripts check the outputs.
if [ ! -x "$timer" ]; then
  echo "installing GNU time" >&2
  apt-get install -y time > /dev/null
fi
if ! "$python" -c "import numpy" 2> /dev/null; then
  echo "installing numpy" >&2
  apt-get install -y python3-numpy > /dev/null
fi
for tool in "$tarvex" "$floor" "$gen" "$python" "$timer"; do
  [ -x "$tool" ] || { echo "missing $tool (build the tarvex, survey_gen and load_floor targets; apt-get install -y time python3-numpy)" >&2; exit 1; }
done

mkdir -p "$data"
files=("$data/map.bin" "$data/sources.bin" "$data/vecmap.bin" "$data/input.csv")
for f in "${files[@]}"; do
  if [ ! -s "$f" ]; then
    "$gen" "$data"
    break
  fi
done

work="$(mktemp -d /tmp/tarvex-survey-run.XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

map="$data/map.bin"; src="$data/sources.bin"; vec="$data/vecmap.bin"
inp="$data/input.csv"

# NAMES and commands, in the order of a round.
names=(cat_cmp floor_cmp tfloor_cmp numpy_n0 tarvex_n0 tarvex_n1 tarvex_n2)
declare -A cmd
# cat reads the same files once into its own small buffer: the cost of
# reading them without keeping them.
cmd[cat_cmp]="cat $map $src"
cmd[floor_cmp]="$floor $map $src"
# The same with one reading thread per core, as tarvex's stores read.
cmd[tfloor_cmp]="$floor --threads $(nproc) $map $src"
cmd[numpy_n0]="$python $here/compare_numpy.py --som $map --sources $src --input $inp --out np_n0.txt --normalize 0"
cmd[tarvex_n0]="$tarvex -m $map -s $src -f $inp -o tx_n0.txt -n 0"
cmd[tarvex_n1]="$tarvex -m $map -s $src -f $inp -o tx_n1.txt -n 1"
cmd[tarvex_n2]="$tarvex -m $map -s $src -f $inp -o tx_n2.txt -n 2"
if [ "$numpy_norm" = 1 ]; then
  names+=(numpy_n1 numpy_n2)
  cmd[numpy_n1]="$python $here/compare_numpy.py --som $map --sources $src --input $inp --out np_n1.txt --normalize 1"
  cmd[numpy_n2]="$python $here/compare_numpy.py --som $map --sources $src --input $inp --out np_n2.txt --normalize 2"
fi
names+=(cat_vf floor_vf tfloor_vf numpy_vf tarvex_vf)
cmd[cat_vf]="cat $vec $map"
cmd[floor_vf]="$floor $vec $map"
cmd[tfloor_vf]="$floor --threads $(nproc) $vec $map"
cmd[numpy_vf]="$python $here/vector_field_numpy.py --m1 $vec --m2 $map --out np_vf.txt"
cmd[tarvex_vf]="$tarvex --m1 $vec --m2 $map -o tx_vf.txt"
if [ -n "$only" ]; then
  IFS=, read -r -a names <<< "$only"
fi

# Makes sure every dump file is wholly in the page cache (the machine may
# drop it between runs) and says so when it had to reload.
warm() {
  local f
  for f in "$map" "$src" "$vec"; do
    local cached pages
    cached=$(fincore --noheadings --output PAGES "$f" 2>/dev/null || echo 0)
    pages=$(( ($(stat -c %s "$f") + 4095) / 4096 ))
    if [ "${cached// /}" -lt "$pages" ]; then
      cat "$f" > /dev/null
      echo "  (reloaded $(basename "$f") into the page cache)" >&2
    fi
  done
}

# One timed run: wall seconds (nanosecond clock), max RSS in KiB and minor
# page faults.
#
# Each timed run follows an untimed load of the same files. On a virtual
# machine that hands free memory back to its host, memory freed seconds ago
# costs several times more to touch again than memory freed just now, and
# that alone can triple a run; the untimed load puts every command at the
# same start.
run_one() {
  local name="$1" round="$2"
  local t0 t1
  if [[ "$name" == *_vf ]]; then
    "$floor" "$vec" "$map" 2> /dev/null
  else
    "$floor" "$map" "$src" 2> /dev/null
  fi
  # cat's output is the files themselves: thrown away, not stored.
  local out="out.$name"
  [[ "$name" == cat_* ]] && out=/dev/null
  t0=$(date +%s%N)
  $timer -f "%M %R" -o "rss.$name" ${cmd[$name]} > "$out" 2> "err.$name" || {
    echo "$name failed; its standard error:" >&2; tail -5 "err.$name" >&2; exit 1; }
  t1=$(date +%s%N)
  echo "$name $round $(( (t1 - t0) / 1000 )) $(tail -1 "rss.$name")" >> results.txt
}

echo "tarvex survey: $(nproc) processors, data in $data, $runs rounds" >&2
: > results.txt
for round in $(seq 0 "$runs"); do
  warm
  for name in "${names[@]}"; do run_one "$name" "$round"; done
  echo "  round $round done" >&2
done

# The outputs that must agree byte for byte.
check() {
  if [ -f "$1" ] && [ -f "$2" ]; then
    if cmp -s "$1" "$2"; then echo "same bytes: $1 $2"; else echo "DIFFERENT: $1 $2"; fi
  fi
}
{
  check tx_n0.txt np_n0.txt
  check tx_n1.txt np_n1.txt
  check tx_n2.txt np_n2.txt
  check tx_vf_vectorfield.txt np_vf_vectorfield.txt
  check tx_vf_distancefield.txt np_vf_distancefield.txt
} | tee checks.txt

input_bytes_cmp=$(( $(stat -c %s "$map") + $(stat -c %s "$src") ))
input_bytes_vf=$(( $(stat -c %s "$vec") + $(stat -c %s "$map") ))
"$python" - "$input_bytes_cmp" "$input_bytes_vf" "$(nproc)" <<'EOF'
import statistics, sys
cmp_bytes, vf_bytes, processors = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
runs = {}
order = []
for line in open("results.txt"):
    name, rnd, micros, rss, faults = line.split()
    if name not in runs:
        runs[name] = []
        order.append(name)
    if int(rnd) > 0:  # round 0 is the warm-up
        runs[name].append((int(micros) / 1e6, int(rss), int(faults)))
def med(name, field=0):
    if name not in runs:
        return None
    return statistics.median(r[field] for r in runs[name])
limit = {"cmp": cmp_bytes * 1.05 + 64 * 2**20, "vf": vf_bytes * 1.05 + 64 * 2**20}
# Wall-time targets against the threaded floor (page faults: 1.5x for all).
target = {"tarvex_n0": 1.5, "tarvex_n1": 2.0, "tarvex_n2": 2.0,
          "tarvex_vf": 1.3}
print()
print("%-10s %8s %17s %7s %7s %6s %10s %9s %8s %7s" % (
    "command", "median", "min-max", "/floor", "/tfloor", "target",
    "maxRSS MiB", "limit MiB", "minflt", "/tfloor"))
for name in order:
    times = [t for t, _, _ in runs[name]]
    rss = max(r for _, r, _ in runs[name]) / 1024
    road = "vf" if name.endswith("_vf") else "cmp"
    floor = med("floor_vf" if road == "vf" else "floor_cmp")
    tfloor_name = "tfloor_vf" if road == "vf" else "tfloor_cmp"
    tfloor = med(tfloor_name)
    tfloor_faults = med(tfloor_name, 2)
    faults = med(name, 2)
    m = statistics.median(times)
    print("%-10s %7.3fs %7.3f-%7.3fs %7s %7s %6s %10.0f %9.0f %8.0f %7s" % (
        name, m, min(times), max(times),
        "%.2f" % (m / floor) if floor else "-",
        "%.2f" % (m / tfloor) if tfloor else "-",
        "%.1f" % target[name] if name in target else "-",
        rss, limit[road] / 2**20, faults,
        "%.2f" % (faults / tfloor_faults) if tfloor_faults else "-"))
print("\n%s processors; inputs: comparison %.2f GB, vector field %.2f GB; "
      "%d rounds after a warm-up: median and range of wall time, median minor "
      "page faults, largest max RSS" % (processors, cmp_bytes / 1e9,
                                        vf_bytes / 1e9,
                                        max(len(v) for v in runs.values())))
EOF
