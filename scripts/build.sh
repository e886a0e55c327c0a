#!/usr/bin/env bash
# Configures and builds the kernel images in ./build (or $VORIX_BUILD_DIR),
# after installing whatever host packages are missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORIX_BUILD_DIR:-$top/build}

bash "$top/scripts/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja "$@"
elif [ $# -gt 0 ]; then
  cmake "$build" "$@"
fi
cmake --build "$build"
