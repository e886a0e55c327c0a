#!/usr/bin/env python3
"""Fails when a CALL SITE marker waits for a function the kernel already
defines.

A CALL SITE comment marks a call left out because its callee did not exist
yet; once the callee is built, the call belongs in the code and the marker
goes. Every name written as a call (`name(`) in a marker's comment is looked
up among the function symbols of the given images (llvm-nm, demangled, so
internal and namespaced functions count by their plain names).

A marker that must name a defined function for a good reason (it describes
a call that needs something else still missing, say) is listed in the
allow-list file, one `path: name  # reason` per line."""
import argparse
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".cpp", ".h", ".S")
SKIP_DIRS = {".git", "build", "third_party"}
MARKER = "CALL SITE"
CALL = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
# Words that read like calls in prose ("once (if) ...") but name nothing.
PROSE = {"if", "for", "while", "switch", "return", "sizeof", "and", "or", "not", "with", "once",
         "e", "g", "i"}


def defined_functions(nm, images):
    names = set()
    for image in images:
        out = subprocess.run([nm, "--defined-only", "--demangle", image], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split(" ", 2)
            if len(parts) != 3 or parts[1] not in "TtWw":
                continue
            name = parts[2].split("(", 1)[0]
            # "(anonymous namespace)::foo" and "ns::foo" are known as foo.
            name = name.rsplit("::", 1)[-1]
            names.add(name)
    return names


def marker_texts(path):
    """Yields (line, text) for each marker: the rest of its comment."""
    with open(path, encoding="utf-8", errors="replace") as f:
        src = f.read()
    for m in re.finditer(re.escape(MARKER), src):
        line = src.count("\n", 0, m.start()) + 1
        line_start = src.rfind("\n", 0, m.start()) + 1
        block_open = src.rfind("/*", 0, m.start())
        block_close = src.rfind("*/", 0, m.start())
        if block_open > block_close:
            end = src.find("*/", m.start())
            text = src[m.end():end if end >= 0 else len(src)]
        else:
            end = src.find("\n", m.start())
            text = src[m.end():end if end >= 0 else len(src)]
            if "//" not in src[line_start:m.start()]:
                continue
        yield line, text


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("."))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def read_allow_list(path):
    allowed = set()
    if not path:
        return allowed
    with open(path, encoding="utf-8") as f:
        for raw in f:
            entry = raw.split("#", 1)[0].strip()
            if not entry:
                continue
            file_part, _, name = entry.partition(":")
            if not name.strip() or "#" not in raw:
                raise SystemExit(f"{path}: '{raw.strip()}' must read 'path: name  # reason'")
            allowed.add((file_part.strip(), name.strip()))
    return allowed


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nm", default="llvm-nm")
    ap.add_argument("--source", required=True, help="the source tree to search for markers")
    ap.add_argument("--allow", help="allow-list file")
    ap.add_argument("images", nargs="+")
    args = ap.parse_args()

    defined = defined_functions(args.nm, args.images)
    if not defined:
        print("no function symbols found in " + ", ".join(args.images), file=sys.stderr)
        return 1
    allowed = read_allow_list(args.allow)

    stale = []
    markers = 0
    for path in source_files(args.source):
        rel = os.path.relpath(path, args.source)
        for line, text in marker_texts(path):
            markers += 1
            for name in sorted({m.group(1) for m in CALL.finditer(text)}):
                if name in PROSE or name not in defined or (rel, name) in allowed:
                    continue
                stale.append(f"{rel}:{line}: the marker waits for {name}(), which is defined")
    if stale:
        print("\n".join(stale), file=sys.stderr)
        print("call the function and remove the marker (or list it in the allow-list, "
              "with the reason)", file=sys.stderr)
        return 1
    print(f"{markers} markers, none waits for a defined function")
    return 0


if __name__ == "__main__":
    sys.exit(main())
