#!/bin/bash
# Builds the C library and compiler runtime of the user-space test programs
# (static, big-endian MIPS32 o32, soft-float so every program runs on both
# CPU models) from Debian's source packages: musl (apt-get source musl) and
# the compiler-rt builtins and crt objects of llvm-toolchain-14. Nothing is
# vendored. The result, with the wrapper OUT/bin/mips-cc, is kept: a later
# run returns at once. OUT is a folder of the machine's cache named by
# scripts/cache-key.sh, which several clones may build at once: the first
# builds, the others wait for it.
#   scripts/build-musl.sh OUT
set -euo pipefail
OUT=${1:?usage: build-musl.sh OUT}
mkdir -p "$OUT"; OUT=$(cd "$OUT" && pwd)
STAMP=$OUT/.built-musl-1.2.3-llvm-14-soft
[ -f "$STAMP" ] && [ -x "$OUT/bin/mips-cc" ] && exit 0
exec 9>"$OUT.lock"
flock 9
[ -f "$STAMP" ] && [ -x "$OUT/bin/mips-cc" ] && exit 0
JOBS=${JOBS:-$(nproc)}
FLOAT=${FLOAT:-soft}; case $FLOAT in soft) MF=-msoft-float;; *) MF=;; esac
SRC=$OUT/src B=$OUT/build SYS=$OUT/sysroot RT=$OUT/rt BIN=$OUT/bin
mkdir -p "$SRC" "$B" "$SYS" "$RT" "$BIN"
RES=$(clang -print-resource-dir)
# -fPIC (abicalls, calls through $25) everywhere, as MIPS user space expects: musl's assembly
# (sigsetjmp, pipe) finds its globals through $25, which a plain jal would leave unset.
TCC="clang --target=mips-unknown-none-elf -march=mips32 $MF -fPIC"

# sources, through apt-get source as the kernel's own libraries (scripts/deb-src.sh
# adds the source entries and dpkg-source the first time, as root)
HERE=$(cd "$(dirname "$0")" && pwd)
cd "$SRC"
if ! ls -d musl-1.*/ >/dev/null 2>&1; then
  bash "$HERE/deb-src.sh"
  apt-get source musl >/dev/null
fi
if [ ! -d llvm/compiler-rt ]; then
  mkdir -p llvm && cd llvm
  if ! ls llvm-toolchain-14_*.orig.tar.xz >/dev/null 2>&1; then
    bash "$HERE/deb-src.sh"
    apt-get source --download-only llvm-toolchain-14 >/dev/null
  fi
  tar xJf llvm-toolchain-14_*.orig.tar.xz --strip-components=1 --wildcards \
      '*/compiler-rt/lib/builtins/*' '*/compiler-rt/lib/crt/*'
  cd "$SRC"
fi
MUSL=$(ls -d "$SRC"/musl-1.*/ | head -1) CRT=$SRC/llvm/compiler-rt/lib

# musl, static only (its configure takes "mips" as the architecture; -fuse-ld=lld
# keeps clang from looking for a GNU linker in the link probes)
rm -rf "$B/musl" && mkdir -p "$B/musl" && cd "$B/musl"
"$MUSL/configure" --target=mips --prefix="$SYS" --disable-shared \
  CC="$TCC -fuse-ld=lld" AR=llvm-ar RANLIB=llvm-ranlib >configure.log
make -j"$JOBS" >make.log 2>&1 && make install >install.log

# compiler-rt builtins: musl's libc.a leaves __divdi3, __udivdi3, __fixdfdi, __muldc3
# (and with soft-float every floating-point operation) to the compiler runtime.
rm -rf "$B/crt" && mkdir -p "$B/crt" && cd "$B/crt"
RTCC="$TCC -D__ELF__ -nostdinc -isystem $SYS/include -isystem $RES/include"  # the bare target does not predefine __ELF__
SRCS="$(sed -n '/^set(GENERIC_SOURCES$/,/^)/p' "$CRT/builtins/CMakeLists.txt" | grep '\.c$' | tr -d ' ')"
for f in $SRCS; do
  echo "$RTCC -O2 -fno-builtin -ffreestanding -fvisibility=hidden -std=c11 -D_GNU_SOURCE -c $CRT/builtins/$f -o ${f%.c}.o"
done | xargs -P"$JOBS" -I{} sh -c '{}'
# compiler-rt's __clear_cache traps on a bare target; user space asks the kernel instead
printf '%s\n' '#include <sys/cachectl.h>' \
  'void __clear_cache(void *b, void *e) { cacheflush(b, (char *)e - (char *)b, BCACHE); }' > clear_cache_user.c
$RTCC -O2 -c clear_cache_user.c -o clear_cache_user.o
rm -f "$RT/libbuiltins.a"; llvm-ar rcs "$RT/libbuiltins.a" ./*.o
for x in begin end; do
  $RTCC -O2 -std=c11 -DCRT_HAS_INITFINI_ARRAY -c "$CRT/crt/crt$x.c" -o "$RT/crt$x.o"
done

# the wrapper: compile with musl's headers; link static ET_EXEC with ld.lld itself
# (for a bare target clang would hand the link to a host gcc).
cat > "$BIN/mips-cc" <<EOW
#!/bin/bash
# mips-cc [cc options] [-c|-S|-E] [-o OUT] files...  (static, big-endian o32, $FLOAT-float)
set -e
CC=($TCC -nostdinc -isystem $SYS/include -isystem $RES/include)
for a in "\$@"; do case \$a in -c|-S|-E|-M|-MM) exec "\${CC[@]}" "\$@";; esac; done
out=a.out opts=() objs=() srcs=()
while [ \$# -gt 0 ]; do
  case \$1 in
    -o) out=\$2; shift;;
    -o*) out=\${1#-o};;
    -l*|-L*|-static|-s|-rdynamic|-fuse-ld=*|-Wl,*) ;;   # everything is in libc.a; always static
    -x|-include|-MF|-MT|-MQ) opts+=("\$1" "\$2"); shift;;
    *.c|*.S|*.s) srcs+=("\$1");;
    *.o|*.a) objs+=("\$1");;
    *) opts+=("\$1");;
  esac; shift
done
tmp=\$(mktemp -d); trap 'rm -rf "\$tmp"' EXIT
for f in \${srcs:+"\${srcs[@]}"}; do o=\$tmp/\$(basename "\${f%.*}").\$RANDOM.o; "\${CC[@]}" "\${opts[@]}" -c "\$f" -o "\$o"; objs+=("\$o"); done
ld.lld -m elf32btsmip -static --gc-sections -o "\$out" $SYS/lib/crt1.o $SYS/lib/crti.o $RT/crtbegin.o \\
  \${objs:+"\${objs[@]}"} $SYS/lib/libc.a $RT/libbuiltins.a $RT/crtend.o $SYS/lib/crtn.o
EOW
chmod +x "$BIN/mips-cc"
echo "musl-o32: $BIN/mips-cc ($FLOAT-float)"
touch "$STAMP"
