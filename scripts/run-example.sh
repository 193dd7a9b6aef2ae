#!/usr/bin/env bash
# Installs what is missing, builds, and runs the example host against the
# stand-in control software.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/examples/example_host "$@"
