#!/usr/bin/env bash
# Installs what is missing, builds the example host (and the stand-in control
# software it starts), and runs it against the stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
VQ_BUILD_TARGETS=example_host scripts/setup.sh
exec build/examples/example_host "$@"
