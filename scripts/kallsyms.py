#!/usr/bin/env python3
"""Generate the kernel's compressed symbol table as assembly.

    kallsyms.py --empty -o table.S                  a valid table with no symbols
    kallsyms.py --nm llvm-nm IMAGE -o table.S       the table describing IMAGE
    kallsyms.py --nm llvm-nm IMAGE --verify table.S fail unless IMAGE's table is table.S

--cxxfilt names the demangler (llvm-cxxfilt by default).

The image is linked several times: first with an empty table, then with the
table of the previous link. The table's size depends only on the symbol names,
so once it has the right size the layout stops moving, and --verify proves
that the table linked into the final image describes that image.

Which symbols: text symbols (T, t, W) whose address lies in [_stext, _etext]
or [_sinittext, _einittext], plus those four boundary symbols themselves.
Assembler-local names ($-prefixed, .L-prefixed) are skipped, and so are names
that would not fit a 512-byte name buffer.

Names are the plain function names the system's users write: C++ names are
demangled and lose their return type, template arguments, parameter list and
namespaces, so a static "foo(int)" in an anonymous namespace is "foo" in
backtraces, "%pS" and lookups by name (see plain_name). Several functions may
then share a name; each keeps its own entry.

Aliases (several names at one address) are ordered so that the name a reader
wants in a backtrace comes first: fewer leading underscores, then global
before weak before local, then by name. In the name-sorted index, functions
that share a name are ordered global, weak, local, then by address, so a
lookup by name prefers the global one.

Compression: every byte value that occurs in a name (or as a type letter) is
the single-character token of itself; each remaining byte value, in ascending
order, becomes the token for the most frequent adjacent pair of tokens, until
the byte values run out or no pair occurs twice. Ties go to the smallest pair,
so the same input always gives the same output.
"""

import argparse
import re
import subprocess
import sys
from bisect import bisect_right
from collections import Counter
from itertools import accumulate, chain
from operator import itemgetter

KSYM_NAME_LEN = 512
BOUNDARY = ("_stext", "_etext", "_sinittext", "_einittext")
TEXT_TYPES = ("T", "t", "W")
TYPE_RANK = {"T": 0, "W": 1, "t": 2}


ANONYMOUS = "(anonymous namespace)::"
NAME_RE = re.compile(r"~?[A-Za-z_$][A-Za-z_0-9$]*|'lambda'[0-9]*|'unnamed'[0-9]*|\{lambda")
OPERATOR_CHARS = set("+-*/%^&|~!=<>,[]()")
OPERATOR_RE = re.compile(r"operator(?![A-Za-z0-9_$])")
TRAILING_QUALIFIERS = re.compile(r"(\s*(const|volatile|&&|&|noexcept))*$")


def _params_start(text):
    """Index of the "(" that opens the function's own parameter list, or -1."""
    end = TRAILING_QUALIFIERS.search(text).start()
    if end == 0 or text[end - 1] != ")":
        return -1
    depth = 0
    for i in range(end - 1, -1, -1):
        if text[i] == ")":
            depth += 1
        elif text[i] == "(":
            depth -= 1
            if depth == 0:
                return i
    return -1


def _skip_operator(text, i):
    """text[i:] starts with "operator": the index just past its symbol."""
    i += len("operator")
    for sym in ("()", "[]"):
        if text.startswith(sym, i):
            return i + 2
    j = i
    while j < len(text) and text[j] in OPERATOR_CHARS:
        j += 1
    if j > i:
        return j
    # "operator new", "operator delete[]", a conversion "operator unsigned int".
    m = re.compile(r"(?: [A-Za-z_][A-Za-z_0-9]*)+(?:\[\])?").match(text, i)
    return m.end() if m else i


