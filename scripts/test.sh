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
# On a host already busy with other work every guest runs slower in wall-clock
# time: stretch the runner's time-outs by the load per core (1 to 8) unless
# VORIX_TIMEOUT_SCALE says otherwise. An idle machine keeps the plain ones.
if [ -z "${VORIX_TIMEOUT_SCALE:-}" ]; then
  VORIX_TIMEOUT_SCALE=$(awk -v cores="$(nproc)" '{ s = int($1 / cores + 0.999); if (s < 1) s = 1; if (s > 8) s = 8; print s }' /proc/loadavg)
  [ "$VORIX_TIMEOUT_SCALE" = 1 ] || echo "test.sh: host load $(cut -d' ' -f1 /proc/loadavg): time-outs stretched ${VORIX_TIMEOUT_SCALE}x" >&2
fi
export VORIX_TIMEOUT_SCALE
exec ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@"
