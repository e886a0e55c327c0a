#!/usr/bin/env python3
"""Writes the archive's fixtures under ROOT: the scripts exec runs, files no
format accepts, a program without execute permission and a program whose
first loadable segment claims more file bytes than memory.

Usage: make_fixtures.py ROOT PROGRAM   (PROGRAM: a built static o32 ELF)"""
import os
import struct
import sys


def write(path, data, mode):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def main():
    root, program = sys.argv[1], sys.argv[2]
    with open(program, "rb") as f:
        elf = bytearray(f.read())

    write(f"{root}/scripts/shebang", b"#!/bin/exec child\n", 0o755)
    # chain1 names the program; chainN names chain(N-1): N format searches
    # end at the program after N + 1.
    write(f"{root}/scripts/chain1", b"#!/bin/exec\n", 0o755)
    for n in range(2, 7):
        write(f"{root}/scripts/chain{n}", f"#!/scripts/chain{n - 1}\n".encode(), 0o755)

    # The forms of the "#!" line; exec.c lists what each gives.
    write(f"{root}/scripts/plain", b"#!/bin/exec\n", 0o755)
    write(f"{root}/scripts/blanks", b"#! /bin/exec -x -e \n", 0o755)
    write(f"{root}/scripts/tab", b"#!/bin/exec\t\n", 0o755)
    write(f"{root}/scripts/nonl", b"#!/bin/exec", 0o755)
    write(f"{root}/scripts/nul", b"#!/bin/exec\0 -v\n", 0o755)
    write(f"{root}/scripts/cut", b"#!/bin/exec " + b"b" * 244, 0o755)
    write(f"{root}/scripts/long", (b"#!/bin/exec" + b"a" * 256)[:256], 0o755)
    write(f"{root}/scripts/blank", b"#!" + b" " * 254, 0o755)

    write(f"{root}/fixtures/text", b"just some text\n", 0o755)
    write(f"{root}/fixtures/binary", bytes(range(1, 64)), 0o755)
    write(f"{root}/fixtures/noexec", bytes(elf), 0o644)

    # ELF32 big-endian: e_phoff at 28, e_phentsize/e_phnum at 42/44; in a
    # program header p_type at 0, p_filesz at 16, p_memsz at 20.
    phoff = struct.unpack_from(">I", elf, 28)[0]
    phentsize, phnum = struct.unpack_from(">HH", elf, 42)
    for i in range(phnum):
        off = phoff + i * phentsize
        if struct.unpack_from(">I", elf, off)[0] == 1:
            memsz = struct.unpack_from(">I", elf, off + 20)[0]
            struct.pack_into(">I", elf, off + 16, memsz + 4096)
            break
    write(f"{root}/fixtures/filesz", bytes(elf), 0o755)


if __name__ == "__main__":
    main()
