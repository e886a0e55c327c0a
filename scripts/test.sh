#!/usr/bin/env bash
# Builds Vorix with warnings as errors and runs every test (in-kernel suites,
# user-space programs and host-side checks) through CTest, in parallel.
# Arguments go to ctest, e.g. -R ktest.libgcc or -V.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORIX_BUILD_DIR:-$top/build}

bash "$top/scripts/build.sh" -DVORIX_WERROR=ON
jobs=$(nproc)
exec ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@"
