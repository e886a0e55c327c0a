#!/bin/sh
# Packs the staged root ROOT into the newc archive OUT with the host's cpio,
# in a fixed order and owned by root, so the archive repeats byte for byte.
# The files under CRC_ROOT, if given, follow as a second archive in the
# checksummed newc format (070702); their directories come from ROOT.
#   pack_archive.sh ROOT OUT [CRC_ROOT]
set -eu
root=$1 out=$2 crc_root=${3:-}
mkdir -p "$(dirname "$out")"
cd "$root"
find . -mindepth 1 | LC_ALL=C sort | cpio --quiet -o -H newc --owner=0:0 > "$out.tmp"
if [ -n "$crc_root" ]; then
  (cd "$crc_root" && find . -type f | LC_ALL=C sort | cpio --quiet -o -H crc --owner=0:0) >> "$out.tmp"
fi
mv "$out.tmp" "$out"
