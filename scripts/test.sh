#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, runs each benchmark for a
# few iterations (so that none of them rots; the figures are not checked), then
# runs each fuzz target for a short bounded number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh -DBUILD_TESTING=ON
(cd build && ctest -j "$(nproc)" --output-on-failure --timeout 300)
for bench in build/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench") (a few iterations)"
  "$bench" --benchmark_min_time=0.01 >"build/$(basename "$bench").log" 2>&1 ||
    { tail -n 20 "build/$(basename "$bench").log" >&2; echo "$bench failed" >&2; exit 1; }
done
scripts/fuzz.sh 20000
