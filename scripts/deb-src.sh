#!/usr/bin/env bash
# Makes `apt-get source` work: source entries for the machine's own binary
# apt sources, and dpkg-dev (dpkg-source, which checks and unpacks a source
# package and applies Debian's patches). Does nothing, and touches no
# network, when both are in place.
#
#   scripts/deb-src.sh
#
# Run as root on Debian 12. The entries mirror the machine's binary entries,
# so the repository never names a host of its own.
set -euo pipefail

die() { echo "deb-src: error: $*" >&2; exit 1; }
note() { echo "deb-src: $*" >&2; }

d=/etc/apt/sources.list.d
out822=$d/vorix-deb-src.sources outlist=$d/vorix-deb-src.list

# The entries this machine's binary sources call for, one file per format.
want822=$(mktemp) wantlist=$(mktemp)
trap 'rm -f "$want822" "$wantlist"' EXIT
for f in "$d"/*.sources; do
	[ -e "$f" ] || continue
	[ "$f" = "$out822" ] && continue
	case $(basename "$f") in *disabled*) continue ;; esac
	# Keep the stanzas whose Types include deb; write them as deb-src.
	awk '
		function flush() {
			if (n && keep) { for (i = 1; i <= n; i++) print buf[i]; print "" }
			n = 0; keep = 0
		}
		/^[ \t]*$/ { flush(); next }
		/^Types:/ {
			for (i = 2; i <= NF; i++) if ($i == "deb") keep = 1
			buf[++n] = "Types: deb-src"; next
		}
		{ buf[++n] = $0 }
		END { flush() }
	' "$f" >>"$want822"
done
if [ -f /etc/apt/sources.list ]; then
	sed -n 's/^[ \t]*deb[ \t]\+/deb-src /p' /etc/apt/sources.list >"$wantlist"
fi

stale=()
[ -s "$want822" ] && ! cmp -s "$want822" "$out822" 2>/dev/null && stale+=("$out822")
[ -s "$wantlist" ] && ! cmp -s "$wantlist" "$outlist" 2>/dev/null && stale+=("$outlist")
if ((${#stale[@]} == 0)) && command -v dpkg-source >/dev/null; then
	exit 0
fi
[ "$(id -u)" -eq 0 ] || die "must run as root to add ${stale[*]:-dpkg-dev}"

for f in ${stale[@]+"${stale[@]}"}; do
	note "writing $f"
	if [ "$f" = "$out822" ]; then cp "$want822" "$f"; else cp "$wantlist" "$f"; fi
	chmod 644 "$f"
done
note "apt-get update"
apt-get update -qq || die "apt-get update failed"
if ! command -v dpkg-source >/dev/null; then
	note "installing dpkg-dev"
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev >/dev/null
fi
