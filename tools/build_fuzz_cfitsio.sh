#!/usr/bin/env bash
# Builds the CFITSIO that the fuzz harnesses link: Debian bookworm's source of
# the version the program runs with (4.2.0), compiled with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer and with libFuzzer's
# coverage instrumentation, so that the harnesses see CFITSIO's branches and
# its memory errors. Installs a static library and the headers into
#   BUILD_DIR/cfitsio/prefix
# and prints that path as its last line. A prefix already built from the same
# source with the same flags is reused.
#   bash tools/build_fuzz_cfitsio.sh [BUILD_DIR]   (default build-fuzz)
# The source comes through apt (`apt-get source`); a deb-src entry is added,
# derived from the machine's own apt sources, when there is none. Fails with
# one line, and exit status 1, when the source cannot be had or its checksum
# is wrong: the harnesses are never quietly built on an uninstrumented
# CFITSIO.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly version=4.2.0
readonly tarball="cfitsio_${version}.orig.tar.gz"
readonly sha256=eba53d1b3f6e345632bb09a7b752ec7ced3d63ec5153a848380f3880c5d61889
# Curl is off: the program refuses every network name before CFITSIO sees
# it. Bzip2 is on, as in Debian's build.
readonly cflags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fsanitize=fuzzer-no-link"
readonly configure_flags="--disable-curl --enable-reentrant --with-bzip2"

build_dir="${1:-build-fuzz}"
mkdir -p "$build_dir"
work="$(cd "$build_dir" && pwd)/cfitsio"
prefix="$work/prefix"
stamp="$prefix/built-from"
wanted_stamp="$tarball $sha256 CC=clang CFLAGS=$cflags $configure_flags"

fail() {
  echo "build_fuzz_cfitsio.sh: $*" >&2
  exit 1
}

if [ -f "$stamp" ] && [ -f "$prefix/lib/libcfitsio.a" ] &&
   [ "$(cat "$stamp")" = "$wanted_stamp" ]; then
  echo "== instrumented CFITSIO $version: reusing $prefix" >&2
  echo "$prefix"
  exit 0
fi

sum_of() { sha256sum "$1" | cut -d' ' -f1; }

# True when apt has a deb-src entry in any of its source lists.
has_deb_src() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && grep -Eq '^[[:space:]]*deb-src[[:space:]]' "$f" && return 0
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -Eiq '^[[:space:]]*Types:.*\bdeb-src\b' "$f" && return 0
  done
  return 1
}

# Adds deb-src entries of our own beside the machine's deb entries: the same
# mirrors, suites and keys, so no host name is written here.
add_deb_src() {
  local deb822=/etc/apt/sources.list.d/debian.sources
  if [ -f "$deb822" ]; then
    sed -E 's/^([[:space:]]*Types:[[:space:]]*)deb[[:space:]]*$/\1deb-src/' "$deb822" \
      >/etc/apt/sources.list.d/tarvex-fuzz-deb-src.sources
  elif [ -f /etc/apt/sources.list ] &&
       grep -Eq '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' /etc/apt/sources.list \
      >/etc/apt/sources.list.d/tarvex-fuzz-deb-src.list
  else
    return 1
  fi
}

# Fetches the source tarball through apt into $work/download.
fetch_source() {
  if [ "$(id -u)" -ne 0 ]; then
    fail "the CFITSIO $version source is needed and fetching it through apt needs root"
  fi
  if ! has_deb_src; then
    add_deb_src || fail "no Debian apt source to derive a deb-src entry from"
  fi
  echo "== instrumented CFITSIO $version: fetching the source through apt" >&2
  apt-get update >"$work/apt.log" 2>&1 ||
    fail "apt-get update failed (see $work/apt.log)"
  rm -rf "$work/download"
  mkdir -p "$work/download"
  # Only the upstream tarball is used; apt's status also counts the Debian
  # files, which may be missing from a mirror, so the tarball decides.
  (cd "$work/download" && apt-get source --download-only cfitsio) \
    >>"$work/apt.log" 2>&1 || true
  [ -f "$work/download/$tarball" ] ||
    fail "apt could not fetch $tarball (Debian's cfitsio source; see $work/apt.log)"
}

mkdir -p "$work"
source_tarball="$work/download/$tarball"
if [ ! -f "$source_tarball" ] || [ "$(sum_of "$source_tarball")" != "$sha256" ]; then
  fetch_source
fi
got="$(sum_of "$source_tarball")"
[ "$got" = "$sha256" ] ||
  fail "$tarball has sha256 $got, expected $sha256"

echo "== instrumented CFITSIO $version: building (log in $work/build.log)" >&2
rm -rf "$work/src" "$prefix"
mkdir -p "$work/src"
tar -xzf "$source_tarball" -C "$work/src" --strip-components=1 ||
  fail "cannot unpack $source_tarball"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
# Only the static library is built and installed.
if ! (cd "$work/src" &&
      CC=clang CFLAGS="$cflags" ./configure --prefix="$prefix" $configure_flags &&
      make -j "$jobs" libcfitsio.a && make install) >"$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" >&2
  fail "building CFITSIO $version failed (see $work/build.log)"
fi
[ -f "$prefix/lib/libcfitsio.a" ] && [ -f "$prefix/include/fitsio.h" ] ||
  fail "the CFITSIO $version build installed no static library"
echo "$wanted_stamp" >"$stamp"
echo "$prefix"
