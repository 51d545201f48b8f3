#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (ASan + UBSan) on a CFITSIO built
# the same way (tools/build_fuzz_cfitsio.sh), writes their seed corpora,
# replays every seed and saved corpus input, then fuzzes each harness for a
# bounded time. Exits non-zero on any crash, leak, sanitizer report or
# time-out, and when the instrumented CFITSIO cannot be built.
#   bash tools/run_fuzz.sh [SECONDS]   fuzz each harness SECONDS (default 30)
# Environment: TARVEX_FUZZ_BUILD_DIR (default build-fuzz); TARVEX_FUZZ_SEED
# (default 1), the fuzzers' random seed, fixed so that a run on a fresh
# corpus takes the same course every time. Corpora grow in
# $TARVEX_FUZZ_BUILD_DIR/corpus/<harness>, crash inputs land in
# $TARVEX_FUZZ_BUILD_DIR/fuzz-artifacts/<harness>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
build_dir="${TARVEX_FUZZ_BUILD_DIR:-build-fuzz}"
harnesses=(csv_reader_fuzzer fits_reader_fuzzer fits_name_fuzzer store_roads_fuzzer)

# clang with its sanitizer and libFuzzer runtimes.
if ! command -v clang++ >/dev/null 2>&1 ||
   ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
  bash tools/install_deps.sh clang libclang-rt-14-dev
fi
# zlib and bzip2 for the static CFITSIO the harnesses link.
bash tools/install_deps.sh zlib1g-dev libbz2-dev

# CFITSIO under the same sanitizers; its last line of output is its prefix.
cfitsio_prefix=$(bash tools/build_fuzz_cfitsio.sh "$build_dir" | tail -n 1)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DTARVEX_BUILD_FUZZ=ON -DTARVEX_SANITIZE=ON \
  -DTARVEX_CFITSIO_PREFIX="$cfitsio_prefix"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
cmake --build "$build_dir" -j "$jobs" --target fuzz_make_seeds "${harnesses[@]}"

corpus_root="$build_dir/corpus"
seeds="$corpus_root/seeds"
rm -rf "$seeds"
# CFITSIO's compression code, used to write the compressed seeds, reports
# shifts of negative numbers under UBSan: kept in a log, shown on failure.
if ! "$build_dir/fuzz/fuzz_make_seeds" "$seeds" >"$build_dir/make_seeds.log" 2>&1; then
  cat "$build_dir/make_seeds.log" >&2
  echo "run_fuzz.sh: FAILED: writing the seeds" >&2
  exit 1
fi

# The harnesses write their scratch files here; removed whatever happens.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-fuzz-run.XXXXXX")
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  rmdir "$scratch"
  scratch=$(mktemp -d /dev/shm/tarvex-fuzz-run.XXXXXX)
fi
trap 'rm -rf "$scratch"' EXIT
export TARVEX_FUZZ_TMPDIR="$scratch"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
# The reports from inside CFITSIO that the program cannot prevent are
# listed, with their reasons, in fuzz/cfitsio_ubsan.supp.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/fuzz/cfitsio_ubsan.supp"

seed_dir_of() {
  case "$1" in
    csv_reader_fuzzer) echo "$seeds/csv" ;;
    fits_reader_fuzzer) echo "$seeds/fits" ;;
    fits_name_fuzzer) echo "$seeds/names" ;;
    store_roads_fuzzer) echo "$seeds/store" ;;
  esac
}

failed=()
for h in "${harnesses[@]}"; do
  binary="$build_dir/fuzz/$h"
  corpus="$corpus_root/$h"
  artifacts="$build_dir/fuzz-artifacts/$h"
  mkdir -p "$corpus" "$artifacts"
  timeout=10
  common=(-rss_limit_mb=2048 -seed="${TARVEX_FUZZ_SEED:-1}"
          -artifact_prefix="$artifacts/")
  # CFITSIO reserves the uncompressed size that a gzip or zip file states,
  # up to 4 GiB (plus 4 GiB when it is below the size of a file over 10,000
  # bytes), before it uncompresses into memory; only the pages written are
  # used, so such a reservation is no finding.
  # Under AddressSanitizer, making and freeing such a block takes seconds
  # (the program itself needs a tenth of one), so these harnesses get a
  # longer bound before an input counts as a hang.
  case "$h" in
    fits_*) common+=(-malloc_limit_mb=4200); timeout=30 ;;
  esac
  common+=(-timeout="$timeout")
  [ -f "fuzz/$h.dict" ] && common+=(-dict="fuzz/$h.dict")

  # libFuzzer is verbose: its output goes to a log, shown whole on failure.
  log="$build_dir/fuzz-artifacts/$h.log"
  echo "== $h: replaying the corpora"
  if ! timeout 600 "$binary" "${common[@]}" -runs=0 "$corpus" "$(seed_dir_of "$h")" \
      >"$log" 2>&1; then
    tail -n 80 "$log"
    failed+=("$h (replay)")
    continue
  fi
  echo "== $h: fuzzing for ${seconds} s"
  if timeout $((seconds + 300)) "$binary" "${common[@]}" -max_total_time="$seconds" \
      -print_final_stats=1 "$corpus" "$(seed_dir_of "$h")" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|new_units_added|peak_rss_mb)' "$log" || true
    grep -E '^#[0-9]+' "$log" | tail -n 1 || true
  else
    tail -n 80 "$log"
    failed+=("$h (fuzzing)")
  fi
  rm -rf "${scratch:?}"/*
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "run_fuzz.sh: FAILED: ${failed[*]}; inputs in $build_dir/fuzz-artifacts/" >&2
  exit 1
fi
echo "run_fuzz.sh: all ${#harnesses[@]} harnesses ran ${seconds} s without a finding"
