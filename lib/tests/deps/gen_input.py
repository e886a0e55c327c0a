#!/usr/bin/env python3
"""Write the deterministic input the library tests compress and decode.

Text that compresses well, then bytes from a fixed-seed xorshift generator
that do not, then text again; about 72 KiB. The generator is written out
rather than taken from a library so the bytes never change between hosts.
"""
import sys

SEED = 0x2545F491


def xorshift32(state):
    while True:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        yield state


def main():
    words = [b"vorix", b"kernel", b"mips", b"malta", b"inflate", b"zstd", b"lz4",
             b"lzma", b"xxhash", b"fdt", b"page", b"slab", b"block", b"frame"]
    rng = xorshift32(SEED)
    text = bytearray()
    line = 0
    while len(text) < 40 * 1024:
        n = 4 + next(rng) % 9
        text += b"%05d " % line + b" ".join(words[next(rng) % len(words)] for _ in range(n)) + b"\n"
        line += 1
    noise = bytearray()
    while len(noise) < 16 * 1024:
        noise += next(rng).to_bytes(4, "big")
    # Branch-like opcodes among the noise give the BCJ filters work to do.
    for i in range(0, len(noise), 61):
        noise[i] = 0xE8
    data = bytes(text) + bytes(noise) + bytes(text[: 16 * 1024])
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
