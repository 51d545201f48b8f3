#!/usr/bin/env bash
# Installs what is needed, builds Tarvex and runs every test.
#   bash tools/run_tests.sh             normal build, in build/
#   bash tools/run_tests.sh --sanitize  AddressSanitizer + UBSan build, in build-san/
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build_dir=build
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=ON
  build_dir=build-san
fi

bash tools/install_deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_SANITIZE="$sanitize"
cmake --build "$build_dir" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
