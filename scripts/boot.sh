#!/usr/bin/env bash
# Builds Vorix and boots it on the emulated Malta board with the serial
# console on this terminal (leave QEMU with Ctrl-A x). Arguments go to the
# runner, e.g. --append "loglevel=8" --cpu 4Kc --memory 256.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORIX_BUILD_DIR:-$top/build}

bash "$top/scripts/build.sh"
exec python3 "$top/scripts/run-qemu.py" --interactive --kernel "$build/vorix.elf" "$@"
