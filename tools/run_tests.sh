#!/usr/bin/env bash
# Installs what is needed, builds Tarvex and runs every test.
#   bash tools/run_tests.sh             normal build, in build/
#   bash tools/run_tests.sh --sanitize  AddressSanitizer + UBSan build, in build-san/
#   bash tools/run_tests.sh --threads   ThreadSanitizer build, in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
sanitize_thread=OFF
build_dir=build
case "${1:-}" in
  --sanitize) sanitize=ON; build_dir=build-san ;;
  --threads) sanitize_thread=ON; build_dir=build-tsan ;;
  "") ;;
  *) echo "usage: $0 [--sanitize | --threads]" >&2; exit 2 ;;
esac

bash tools/install_deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVEX_SANITIZE="$sanitize" -DTARVEX_SANITIZE_THREAD="$sanitize_thread"
cmake --build "$build_dir" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
