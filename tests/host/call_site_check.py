#!/usr/bin/env python3
"""Fails when a CALL SITE marker waits for a function the kernel already
defines.

A CALL SITE comment marks a call left out because its callee did not exist
yet; once the callee is built, the call belongs in the code and the marker
goes. Every name written as a call (`name(`) in a marker's comment is looked
up among the function symbols of the kernel's objects and images (llvm-nm,
demangled, so internal and namespaced functions count by their plain
names; objects too, because the linker drops functions nothing calls yet).

The allow-list names the few exceptions, each with its reason after '#':
  stand-in FILE: NAME...   NAME is defined only by the start-up stand-in
                           FILE; the entry lapses once FILE no longer
                           defines it (the real routine replaced it)
  FILE: NAME...            a marker in FILE must write NAME as a call

A reason goes stale too: a function it waits for ("until exit_mmap lands",
"once get_cpu_device() exists") that the kernel now defines fails the
check like a marker would. Only a clause with a word of waiting (until,
once, waits, lands, exists, built, comes) is read, and in it only names
that are plainly code (with an underscore, a call's parentheses or in
backticks, not a field after '.' or '->'); the entry's own names and
functions defined only weakly (stand-ins) do not count."""
import argparse
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".cpp", ".h", ".S")
SKIP_DIRS = {"build", "third_party"}
MARKER = "CALL SITE"
CALL = re.compile(r"\b([A-Za-z_]\w*)\s*\(")
# Words that read like calls in prose ("once (if) ...") but name nothing.
PROSE = {"if", "for", "while", "switch", "return", "sizeof", "and", "or", "not", "with", "once",
         "e", "g", "i"}


def defined_functions(nm, files):
    """Returns (every defined function, those with a strong definition)."""
    names, strong = set(), set()
    if not files:
        return names, strong
    out = subprocess.run([nm, "--defined-only", "--demangle", *files], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3 or parts[1] not in ("T", "t", "W", "w"):
            continue
        # "(anonymous namespace)::foo" and "ns::foo" are known as foo.
        name = parts[2].split("(", 1)[0].rsplit("::", 1)[-1]
        names.add(name)
        if parts[1] in ("T", "t"):
            strong.add(name)
    return names, strong


# A clause of a reason that says what the entry waits for.
WAITING = re.compile(r"\b(until|once|waits?|waiting|lands?|landed|exists?|built|comes?)\b",
                     re.IGNORECASE)
CLAUSE_END = re.compile(r"[;:,]|\.(?=\s|$)")
# A name that is plainly code: `name`, name(, or a word with an underscore;
# a field read through '.' or '->' is no function.
CODE_NAME = re.compile(r"(?<![\w.>])`?([A-Za-z_]\w*)`?(\()?")


def awaited_names(reason, own=()):
    """The functions a reason says its entry waits for."""
    names = set()
    for clause in CLAUSE_END.split(reason):
        if not WAITING.search(clause):
            continue
        for m in CODE_NAME.finditer(clause):
            name = m.group(1)
            quoted = m.group(0).startswith("`")
            if quoted or m.group(2) or "_" in name.strip("_"):
                names.add(name)
    return names - set(own)


def marker_texts(path):
    """Yields (line, text) for each marker: the rest of its comment."""
    with open(path, encoding="utf-8", errors="replace") as f:
        src = f.read()
    for m in re.finditer(re.escape(MARKER), src):
        line = src.count("\n", 0, m.start()) + 1
        line_start = src.rfind("\n", 0, m.start()) + 1
        if src.rfind("/*", 0, m.start()) > src.rfind("*/", 0, m.start()):
            end = src.find("*/", m.start())
        elif "//" in src[line_start:m.start()]:
            end = src.find("\n", m.start())
        else:
            continue
        yield line, src[m.end():end if end >= 0 else len(src)]


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("."))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def read_allow_list(path, source):
    """Returns ({(file, name)}, {name: stand-in file}, [problems],
    [(where, names, reason)])."""
    markers, standins, problems, reasons = set(), {}, [], []
    if not path:
        return markers, standins, problems, reasons
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            entry, hash_, reason = raw.partition("#")
            entry = entry.strip()
            if not entry:
                continue
            where = f"{path}:{number}"
            head, colon, names = entry.partition(":")
            names = names.split()
            if not colon or not names or not hash_ or not reason.strip():
                problems.append(f"{where}: write 'FILE: NAME...  # reason' or "
                                "'stand-in FILE: NAME...  # reason'")
                continue
            reasons.append((where, names, reason.strip()))
            if not head.startswith("stand-in "):
                markers.update((head.strip(), name) for name in names)
                continue
            standin = head[len("stand-in "):].strip()
            try:
                with open(os.path.join(source, standin), encoding="utf-8") as sf:
                    text = sf.read()
            except OSError:
                text = ""
            for name in names:
                # A definition: the name called at the start of a line's declaration.
                if re.search(r"^\w[^;()]*\b" + re.escape(name) + r"\s*\([^;]*$", text, re.M):
                    standins[name] = standin
                else:
                    print(f"{where}: {standin} no longer defines {name}(): the entry lapses",
                          file=sys.stderr)
    return markers, standins, problems, reasons


def stale_reasons(reasons, strong):
    """The entries whose reason waits for a function that is now defined."""
    stale = []
    for where, names, reason in reasons:
        for name in sorted(awaited_names(reason, names) & strong):
            stale.append(f"{where}: the reason waits for {name}, which is defined")
    return stale


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nm", default="llvm-nm")
    ap.add_argument("--source", required=True, help="the source tree to search for markers")
    ap.add_argument("--allow", help="allow-list file")
    ap.add_argument("--objects", action="append", default=[],
                    help="file listing kernel object files, one a line (repeatable)")
    ap.add_argument("images", nargs="+")
    args = ap.parse_args()

    objects = []
    for listing in args.objects:
        with open(listing, encoding="utf-8") as f:
            objects += [line.strip() for line in f if line.strip()]
    defined, strong = defined_functions(args.nm, args.images + objects)
    # A table that lacks the kernel's entry point was not read right: an
    # empty one would let every marker pass.
    if "start_kernel" not in defined:
        print("start_kernel not found among the function symbols of " + ", ".join(args.images),
              file=sys.stderr)
        return 1
    allowed, standins, problems, reasons = read_allow_list(args.allow, args.source)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    stale_allowed = stale_reasons(reasons, strong)

    stale = []
    used = set()
    markers = 0
    for path in source_files(args.source):
        rel = os.path.relpath(path, args.source)
        for line, text in marker_texts(path):
            markers += 1
            for name in sorted({m.group(1) for m in CALL.finditer(text)}):
                if name in PROSE or name not in defined or name in standins:
                    continue
                if (rel, name) in allowed:
                    used.add((rel, name))
                    continue
                stale.append(f"{rel}:{line}: the marker waits for {name}(), which is defined")
    for rel, name in sorted(allowed - used):
        print(f"note: no marker in {rel} needs the allow-list entry for {name} any more",
              file=sys.stderr)
    if stale:
        print("\n".join(stale), file=sys.stderr)
        print("call the function and remove the marker, or list it in "
              f"{args.allow or 'an allow-list'} with the reason", file=sys.stderr)
    if stale_allowed:
        print("\n".join(stale_allowed), file=sys.stderr)
        print("make the call the entry waited for and drop the entry, or give the reason "
              "that still holds", file=sys.stderr)
    if stale or stale_allowed:
        return 1
    print(f"{markers} markers, none waits for a defined function")
    return 0


if __name__ == "__main__":
    sys.exit(main())
