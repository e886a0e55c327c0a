#!/usr/bin/env bash
# Prints the key under which a set-up product is kept in the machine's cache
# (VORIX_CACHE_DIR): a hash of the recipe that makes it, the versions of the
# Debian source packages it is made from, as apt knows them, and the
# compiler. A new package version, a changed recipe or another compiler
# gives a new key, so a cached product is never used stale; the same inputs
# give the same key in every clone on the machine.
#
#   scripts/cache-key.sh RECIPE SOURCE-PACKAGE...
#
# Asks apt only (no network) once the source entries exist; scripts/deb-src.sh
# adds them the first time.
set -euo pipefail
recipe=${1:?usage: cache-key.sh RECIPE SOURCE-PACKAGE...}
shift
bash "$(dirname "$0")/deb-src.sh" >&2
{
	sha256sum <"$recipe"
	apt-cache showsrc --only-source "$@" 2>/dev/null |
		awk '/^Package:/ { p = $2 } /^Version:/ { print p, $2 }' | sort -u
	clang --version | head -1
} | sha256sum | cut -c1-16