def _scopes(qualified):
    """The leading name of every "::"-separated part of a qualified name, each
    without its template arguments or (for the function a local entity lives
    in) its parameter list."""
    parts = []
    i, n = 0, len(qualified)
    while i < n:
        m = NAME_RE.match(qualified, i)
        if not m:
            return None
        if m.group(0) == "operator":
            j = _skip_operator(qualified, i)
        else:
            j = m.end()
        parts.append(qualified[i:j])
        i = j
        depth = 0
        while i < n:
            c = qualified[i]
            if c in "(<[{":
                depth += 1
            elif c in ")>]}":
                depth -= 1
            elif depth == 0 and qualified.startswith("::", i):
                i += 2
                break
            i += 1
        if depth != 0:
            return None
    return parts


def plain_name(demangled):
    """The name the system's users write for a demangled function name, or
    None when the text is not understood.

    The function's own name, without return type, template arguments,
    parameter list or namespaces. Where that name alone says nothing (a
    constructor, a destructor, an operator, a lambda's body) the scopes it
    lives in stay: "ring::ring", "ring::~ring", "ring::operator()",
    "setup::$_0::__invoke"."""
    suffix = ""
    m = re.search(r" \((\.[^()]*)\)$", demangled)  # a compiler-split part: "foo() (.cold)"
    if m:
        suffix = m.group(1)
        demangled = demangled[:m.start()]
    text = demangled.replace(ANONYMOUS, "")
    for prefix in ("non-virtual thunk to ", "virtual thunk to "):
        if text.startswith(prefix):
            text = text[len(prefix):]
    start = _params_start(text)
    head = text[:start] if start >= 0 else text
    # A template function's return type stands in front, apart by a space
    # outside any brackets; an operator's own spaces do not count.
    depth, i, begin = 0, 0, 0
    while i < len(head):
        c = head[i]
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        elif depth == 0 and OPERATOR_RE.match(head, i) and \
                (i == 0 or not (head[i - 1].isalnum() or head[i - 1] in "_$")):
            i = _skip_operator(head, i)
            continue
        elif depth == 0 and c == " ":
            begin = i + 1
        i += 1
    parts = _scopes(head[begin:])
    if not parts:
        return None
    last = parts[-1]
    special = last.startswith("~") or OPERATOR_RE.match(last) or \
        (len(parts) > 1 and last == parts[-2]) or \
        any(p.startswith(("$", "'", "{")) for p in parts)
    return ("::".join(parts) if special else last) + suffix


def demangle(cxxfilt, names):
    """Plain names for raw symbol names (bytes), in order. A name that is not
    mangled, or whose demangled form is not understood, stays as it is."""
    mangled = sorted({n for n in names if n.startswith(b"_Z")})
    plain = {}
    if mangled:
        try:
            out = subprocess.run([cxxfilt], input=b"\n".join(mangled) + b"\n", check=True,
                                 stdout=subprocess.PIPE).stdout
        except OSError as e:
            raise SystemExit("kallsyms: cannot run the demangler %s: %s" % (cxxfilt, e))
        lines = out.splitlines()
        if len(lines) != len(mangled):
            raise SystemExit("kallsyms: %s gave %d lines for %d names" % (cxxfilt, len(lines), len(mangled)))
        for raw, text in zip(mangled, lines):
            name = plain_name(text.decode("latin-1")) if text != raw else None
            if name:
                plain[raw] = name.encode("latin-1")
    return [plain.get(n, n) for n in names]


def read_symbols(nm, image):
    """(address, type letter, name) of every defined symbol, as llvm-nm reports them."""
    out = subprocess.run([nm, "-n", "--defined-only", image], check=True,
                         stdout=subprocess.PIPE).stdout
    syms = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) != 3:
            continue
        syms.append((int(parts[0], 16), parts[1].decode(), parts[2]))
    return syms


