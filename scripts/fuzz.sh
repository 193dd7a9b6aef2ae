#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and runs each one.
# Usage: scripts/fuzz.sh [runs per target]   (default 20000; -1 runs until stopped)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVQ_FUZZ=ON -DVQ_BENCH=OFF >/dev/null
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\.\.\. \(fuzz_[A-Za-z0-9_]*\).*/\1/p')
if [ -z "$targets" ]; then
  echo "no fuzz targets"
  exit 0
fi
cmake --build build-fuzz -j "$(nproc)" --target $targets
for t in $targets; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  seeds=fuzz/seeds/${t#fuzz_}
  [ -d "$seeds" ] || seeds=
  echo "== $t ($runs runs)"
  "build-fuzz/fuzz/$t" -runs="$runs" -max_len=4096 -timeout=10 "$corpus" $seeds
done
