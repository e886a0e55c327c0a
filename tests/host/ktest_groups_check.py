#!/usr/bin/env python3
"""Checks that every in-kernel test suite linked into the test image is run
by some CTest group. Suites are found by their registration symbols
(__ktest_suite_<name>); the runner's own self-test suites are exempt."""
import argparse
import fnmatch
import re
import subprocess
import sys

SELFTEST_PREFIX = "ktest_selftest"


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--nm", default="llvm-nm")
    ap.add_argument("--registered", required=True,
                    help="comma-separated suite names or name* prefixes of all groups")
    ap.add_argument("image")
    args = ap.parse_args()

    out = subprocess.run([args.nm, args.image], check=True, capture_output=True, text=True).stdout
    suites = sorted({m.group(1) for m in re.finditer(r"__ktest_suite_(\w+)$", out, re.M)})
    if not suites:
        print(f"no test suites found in {args.image}", file=sys.stderr)
        return 1
    patterns = [p for p in args.registered.split(",") if p]
    missing = [s for s in suites
               if not s.startswith(SELFTEST_PREFIX)
               and not any(fnmatch.fnmatchcase(s, p) for p in patterns)]
    if missing:
        print("suites in the test image that no CTest group runs: " + ", ".join(missing),
              file=sys.stderr)
        print("add them to a vorix_ktest_group(...) line in tests/CMakeLists.txt", file=sys.stderr)
        return 1
    print(f"all {len(suites)} suites are registered")
    return 0


if __name__ == "__main__":
    sys.exit(main())