def select_symbols(syms, cxxfilt):
    """The symbols the table holds, in table order: a list of (address, type, plain name)."""
    bounds = {}
    for addr, _type, name in syms:
        if name.decode("latin-1") in BOUNDARY:
            bounds[name.decode("latin-1")] = addr
    missing = [b for b in BOUNDARY if b not in bounds]
    if missing:
        raise SystemExit("kallsyms: image lacks %s" % ", ".join(missing))
    ranges = ((bounds["_stext"], bounds["_etext"]), (bounds["_sinittext"], bounds["_einittext"]))

    text = []
    for addr, typ, name in syms:
        if name.startswith(b"$") or name.startswith(b".L"):
            continue
        boundary = name.decode("latin-1") in BOUNDARY
        if not boundary:
            if typ not in TEXT_TYPES:
                continue
            if not any(lo <= addr <= hi for lo, hi in ranges):
                continue
        text.append((addr, typ, name))

    chosen = []
    for (addr, typ, _raw), name in zip(text, demangle(cxxfilt, [n for _a, _t, n in text])):
        if len(name) >= KSYM_NAME_LEN:
            print("kallsyms: skipping a name of %d bytes: %s..." % (len(name), name[:60].decode("latin-1")),
                  file=sys.stderr)
            continue
        if typ not in TYPE_RANK:
            typ = "T"  # a boundary symbol that the linker left absolute
        chosen.append((addr, typ, name))

    def order(sym):
        addr, typ, name = sym
        underscores = len(name) - len(name.lstrip(b"_"))
        return (addr, underscores, TYPE_RANK[typ], name)

    chosen.sort(key=order)
    return chosen, bounds["_stext"]


def compress(texts):
    """Choose the 256 tokens and encode every text; returns (tokens, encoded)."""
    tokens = [b""] * 256
    used = set()
    for t in texts:
        used.update(t)
    for c in used:
        tokens[c] = bytes([c])
    free = [c for c in range(256) if c not in used]

    # Texts are kept as bytes of token codes, so finding and replacing a pair
    # runs at the speed of bytes.find and bytes.replace; adjacent pairs are
    # counted with Counter over zip, which also runs in C.
    seqs = list(texts)
    tail = itemgetter(slice(1, None))
    counts = Counter(chain.from_iterable(map(zip, seqs, map(tail, seqs))))

    for code in free:
        if not counts:
            break
        best = min(counts.items(), key=lambda kv: (-kv[1], kv[0]))[0]
        if counts[best] < 2:
            break
        tokens[code] = tokens[best[0]] + tokens[best[1]]
        pattern, replacement = bytes(best), bytes([code])
        # Search all texts at once; a hit that straddles two texts is
        # weeded out by the test below.
        starts = [0]
        starts.extend(accumulate(map(len, seqs)))
        joined = b"".join(seqs)
        hits = set()
        for m in re.finditer(re.escape(pattern), joined):
            i = bisect_right(starts, m.start()) - 1
            hits.add(i)
            if m.end() > starts[i + 1]:
                hits.add(i + 1)  # its own match may have been swallowed
        hit = [i for i in sorted(hits) if pattern in seqs[i]]
        old = [seqs[i] for i in hit]
        new = [s.replace(pattern, replacement) for s in old]
        for i, s in zip(hit, new):
            seqs[i] = s
        removed = Counter(chain.from_iterable(map(zip, old, map(tail, old))))
        added = Counter(chain.from_iterable(map(zip, new, map(tail, new))))
        for p, n in removed.items():
            counts[p] -= n
        for p, n in added.items():
            counts[p] += n
        for p in removed:
            if counts[p] <= 0:
                del counts[p]
    return tokens, seqs


def emit_bytes(out, data):
    for i in range(0, len(data), 16):
        out.append("\t.byte " + ",".join("0x%02x" % b for b in data[i:i + 16]))


