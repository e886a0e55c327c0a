#!/usr/bin/env python3
"""Decode the symbol table embedded in linked kernel images and compare it
with what llvm-nm reports for the same images.

    kallsyms_check.py [--nm llvm-nm] [--cxxfilt llvm-cxxfilt] IMAGE...

The decoder here is written from the table's format alone and does not share
code with the generator, so a fault in either one shows up as a difference.
The table holds plain names: what llvm-cxxfilt makes of each C++ name, cut
down by the generator's naming rule (plain_name, whose cases
kallsyms_names_test.py checks); no mangled name may be left.
"""

import argparse
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from kallsyms import plain_name  # noqa: E402

BOUNDARY = {b"_stext", b"_etext", b"_sinittext", b"_einittext"}
TABLE = ("kallsyms_num_syms", "kallsyms_relative_base", "kallsyms_offsets", "kallsyms_markers",
         "kallsyms_token_index", "kallsyms_token_table", "kallsyms_names", "kallsyms_seqs_of_names")


class Elf:
    """Just enough of a 32-bit big-endian ELF file: symbols and bytes by address."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 2:
            raise SystemExit("%s: not a 32-bit big-endian ELF file" % path)
        shoff, = struct.unpack_from(">I", d, 0x20)
        shentsize, shnum = struct.unpack_from(">HH", d, 0x2e)
        self.sections = []
        for i in range(shnum):
            name, typ, flags, addr, off, size, link, info, align, entsize = \
                struct.unpack_from(">10I", d, shoff + i * shentsize)
            self.sections.append((typ, addr, off, size, link, entsize))
        self.symbols = {}
        for typ, _addr, off, size, link, entsize in self.sections:
            if typ != 2:  # SHT_SYMTAB
                continue
            stroff = self.sections[link][2]
            for j in range(size // entsize):
                st_name, st_value, st_size, _info, _other, _shndx = \
                    struct.unpack_from(">IIIBBH", d, off + j * entsize)
                end = d.index(b"\0", stroff + st_name)
                self.symbols.setdefault(d[stroff + st_name:end].decode("latin-1"), (st_value, st_size))

    def read(self, addr, size):
        for typ, saddr, off, ssize, _link, _entsize in self.sections:
            if typ == 1 and saddr <= addr and addr + size <= saddr + ssize:  # SHT_PROGBITS
                return self.data[off + addr - saddr: off + addr - saddr + size]
        raise SystemExit("address 0x%x is not in the image's data" % addr)


def decode(elf):
    """The table as (relative_base, [(type, name, address)...], problems)."""
    problems = []
    sym = {}
    for name in TABLE:
        if name not in elf.symbols:
            raise SystemExit("the image has no %s" % name)
        sym[name] = elf.symbols[name]

    def blob(name):
        addr, size = sym[name]
        return elf.read(addr, size)

    n, = struct.unpack(">I", blob("kallsyms_num_syms"))
    base, = struct.unpack(">I", blob("kallsyms_relative_base"))
    offsets = struct.unpack(">%dI" % n, blob("kallsyms_offsets"))
    markers_blob = blob("kallsyms_markers")
    markers = struct.unpack(">%dI" % (len(markers_blob) // 4), markers_blob)
    index = struct.unpack(">256H", blob("kallsyms_token_index"))
    token_table = blob("kallsyms_token_table")
    names = blob("kallsyms_names")
    seqs_blob = blob("kallsyms_seqs_of_names")

    if len(markers) != (n + 255) // 256:
        problems.append("%d markers for %d symbols" % (len(markers), n))
    if len(seqs_blob) != 3 * n:
        problems.append("kallsyms_seqs_of_names holds %d bytes for %d symbols" % (len(seqs_blob), n))

    tokens = []
    for c in range(256):
        end = token_table.index(b"\0", index[c])
        tokens.append(token_table[index[c]:end])

    syms = []
    pos = 0
    for i in range(n):
        if i % 256 == 0 and i // 256 < len(markers) and markers[i // 256] != pos:
            problems.append("marker %d is %d, record %d starts at %d" % (i // 256, markers[i // 256], i, pos))
        length = names[pos]
        pos += 1
        if length & 0x80:
            length = (length & 0x7f) | (names[pos] << 7)
            pos += 1
        text = b"".join(tokens[b] for b in names[pos:pos + length])
        pos += length
        if not text:
            problems.append("record %d expands to nothing" % i)
            continue
        syms.append((chr(text[0]), text[1:], (base + offsets[i]) & 0xffffffff))
    if pos != len(names):
        problems.append("the records take %d bytes, kallsyms_names has %d" % (pos, len(names)))

    for i in range(1, n):
        if offsets[i] < offsets[i - 1]:
            problems.append("offsets out of order at %d" % i)
            break

    used = set()
    for _t, name, _a in syms:
        used.update(name)
    for c in used:
        if tokens[c] != bytes([c]):
            problems.append("byte 0x%02x occurs in a name but its token is %r" % (c, tokens[c]))

    seqs = [int.from_bytes(seqs_blob[3 * i:3 * i + 3], "big") for i in range(len(seqs_blob) // 3)]
    if sorted(seqs) != list(range(n)):
        problems.append("kallsyms_seqs_of_names is not a permutation of the symbols")
    elif [syms[i][1] for i in seqs] != sorted(s[1] for s in syms):
        problems.append("kallsyms_seqs_of_names is not in name order")
    return base, syms, problems


def plain_names(cxxfilt, names):
    """Each raw name's plain form; the names go to the demangler as arguments."""
    if not names:
        return []
    texts = subprocess.run([cxxfilt] + [n.decode("latin-1") for n in names], check=True,
                           stdout=subprocess.PIPE).stdout.decode("latin-1").splitlines()
    if len(texts) != len(names):
        raise SystemExit("%s gave %d lines for %d names" % (cxxfilt, len(texts), len(names)))
    out = []
    for name, text in zip(names, texts):
        plain = plain_name(text) if text != name.decode("latin-1") else None
        out.append(plain.encode("latin-1") if plain else name)
    return out


