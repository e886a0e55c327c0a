#!/usr/bin/env python3
"""Boots an image twice with --deterministic and the same command line, at
the same time, and checks that the two console logs are byte-identical.

Usage: check_deterministic.py --log-dir DIR [run-qemu.py options...]
Test results are not judged here (the ktest groups do that); both runs must
only stop by themselves within the time-out.
"""

import concurrent.futures
import os
import subprocess
import sys

RUNNER = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                       "..", "..", "scripts", "run-qemu.py"))


def main(argv):
    if len(argv) < 2 or argv[0] != "--log-dir":
        print(__doc__, file=sys.stderr)
        return 2
    log_dir, rest = argv[1], argv[2:]
    logs = [os.path.join(log_dir, f"deterministic.{i}.log") for i in (1, 2)]

    def run(log):
        return subprocess.run([sys.executable, RUNNER, "--deterministic", "--no-tap",
                               "--log", log, *rest],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        results = list(pool.map(run, logs))
    for log, p in zip(logs, results):
        if p.returncode != 0:
            print(f"FAIL: the run logged in {log} did not finish cleanly", file=sys.stderr)
            sys.stderr.write(p.stderr)
            return 1

    a, b = (open(log, "rb").read() for log in logs)
    if not a:
        print(f"FAIL: empty console log {logs[0]}", file=sys.stderr)
        return 1
    if a != b:
        la, lb = a.splitlines(), b.splitlines()
        n = next((i for i, (x, y) in enumerate(zip(la, lb)) if x != y), min(len(la), len(lb)))
        print(f"FAIL: the logs differ at line {n + 1}:", file=sys.stderr)
        for log, lines in ((logs[0], la), (logs[1], lb)):
            text = lines[n].decode("utf-8", "replace") if n < len(lines) else "<end of log>"
            print(f"  {log}: {text}", file=sys.stderr)
        return 1
    lines = a.count(b"\n")
    print(f"PASS: two deterministic boots gave identical logs ({len(a)} bytes, {lines} lines)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
