#!/usr/bin/env bash
# Builds Vorix with warnings as errors and runs every test (in-kernel suites,
# user-space programs and host-side checks) through CTest, in parallel.
# Arguments go to ctest, e.g. -R ktest.libgcc or -V.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORIX_BUILD_DIR:-$top/build}

bash "$top/scripts/build.sh" -DVORIX_WERROR=ON
# A machine that cannot run the tests (a missing tool, QEMU without the
# board's ROM files) fails here, once, naming the package, instead of as
# every test that boots the board.
if ! out=$(ctest --test-dir "$build" -R '^host\.preflight$' --output-on-failure 2>&1); then
  printf '%s\n' "$out" | grep '^check-host:' >&2 || printf '%s\n' "$out" >&2
  exit 1
fi
# VORIX_TEST_JOBS bounds the parallel QEMU runs on a shared machine.
jobs=${VORIX_TEST_JOBS:-$(nproc)}
exec ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@"
