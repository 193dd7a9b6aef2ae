#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then runs each fuzz target
# for a short bounded number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
(cd build && ctest -j "$(nproc)" --output-on-failure --timeout 300)
scripts/fuzz.sh 20000