def expected(nm, cxxfilt, path):
    """What the table must hold, from llvm-nm: text symbols of the two text ranges."""
    out = subprocess.run([nm, "-n", "--defined-only", path], check=True, stdout=subprocess.PIPE).stdout
    rows = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            rows.append((int(parts[0], 16), parts[1].decode(), parts[2]))
    at = {name: addr for addr, _t, name in rows}
    ranges = ((at[b"_stext"], at[b"_etext"]), (at[b"_sinittext"], at[b"_einittext"]))
    text = []
    for addr, typ, name in rows:
        if name.startswith((b"$", b".L")):
            continue
        if name in BOUNDARY or (typ in ("T", "t", "W") and any(lo <= addr <= hi for lo, hi in ranges)):
            text.append((typ if typ in ("T", "t", "W") else "T", name, addr))
    mangled = [name for _t, name, _a in text if name.startswith(b"_Z")]
    plain = dict(zip(mangled, plain_names(cxxfilt, mangled)))
    want = []
    for typ, name, addr in text:
        name = plain.get(name, name)
        if len(name) < 512:
            want.append((typ, name, addr))
    return at[b"_stext"], want


def check(nm, cxxfilt, path):
    stext, want = expected(nm, cxxfilt, path)
    base, got, problems = decode(Elf(path))
    left = [name for _t, name, _a in got if name.startswith(b"_Z")]
    if left:
        problems.append("%d mangled names in the table, such as %s" % (len(left), left[0]))
    if base != stext:
        problems.append("relative base 0x%08x, _stext is 0x%08x" % (base, stext))
    if sorted(got) != sorted(want):
        missing = sorted(set(want) - set(got))[:5]
        extra = sorted(set(got) - set(want))[:5]
        problems.append("%d symbols in the table, %d from llvm-nm; missing %s; unexpected %s"
                        % (len(got), len(want), missing, extra))
    return len(got), problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nm", default="llvm-nm")
    ap.add_argument("--cxxfilt", default="llvm-cxxfilt")
    ap.add_argument("images", nargs="+")
    args = ap.parse_args()
    passed = failed = 0
    for path in args.images:
        count, problems = check(args.nm, args.cxxfilt, path)
        if problems:
            failed += 1
            print("not ok - %s" % path)
            for p in problems:
                print("  # %s" % p)
        else:
            passed += 1
            print("ok - %s: %d symbols match llvm-nm and llvm-cxxfilt" % (path, count))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