def generate(selected, base):
    """Assembly text of the table for the selected symbols."""
    n = len(selected)
    texts = [typ.encode() + name for _addr, typ, name in selected]
    tokens, encoded = compress(texts)

    names = bytearray()
    markers = []
    for i, enc in enumerate(encoded):
        if i % 256 == 0:
            markers.append(len(names))
        length = len(enc)
        if length < 0x80:
            names.append(length)
        elif length < 0x4000:
            names += bytes([(length & 0x7f) | 0x80, length >> 7])
        else:
            raise SystemExit("kallsyms: a record of %d bytes is too long" % length)
        names += enc

    token_table = bytearray()
    token_index = []
    for tok in tokens:
        token_index.append(len(token_table))
        token_table += tok + b"\0"
    if len(token_table) > 0xffff:
        raise SystemExit("kallsyms: token table too large")

    offsets = []
    for addr, _typ, name in selected:
        off = addr - base
        if not 0 <= off <= 0xffffffff:
            raise SystemExit("kallsyms: %s lies below the base" % name.decode("latin-1"))
        offsets.append(off)

    by_name = sorted(range(n), key=lambda i: (selected[i][2], TYPE_RANK[selected[i][1]], i))

    out = ["/* Generated by scripts/kallsyms.py: the image's symbol table. */",
           "\t.section .kallsyms, \"a\""]

    def label(name, align):
        out.append("")
        out.append("\t.balign %d" % align)
        out.append("\t.globl %s" % name)
        out.append("\t.type %s, @object" % name)
        out.append("%s:" % name)

    def end(name):
        out.append("\t.size %s, . - %s" % (name, name))

    label("kallsyms_num_syms", 4)
    out.append("\t.long %d" % n)
    end("kallsyms_num_syms")
    label("kallsyms_relative_base", 4)
    out.append("\t.long 0x%08x" % base)
    end("kallsyms_relative_base")
    label("kallsyms_offsets", 4)
    for i in range(0, n, 8):
        out.append("\t.long " + ",".join("0x%08x" % o for o in offsets[i:i + 8]))
    end("kallsyms_offsets")
    label("kallsyms_markers", 4)
    for i in range(0, len(markers), 8):
        out.append("\t.long " + ",".join("%d" % m for m in markers[i:i + 8]))
    end("kallsyms_markers")
    label("kallsyms_token_index", 2)
    for i in range(0, 256, 16):
        out.append("\t.short " + ",".join("%d" % x for x in token_index[i:i + 16]))
    end("kallsyms_token_index")
    label("kallsyms_seqs_of_names", 1)
    seqs = bytearray()
    for i in by_name:
        seqs += i.to_bytes(3, "big")
    emit_bytes(out, seqs)
    end("kallsyms_seqs_of_names")
    label("kallsyms_token_table", 1)
    emit_bytes(out, token_table)
    end("kallsyms_token_table")
    label("kallsyms_names", 1)
    emit_bytes(out, names)
    end("kallsyms_names")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description="Generate the kernel symbol table.")
    ap.add_argument("image", nargs="?", help="linked kernel image (ELF)")
    ap.add_argument("--nm", default="llvm-nm", help="the nm to read the image with")
    ap.add_argument("--cxxfilt", default="llvm-cxxfilt", help="the demangler for C++ names")
    ap.add_argument("--empty", action="store_true", help="write a table with no symbols")
    ap.add_argument("-o", "--output", help="assembly file to write")
    ap.add_argument("--verify", metavar="TABLE",
                    help="fail unless the image's table equals this generated file")
    args = ap.parse_args()

    if args.empty:
        text = generate([], 0)
    else:
        if not args.image:
            ap.error("an image is needed unless --empty is given")
        selected, base = select_symbols(read_symbols(args.nm, args.image), args.cxxfilt)
        text = generate(selected, base)

    if args.verify:
        with open(args.verify) as f:
            linked = f.read()
        if linked != text:
            print("kallsyms: the symbol table linked into %s does not describe it "
                  "(the layout moved between links)" % args.image, file=sys.stderr)
            return 1
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    elif not args.verify:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
