#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and runs each one.
# Usage: scripts/fuzz.sh [runs per target]   (default 20000; -1 runs until stopped)
# Each target runs under memory limits, so that an input that makes the code
# under test grow without bound fails the run instead of taking the machine:
# the whole process's resident memory (sanitizer shadow included) and any
# single allocation.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
rss_limit_mb=${VQ_FUZZ_RSS_LIMIT_MB:-512}
malloc_limit_mb=${VQ_FUZZ_MALLOC_LIMIT_MB:-256}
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
  "build-fuzz/fuzz/$t" -runs="$runs" -max_len=4096 -timeout=10 \
    -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$malloc_limit_mb" "$corpus" $seeds
done
