#!/bin/sh
# Packs the staged root ROOT into the newc archive OUT with the host's cpio,
# in a fixed order and owned by root, so the archive repeats byte for byte.
#   pack_archive.sh ROOT OUT
set -eu
root=$1 out=$2
mkdir -p "$(dirname "$out")"
cd "$root"
find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc --owner=0:0 > "$out.tmp"
mv "$out.tmp" "$out"
