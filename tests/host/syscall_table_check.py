#!/usr/bin/env python3
"""Checks the o32 system-call table of linked kernel images.

    syscall_table_check.py IMAGE...

Every slot of sys_call_table must hold the address of a function: the
indirect call (number 4000) jumps through the slot of the number in a0
without testing it, so a 0 there (a handler referenced but never linked)
would let any program make the kernel jump to address 0. Slot i serves
number 4000 + i; the table has 453 slots.
"""
import argparse
import struct
import sys

TABLE = "sys_call_table"
BASE = 4000
SLOTS = 453
STT_FUNC = 2


class Elf:
    """Just enough of a 32-bit big-endian ELF file: symbols and the bytes
    of its loaded sections by address."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = d = f.read()
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 2:
            raise SystemExit("%s: not a 32-bit big-endian ELF file" % path)
        shoff, = struct.unpack_from(">I", d, 0x20)
        shentsize, shnum = struct.unpack_from(">HH", d, 0x2e)
        self.sections = [struct.unpack_from(">10I", d, shoff + i * shentsize) for i in range(shnum)]
        self.symbols = {}
        self.functions = {}
        for _name, typ, _flags, _addr, off, size, link, _info, _align, entsize in self.sections:
            if typ != 2:  # SHT_SYMTAB
                continue
            stroff = self.sections[link][4]
            for j in range(size // entsize):
                st_name, value, st_size, info, _other, shndx = \
                    struct.unpack_from(">IIIBBH", d, off + j * entsize)
                end = d.index(b"\0", stroff + st_name)
                name = d[stroff + st_name:end].decode("latin-1")
                if shndx == 0:
                    continue
                self.symbols.setdefault(name, (value, st_size))
                if info & 0xf == STT_FUNC:
                    self.functions.setdefault(value, name)

    def read(self, addr, size):
        for _name, typ, _flags, saddr, off, ssize, *_ in self.sections:
            if typ == 1 and saddr <= addr and addr + size <= saddr + ssize:  # SHT_PROGBITS
                return self.data[off + addr - saddr:off + addr - saddr + size]
        raise SystemExit("address 0x%x is not in the image's data" % addr)


def problems(path):
    elf = Elf(path)
    if TABLE not in elf.symbols:
        return ["the image has no %s" % TABLE]
    addr, size = elf.symbols[TABLE]
    if size != SLOTS * 4:
        return ["%s is %d bytes, not %d slots of 4" % (TABLE, size, SLOTS)]
    found = []
    for i, word in enumerate(struct.unpack(">%dI" % SLOTS, elf.read(addr, size))):
        if word == 0:
            found.append("slot %d (number %d) is 0" % (i, BASE + i))
        elif word not in elf.functions:
            found.append("slot %d (number %d) holds 0x%08x, which starts no function" % (i, BASE + i, word))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("images", nargs="+")
    args = ap.parse_args()
    failed = 0
    for path in args.images:
        found = problems(path)
        if found:
            failed += 1
            print("not ok - %s" % path)
            for p in found:
                print("  # %s" % p)
        else:
            print("ok - %s: all %d slots hold a function" % (path, SLOTS))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
