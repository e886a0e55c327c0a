#!/usr/bin/env python3
"""Fails when a file keeps a private copy of a routine the kernel provides.

A function of internal linkage (in an anonymous namespace, or static) with
the name of a routine defined elsewhere hides that routine from every call
in its file: a private no-op flush_icache_range once silently disabled the
instruction-cache flush of every exception vector. Provided routines are
the external symbols of the kernel's own objects (llvm-nm; functions and
the pointers of operation tables alike) and the functions and function-like
macros the kernel's shared headers declare at file scope.

Private definitions are found in the sources: file-scope function
definitions inside `namespace {` or marked static. Functions a header
defines for its includers are not private copies and are left alone.
"""
import argparse
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".cpp", ".h")
SKIP_DIRS = {"build", "third_party", ".git"}
HEADER_DIRS = ("include", os.path.join("arch", "mips", "include"))

QUALIFIERS = r"(?:(?:static|inline|constexpr|consteval|__always_inline|__noinline|__init|__cold|" \
             r"__maybe_unused|__used|\[\[nodiscard\]\]|\[\[maybe_unused\]\]|extern\s+\"C\"|EXTERN_C)\s+)*"
# "type name(" at the start of a line: a definition or a declaration.
FUNCTION = re.compile(r"^" + QUALIFIERS + r"(?:template\s*<[^>]*>\s*)?" + QUALIFIERS +
                      r"(?:[\w:<>,]+[\s\*&]+)+\**(\w+)\s*\((?!\s*\")")
MACRO = re.compile(r"^#\s*define\s+(\w+)\(")
NOT_NAMES = {"if", "for", "while", "switch", "return", "sizeof", "decltype", "alignof", "static_assert"}


def source_files(top):
    for root, dirs, files in os.walk(top):
        # Extra build trees ("build-*", ignored by git) hold copies of the
        # dependencies' sources, not the kernel's.
        dirs[:] = sorted(d for d in dirs
                         if d not in SKIP_DIRS and not d.startswith(".") and not d.startswith("build-"))
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                yield os.path.join(root, f)


def scopes(lines):
    """Yields (index, line, scope) for lines at the top level of a namespace
    or of the file, with scope "anon", "named" or "file"; definitions start
    in column 0 in these sources, which is all this reads."""
    stack = []  # the open namespaces and extern "C" blocks
    depth = 0   # every open brace
    for i, line in enumerate(lines):
        code = re.sub(r"//.*|/\*.*?\*/|\"(?:\\.|[^\"\\])*\"|'(?:\\.|[^'\\])*'", "", line)
        if depth == len(stack):
            if re.match(r"^namespace\s*\{", line):
                stack.append("anon")
            elif re.match(r"^namespace\s+[\w:]+\s*\{", line):
                stack.append("named")
            elif re.match(r'^(extern\s+"C"|EXTERN_C)\s*\{', line):
                stack.append("file")
            else:
                scope = next((k for k in reversed(stack) if k != "file"), "file")
                yield i, line, scope
        depth = max(depth + code.count("{") - code.count("}"), 0)
        while len(stack) > depth:
            stack.pop()


def is_definition(lines, i):
    """A '{' comes before any ';' from the name on."""
    text = "\n".join(lines[i:i + 8])
    brace, semi = text.find("{"), text.find(";")
    return brace >= 0 and (semi < 0 or brace < semi)


def private_definitions(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    for i, line, scope in scopes(lines):
        m = FUNCTION.match(line)
        if not m or m.group(1) in NOT_NAMES:
            continue
        private = scope == "anon" or (scope == "file" and re.match(r"^(?:\w+\s+)*static\b", line))
        if private and is_definition(lines, i):
            yield i + 1, m.group(1)


def header_routines(top):
    """Names of functions and function-like macros the shared headers offer
    at file scope, with where each is."""
    names = {}
    for d in HEADER_DIRS:
        for path in source_files(os.path.join(top, d)):
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
            rel = os.path.relpath(path, top)
            for i, line, scope in scopes(lines):
                m = MACRO.match(line) or (scope == "file" and FUNCTION.match(line))
                if m and m.group(1) not in NOT_NAMES:
                    names.setdefault(m.group(1), f"{rel}:{i + 1}")
    return names


def object_routines(nm, objects):
    """Names of external symbols of the kernel's objects, with the sources
    they came from."""
    names = {}
    for k in range(0, len(objects), 200):
        chunk = objects[k:k + 200]
        out = subprocess.run([nm, "--defined-only", "--extern-only", "--demangle", *chunk],
                             check=True, capture_output=True, text=True).stdout
        src = None
        for line in out.splitlines():
            if line.endswith(":") and line[:-1] in chunk:
                src = re.sub(r"\.(obj|o)$", "", line[:-1].split(".dir" + os.sep, 1)[-1])
                continue
            parts = line.split(" ", 2)
            if len(parts) != 3 or src is None:
                continue
            name = parts[2].split("(", 1)[0]
            if "::" not in name:
                names.setdefault(name, set()).add(os.path.normpath(src))
    return names


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--nm", default="llvm-nm")
    ap.add_argument("--source", required=True, help="top of the source tree")
    ap.add_argument("--objects", required=True, metavar="LIST",
                    help="file naming the kernel's object files, one a line")
    args = ap.parse_args()

    with open(args.objects) as f:
        objects = [line.strip() for line in f if line.strip()]
    if not objects:
        print(f"{args.objects} names no object files", file=sys.stderr)
        return 1
    exported = object_routines(args.nm, objects)
    declared = header_routines(args.source)

    found = []
    for path in source_files(args.source):
        rel = os.path.relpath(path, args.source)
        if rel.startswith(HEADER_DIRS):
            continue
        for line, name in private_definitions(path):
            elsewhere = sorted(s for s in exported.get(name, ()) if s != rel)
            if elsewhere:
                found.append(f"{rel}:{line}: {name} hides the routine defined in {elsewhere[0]}")
            elif name in declared:
                found.append(f"{rel}:{line}: {name} hides the routine of {declared[name]}")
    if found:
        print("private copies of routines the kernel provides (call the real one instead):",
              file=sys.stderr)
        for f in found:
            print("  " + f, file=sys.stderr)
        return 1
    print(f"no private copy of a provided routine ({len(exported)} symbols, {len(declared)} header names)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
