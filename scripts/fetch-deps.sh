#!/usr/bin/env bash
# Fetch the kernel's library dependencies from Debian source packages.
#
#   scripts/fetch-deps.sh <cache-dir>
#
# Each source package is downloaded with `apt-get source --download-only` and
# unpacked with `dpkg-source -x`, which checks every file against the
# checksums in the .dsc and applies Debian's patches. The unpacked trees land
# in <cache-dir>/src/<name>; a stamp makes a later run with everything in
# place return at once, without touching the network. <cache-dir> is a folder
# of the machine's cache named by scripts/cache-key.sh; clones that configure
# at once take turns.
#
# Run as root on Debian 12: it may add a deb-src entry derived from the
# machine's own apt sources and install dpkg-dev.
set -euo pipefail

die() { echo "fetch-deps: error: $*" >&2; exit 1; }
note() { echo "fetch-deps: $*" >&2; }

[ $# -eq 1 ] || die "usage: $0 <cache-dir>"
mkdir -p "$1"
cache=$(cd "$1" && pwd)
src=$cache/src
dl=$cache/dl

# Source packages, each unpacked into src/<name>. libfdt is looked after
# apart: its own package may be missing from the mirror.
packages=(zlib libzstd lz4 xz-utils xxhash)
stamp=$cache/.fetched-v1

have_all() {
	[ -f "$stamp" ] || return 1
	local p
	for p in "${packages[@]}"; do
		[ -d "$src/$p" ] || return 1
	done
	[ -f "$src/libfdt.from" ] && [ -d "$src/$(cat "$src/libfdt.from")" ]
}

if have_all; then
	exit 0
fi
exec 9>"$cache.lock"
flock 9
if have_all; then
	exit 0
fi

[ "$(id -u)" -eq 0 ] || die "must run as root (apt-get source, deb-src set-up)"

# --- deb-src entries and dpkg-source ----------------------------------------
bash "$(dirname "$0")/deb-src.sh" || die "cannot set up apt-get source"

# --- download and unpack ---------------------------------------------------
# Versions of a source package known to apt, newest first.
versions_of() {
	local list=() v i j
	while read -r v; do
		list+=("$v")
	done < <(apt-cache showsrc "$1" 2>/dev/null |
		awk -v p="$1" '/^Package:/ { cur = $2 } /^Version:/ && cur == p { print $2 }' | sort -u)
	# Insertion sort with dpkg's own ordering (epochs, ~, +debNuM).
	for ((i = 1; i < ${#list[@]}; i++)); do
		v=${list[i]}
		j=$((i - 1))
		while ((j >= 0)) && dpkg --compare-versions "${list[j]}" lt "$v"; do
			list[j + 1]=${list[j]}
			j=$((j - 1))
		done
		list[j + 1]=$v
	done
	((${#list[@]})) && printf '%s\n' "${list[@]}"
	return 0
}

# fetch <source-package>: unpack into src/<source-package>; fails (returns 1)
# when no listed version can be downloaded and verified.
fetch() {
	local pkg=$1 v dsc
	if [ -d "$src/$pkg" ]; then
		return 0
	fi
	local versions
	versions=$(versions_of "$pkg")
	[ -n "$versions" ] || { note "$pkg: no source versions known to apt"; return 1; }
	mkdir -p "$dl" "$src"
	for v in $versions; do
		note "$pkg: trying $v"
		if (cd "$dl" && apt-get source -qq --download-only "$pkg=$v") >"$dl/$pkg.log" 2>&1; then
			dsc=$dl/${pkg}_${v#*:}.dsc
			[ -f "$dsc" ] || { note "$pkg $v: no $dsc after download"; continue; }
			rm -rf "$src/$pkg.tmp"
			if dpkg-source --no-copy -x "$dsc" "$src/$pkg.tmp" >>"$dl/$pkg.log" 2>&1; then
				mv "$src/$pkg.tmp" "$src/$pkg"
				echo "$v" >"$src/$pkg.version"
				note "$pkg: unpacked $v"
				return 0
			fi
			note "$pkg $v: dpkg-source -x failed (checksums?), see $dl/$pkg.log"
			rm -rf "$src/$pkg.tmp"
		else
			note "$pkg $v: download failed"
		fi
	done
	return 1
}

failed=()
for p in "${packages[@]}"; do
	fetch "$p" || failed+=("$p")
done

# libfdt: from the device-tree compiler's package, or else from a package
# that carries the same library unmodified.
if ! { [ -f "$src/libfdt.from" ] && [ -d "$src/$(cat "$src/libfdt.from")" ]; }; then
	if fetch device-tree-compiler; then
		echo device-tree-compiler >"$src/libfdt.from"
	elif note "libfdt: device-tree-compiler unavailable, using arm-trusted-firmware's copy" &&
		fetch arm-trusted-firmware; then
		echo arm-trusted-firmware >"$src/libfdt.from"
	else
		failed+=(libfdt)
	fi
fi

if [ ${#failed[@]} -gt 0 ]; then
	die "could not fetch: ${failed[*]} (see logs in $dl)"
fi
touch "$stamp"
note "all dependencies in $src (libfdt from $(cat "$src/libfdt.from"))"
