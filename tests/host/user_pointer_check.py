#!/usr/bin/env python3
"""Proves that kernel code cannot open a user pointer directly.

Compiles user_pointer_snippet.cpp with the exact command line of a kernel
object (from the build's compile_commands.json): as written, through the
copy helpers, it must compile without a diagnostic; with each case macro,
which dereferences the user pointer or turns it into a kernel pointer
unasked, it must fail with the matching error. The clean compile shows the
failures come from the user-pointer rules and not from a broken snippet.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys

# case macro -> what the compiler must say (as an error, whatever the build's
# warning options)
REFUSED = {
    "CASE_DEREF": r"error: dereferencing p; was declared with a 'noderef' type",
    "CASE_MEMBER": r"error: dereferencing r; was declared with a 'noderef' type",
    "CASE_INDEX": r"error: dereferencing p; was declared with a 'noderef' type",
    "CASE_STORE": r"error: dereferencing p; was declared with a 'noderef' type",
    "CASE_TO_KERNEL_POINTER": r"error: cannot initialize a variable of type 'int \*' with an lvalue of type "
                              r"'__user int \*'",
}

# Options of the object's own compile that name its input and outputs.
DROP_WITH_VALUE = {"-o", "-c", "-MT", "-MF", "-MQ"}
DROP = {"-MD", "-MMD"}


def kernel_command(compile_commands, source_suffix):
    with open(compile_commands) as f:
        entries = json.load(f)
    for e in entries:
        if e["file"].endswith(source_suffix):
            args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
            return args, e["directory"]
    sys.exit(f"no compile command for *{source_suffix} in {compile_commands}")


def snippet_command(args, snippet, define):
    out = [args[0]]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
        elif a in DROP_WITH_VALUE:
            skip = True
        elif a not in DROP:
            out.append(a)
    if define:
        out.append("-D" + define)
    return out + ["-fsyntax-only", snippet]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--compile-commands", required=True)
    ap.add_argument("--object-source", required=True, help="suffix of the kernel source whose flags to use")
    ap.add_argument("--snippet", required=True)
    opts = ap.parse_args()

    args, directory = kernel_command(opts.compile_commands, opts.object_source)
    failures = 0
    cases = [(None, None)] + sorted(REFUSED.items())
    for define, want in cases:
        cmd = snippet_command(args, os.path.abspath(opts.snippet), define)
        res = subprocess.run(cmd, cwd=directory, capture_output=True, text=True)
        name = define or "copy helpers"
        if define is None:
            ok = res.returncode == 0 and not res.stderr.strip()
            expect = "compiles without a diagnostic"
        else:
            ok = res.returncode != 0 and re.search(want, res.stderr) is not None
            expect = "is refused: " + want
        print(f"{'ok' if ok else 'FAIL'}: {name} {expect}")
        if not ok:
            failures += 1
            print("  $ " + " ".join(shlex.quote(c) for c in cmd))
            print("  exit status", res.returncode)
            for line in res.stderr.splitlines():
                print("  | " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
