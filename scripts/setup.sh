#!/usr/bin/env bash
# Installs the host packages the build and the tests need, if any is missing.
# Run as root on Debian 12. Does nothing (and touches no network) when all is
# present.
set -euo pipefail

packages=(
  clang lld llvm cmake ninja-build        # cross toolchain and build
  ccache                                  # compiled objects shared by every clone on the machine
  qemu-system-mips seabios ipxe-qemu      # the emulated Malta board and the ROMs its devices load
  python3                                 # runner, generators, host checks
  dpkg-dev patch                          # unpacking source packages and applying Debian's patches
  make                                    # the C library of the user test programs
  cpio gzip bzip2 xz-utils zstd lz4 lzop  # archives and compressed test data
  xxhash device-tree-compiler             # reference peers for the libraries
  e2fsprogs gdb-multiarch                 # host-side checks and debugging
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
