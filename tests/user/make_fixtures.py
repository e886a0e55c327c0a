#!/usr/bin/env python3
"""Writes the archive's fixtures under ROOT: the scripts exec runs, files no
format accepts, a program without execute permission, a program whose
first loadable segment claims more file bytes than memory, and the members
archive.c checks the unpacking by (a hard-linked pair, a symbolic link, a
directory with an old time stamp). Under CRC_ROOT goes the member packed
as a second archive in the checksummed (070702) format.

Usage: make_fixtures.py ROOT PROGRAM CRC_ROOT   (PROGRAM: a built static o32 ELF)"""
import os
import struct
import sys


def write(path, data, mode):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


# Kept in step with archive.c.
DATED_MTIME = 1234567890


def archive_members(root, crc_root):
    top = f"{root}/fixtures/archive"
    os.makedirs(top, exist_ok=True)
    for name in ("linked1", "linked2", "symlink"):
        if os.path.lexists(f"{top}/{name}"):
            os.unlink(f"{top}/{name}")
    write(f"{top}/linked1", b"one inode, two names\n", 0o644)
    os.link(f"{top}/linked1", f"{top}/linked2")
    os.symlink("linked1", f"{top}/symlink")
    # The stamp is older than the file written into the directory after
    # it: the unpacker must set it once the contents are in.
    write(f"{top}/dated/inside", b"", 0o644)
    os.utime(f"{top}/dated", (DATED_MTIME, DATED_MTIME))

    write(f"{crc_root}/fixtures/archive/crc_member", b"checked by its sum\n", 0o640)
    os.utime(f"{crc_root}/fixtures/archive/crc_member", (DATED_MTIME, DATED_MTIME))


def main():
    root, program, crc_root = sys.argv[1], sys.argv[2], sys.argv[3]
    archive_members(root, crc_root)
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
