#!/usr/bin/env bash
# Installs what the build needs (Debian, as root) and builds into ./build.
# Usage: [VQ_BUILD_TARGETS="target ..."] scripts/setup.sh [extra CMake options...]
# VQ_BUILD_TARGETS builds only those targets (and what they need); the
# default is everything.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config
          libboost1.74-dev libboost-filesystem1.74-dev libboost-system1.74-dev
          gsoap libgsoap-dev libtinyxml-dev
          libgtest-dev libbenchmark-dev
          clang libclang-rt-14-dev
          curl chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages and not root: install them first: ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
mkdir -p build
log=build/build.log
echo "Building into build/ (log: $log)"
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
       cmake --build build -j "$jobs" ${VQ_BUILD_TARGETS:+--target $VQ_BUILD_TARGETS}; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "Build failed; the whole log is in $log" >&2
  exit 1
fi
