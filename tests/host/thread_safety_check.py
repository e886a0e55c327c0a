#!/usr/bin/env python3
"""Fails when a function opts out of the thread-safety analysis without
saying why.

NO_THREAD_SAFETY_ANALYSIS switches clang's lock checking off for a whole
function, so each use must carry its reason where a reader meets it: a
comment on the same line, or a comment ending on the line directly above.
Every opt-out without one is printed as file:line, then the total of
opt-outs and of those without a reason.

Uses inside comments and string literals are not opt-outs, nor is the
macro's own definition. A macro that stands for it (`#define NAME
NO_THREAD_SAFETY_ANALYSIS`) would carry the opt-out to its uses without a
reason there, and hide them from the count: such an alias fails the check
too. The build tree and third_party/ are not searched.
"""
import argparse
import os
import re
import sys

MACRO = "NO_THREAD_SAFETY_ANALYSIS"
SOURCE_SUFFIXES = (".cpp", ".h", ".S", ".c")
SKIP_DIRS = {"build", "third_party"}
DEFINITION = re.compile(r"^\s*#\s*define\s+" + MACRO + r"\b")
# An object-like macro (no parameter list) whose body is or holds the opt-out.
ALIAS = re.compile(r"^\s*#\s*define\s+(\w+)(?!\()\s")
WORD = re.compile(r"\b" + MACRO + r"\b")
# A comment only counts as a reason when it says something.
HAS_TEXT = re.compile(r"[A-Za-z]")


def split_source(text):
    """Returns (code, comment, ends): per line, the code with comments and
    literals blanked, the text of the comments on the line, and the whole
    text of the comments that end on it."""
    lines = text.split("\n")
    code = [[] for _ in lines]
    comment = ["" for _ in lines]
    ends = ["" for _ in lines]
    i, line, n = 0, 0, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            comment[line] += text[i + 2:j]
            ends[line] += text[i + 2:j]
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j
            for k, part in enumerate(text[i + 2:j].split("\n")):
                comment[line + k] += part
            line += text.count("\n", i, j)
            ends[line] += text[i + 2:j]
            i = j + 2
        elif c in "\"'":
            # A literal: skipped whole, escapes included.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            code[line].append(" ")
            i = j + 1
        else:
            code[line].append(c)
            i += 1
    return ["".join(parts) for parts in code], comment, ends


def opt_outs(text):
    """Yields (line number, verdict) for each opt-out in one file: "ok" with
    its reason, "bare" without one, or "alias" for a macro standing for it."""
    code, comment, ends = split_source(text)
    for idx, src in enumerate(code):
        if not WORD.search(src) or DEFINITION.match(src):
            continue
        if ALIAS.match(src):
            yield idx + 1, "alias"
            continue
        same_line = bool(HAS_TEXT.search(comment[idx]))
        # A comment above explains this line unless it is the reason of an
        # opt-out on that line itself.
        above = idx > 0 and bool(HAS_TEXT.search(ends[idx - 1])) and not WORD.search(code[idx - 1])
        for _ in WORD.finditer(src):
            yield idx + 1, "ok" if same_line or above else "bare"


def source_files(top):
    for root, dirs, files in os.walk(top):
        # Extra build trees ("build-*") hold copies of other sources.
        dirs[:] = sorted(d for d in dirs
                         if d not in SKIP_DIRS and not d.startswith(".") and not d.startswith("build-"))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(root, name)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--source", required=True, help="top of the source tree")
    args = ap.parse_args()

    total = 0
    bad = []
    for path in source_files(args.source):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if MACRO not in text:
            continue
        rel = os.path.relpath(path, args.source)
        for line, verdict in opt_outs(text):
            if verdict == "alias":
                bad.append(f"{rel}:{line}: a macro standing for {MACRO}: write the opt-out, "
                           "and its reason, where it is used")
                continue
            total += 1
            if verdict == "bare":
                bad.append(f"{rel}:{line}: {MACRO} without a reason "
                           "(a comment on its line or ending on the line above)")
    for msg in bad:
        print(msg)
    print(f"{total} opt-outs of the thread-safety analysis, {len(bad)} without a reason")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
