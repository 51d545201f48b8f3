#!/usr/bin/env bash
# Installs what is needed, builds tarvex and its example generator, makes the
# example folder and runs tarvex there: first the comparison with no options
# (the defaults name the example's files), then the vector field between
# its two maps. Prints where the output files are.
#   bash tools/run_example.sh     builds in build/, example in build/example/
#   TARVEX_BUILD_DIR=DIR bash tools/run_example.sh   builds in DIR instead
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ pkg-config libcfitsio-dev libtclap-dev libgtest-dev
          libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y "${packages[@]}"
  else
    echo "run_example.sh: not root, so not installing: ${missing[*]}" >&2
  fi
fi

build_dir="${TARVEX_BUILD_DIR:-build}"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$jobs" --target tarvex tarvex_make_example

example_dir="$build_dir/example"
rm -rf "$example_dir"
mkdir -p "$example_dir"
"$build_dir/examples/tarvex_make_example" "$example_dir"
tarvex="$(pwd)/$build_dir/app/tarvex"
cd "$example_dir"

echo
echo "== tarvex (comparison of tarvex.fit with the map sofmnet.bin) =="
"$tarvex"
echo
echo "== tarvex --m1 sofmnet.bin --m2 sofmnet2.bin (vector field) =="
"$tarvex" --m1 sofmnet.bin --m2 sofmnet2.bin

echo
echo "Colour file:         $(pwd)/FITSfilesNUMBASrgb.txt"
echo "Vector-field file:   $(pwd)/FITSfilesNUMBASrgb_vectorfield.txt"
echo "Distance-field file: $(pwd)/FITSfilesNUMBASrgb_distancefield.txt"
echo "Program log:         $(pwd)/tarvex_log.txt (of the last run)"
