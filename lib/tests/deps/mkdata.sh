#!/usr/bin/env bash
# Make the library tests' data with the host's own tools:
#   mkdata.sh <source dir> <output dir>
# Compressed forms of one deterministic input, a device tree blob, the
# input's xxHash values, and an assembly file that places them all in the
# test image with their sizes.
set -euo pipefail
srcdir=$1
out=$2
mkdir -p "$out"
cd "$out"

python3 "$srcdir/gen_input.py" input.bin
gzip -9n -c input.bin >input.gz
zstd -q -19 -f -o input.zst input.bin
lz4 -q -9 -f input.bin input.lz4
# A modest dictionary keeps the decoder's memory small.
xz -z -c -T1 --format=xz --check=crc64 --lzma2=preset=6,dict=1MiB input.bin >input.xz
xz -z -c -T1 --format=xz --check=crc32 --lzma2=preset=6,dict=1MiB input.bin >input-crc32.xz
for f in x86 powerpc ia64 arm armthumb arm64 sparc; do
	xz -z -c -T1 --format=xz --$f --lzma2=preset=6,dict=1MiB input.bin >input-$f.xz
done
dtc -q -I dts -O dtb -o tree.dtb "$srcdir/tree.dts"

xxh32=$(xxhsum -H0 input.bin | awk '{ print $1 }')
xxh64=$(xxhsum -H1 input.bin | awk '{ print $1 }')
# A short message, to check hashing below one block too.
printf 'vorix' >short.bin
sxxh32=$(xxhsum -H0 short.bin | awk '{ print $1 }')
sxxh64=$(xxhsum -H1 short.bin | awk '{ print $1 }')

cat >deps_testdata.h.tmp <<EOT
/* Made by mkdata.sh from the host's tools; do not edit. */
#pragma once
#include <vorix/types.h>

#define DEPS_BLOB(name) extern "C" const u8 name[]; extern "C" const u32 name##_len
DEPS_BLOB(deps_input);
DEPS_BLOB(deps_input_gz);
DEPS_BLOB(deps_input_zst);
DEPS_BLOB(deps_input_lz4);
DEPS_BLOB(deps_input_xz);
DEPS_BLOB(deps_input_crc32_xz);
DEPS_BLOB(deps_input_x86_xz);
DEPS_BLOB(deps_input_powerpc_xz);
DEPS_BLOB(deps_input_ia64_xz);
DEPS_BLOB(deps_input_arm_xz);
DEPS_BLOB(deps_input_armthumb_xz);
DEPS_BLOB(deps_input_arm64_xz);
DEPS_BLOB(deps_input_sparc_xz);
DEPS_BLOB(deps_tree_dtb);
#undef DEPS_BLOB

#define DEPS_INPUT_XXH32 0x${xxh32}u
#define DEPS_INPUT_XXH64 0x${xxh64}ull
#define DEPS_SHORT "vorix"
#define DEPS_SHORT_XXH32 0x${sxxh32}u
#define DEPS_SHORT_XXH64 0x${sxxh64}ull
EOT

blob() {
	cat <<EOT
	.globl	$1
	.globl	$1_len
	.balign	8
$1:
	.incbin	"$out/$2"
$1_end:
	.balign	4
$1_len:
	.word	$1_end - $1
EOT
}
{
	echo '/* Made by mkdata.sh; do not edit. */'
	echo '	.section .rodata.deps_testdata, "a"'
	blob deps_input input.bin
	blob deps_input_gz input.gz
	blob deps_input_zst input.zst
	blob deps_input_lz4 input.lz4
	blob deps_input_xz input.xz
	blob deps_input_crc32_xz input-crc32.xz
	for f in x86 powerpc ia64 arm armthumb arm64 sparc; do
		blob deps_input_${f}_xz input-$f.xz
	done
	blob deps_tree_dtb tree.dtb
} >deps_testdata.S.tmp
mv deps_testdata.h.tmp deps_testdata.h
mv deps_testdata.S.tmp deps_testdata.S
