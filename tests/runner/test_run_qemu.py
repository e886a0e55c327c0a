#!/usr/bin/env python3
"""Tests of scripts/run-qemu.py.

TapParserTest and JudgeTest read text fixtures and need no QEMU.
StandInQemuTest drives the runner with a small stand-in for QEMU (crash
lines, exit statuses, a guest that ignores SIGTERM, a child that must die
with it). QemuRunTest boots the real images; its runs go in parallel.

Run: VORIX_BUILD_DIR=<build> python3 test_run_qemu.py [TestClass ...]
"""

import concurrent.futures
import importlib.util
import os
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.normpath(os.path.join(HERE, "..", "..", "scripts", "run-qemu.py"))
BUILD = os.environ.get("VORIX_BUILD_DIR")
QEMU = os.environ.get("VORIX_QEMU", "qemu-system-mips")

_spec = importlib.util.spec_from_file_location("run_qemu", RUNNER)
rq = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(rq)


def tap(text):
    return rq.parse_tap(textwrap.dedent(text).strip("\n").splitlines())


class TapParserTest(unittest.TestCase):
    # (name, console text, expected problems, expected number of results)
    CASES = [
        ("timestamps_and_diagnostics_pass", """
            [    0.000000] TAP version 13
            [    0.000000] 1..2
            [    0.000100] # suite s
            [    0.000200]     # a: file.cpp:3: EXPECT_EQ(1, 2): not ok 7 inside a diagnostic
            [    0.000300] ok 1 s.a
            [   12.345678]     not ok 1 indented lines are not results
            [   12.345679] ok 2 s.b
            """, [], 2),
        ("plan_at_the_end_passes", """
            ok 1 s.a
            ok 2 s.b
            1..2
            """, [], 2),
        ("unnumbered_results_take_the_next_number", """
            1..2
            ok - first
            ok
            """, [], 2),
        ("todo_failure_and_skip_pass", """
            1..2
            not ok 1 s.later # TODO not written yet
            ok 2 s.absent # SKIP no device
            """, [], 2),
        ("failed_case_is_named", """
            1..3
            ok 1 s.a
            not ok 2 s.bad
            ok 3 s.c
            """, ["1 of 3 cases failed: s.bad"], 3),
        ("missing_plan", """
            ok 1 s.a
            """, ["no TAP plan"], 1),
        ("short_plan", """
            [    0.000000] 1..3
            [    0.000000] ok 1 s.a
            [    0.000000] ok 2 s.b
            """, ["planned 3 cases but 2 ran"], 2),
        ("more_results_than_planned", """
            1..1
            ok 1 s.a
            ok 2 s.b
            """, ["planned 1 cases but 2 ran"], 2),
        ("duplicate_number", """
            1..2
            ok 1 s.a
            ok 1 s.b
            """, ["duplicate case number 1"], 2),
        ("out_of_order_number", """
            1..2
            ok 2 s.b
            ok 1 s.a
            """, ["case 2 out of order (expected 1)", "case 1 out of order (expected 2)"], 2),
        ("second_plan", """
            1..1
            ok 1 s.a
            1..1
            """, ["second TAP plan '1..1'"], 1),
        ("result_after_trailing_plan", """
            ok 1 s.a
            1..2
            ok 2 s.b
            """, ["case 2 after a trailing plan"], 2),
        ("bail_out", """
            1..2
            ok 1 s.a
            Bail out! no memory
            """, ["bail out: no memory", "planned 2 cases but 1 ran"], 1),
        ("empty_plan_fails", """
            1..0
            """, ["TAP plan 1..0: no cases ran"], 0),
        ("words_that_only_start_like_results", """
            1..1
            okay 1 not a result
            ok 1 s.a
            """, [], 1),
    ]

    def test_fixtures(self):
        for name, text, problems, count in self.CASES:
            with self.subTest(name):
                r = tap(text)
                self.assertEqual(r.problems(), problems)
                self.assertEqual(len(r.results), count)

    def test_result_fields(self):
        r = tap("""
            [  1.5] 1..2
            [  1.5] not ok 1 - s.a # TODO later
            [  1.5] ok 2 s.b # skip absent
            """)
        self.assertEqual(r.results, [(1, False, "s.a", "TODO later"), (2, True, "s.b", "skip absent")])
        self.assertEqual(r.skipped, 1)
        self.assertEqual(r.failed, [])

    def test_failed_cases_keep_their_own_diagnostics(self):
        many = [f"    # b: line {i}" for i in range(rq.DIAG_LINES + 3)]
        r = rq.parse_tap(["1..3", "[  0.1]     # a: passing case's note", "ok 1 s.a", *many,
                          "not ok 2 s.b", "# unindented comments are not a case's diagnostics",
                          "[  0.2]     # c: file.cpp:9: EXPECT_TRUE(x) is false", "not ok 3 s.c"])
        (b, b_line, b_diags), (c, c_line, c_diags) = r.failed_diags
        self.assertEqual((b, b_line, c, c_line), ("s.b", len(many) + 4, "s.c", len(many) + 7))
        self.assertEqual(len(b_diags), rq.DIAG_LINES + 1)
        self.assertEqual(b_diags[0], "    # b: line 0")
        self.assertEqual(b_diags[-1], "    # ... 3 more diagnostic lines in the log")
        self.assertEqual(c_diags, ["    # c: file.cpp:9: EXPECT_TRUE(x) is false"])


class JudgeTest(unittest.TestCase):
    PASSING = ["TAP version 13", "1..1", "ok 1 s.a"]

    def judge(self, lines, **kw):
        j = rq.Judge(kw.pop("tap", True), **kw)
        stopped_at = None
        for i, line in enumerate(lines):
            if j.feed(line):
                stopped_at = i
                break
        return j, stopped_at

    def test_every_crash_signature_fails_a_passing_run(self):
        lines = {
            "Kernel panic - not syncing": "Kernel panic - not syncing: Attempted to kill init!",
            r"\bOops\b": "Oops[#1]:",
            "Unhandled kernel unaligned access": "Unhandled kernel unaligned access[#1]:",
            "Reboot failed": "Reboot failed -- System halted",
        }
        self.assertEqual(set(lines), set(rq.CRASH_SIGNATURES))
        for sig, line in lines.items():
            with self.subTest(sig):
                j, _ = self.judge(self.PASSING + ["[    3.141592] " + line])
                self.assertEqual(j.problems(), [f"crash: '{line}'"])

    def test_expect_and_reject_see_lines_without_timestamps(self):
        lines = ["[    0.000000] Vorix version 1", "[    0.000001] ok 1 s.a", "1..1"]
        j, _ = self.judge(lines, expect=[r"^Vorix version 1$"], reject=[r"^oops$"])
        self.assertEqual(j.problems(), [])
        j, _ = self.judge(lines, expect=[r"^Vorix version 2$", "^ok 1"], reject=[r"^ok 1 s\.a$"])
        self.assertEqual(j.problems(), ["expected pattern not found: /^Vorix version 2$/",
                                        "rejected pattern /^ok 1 s\\.a$/ matched: 'ok 1 s.a'"])

    def test_in_order_patterns_must_follow_each_other(self):
        lines = ["[ 0.1] one", "[ 0.2] three", "[ 0.3] two", "[ 0.4] three"]
        j, _ = self.judge(lines, tap=False, in_order=["^one$", "^two$", "^three$"])
        self.assertEqual(j.problems(), [])
        j, _ = self.judge(lines[:3], tap=False, in_order=["^one$", "^two$", "^three$"])
        self.assertEqual(j.problems(), ["ordered pattern not found after /^two$/: /^three$/"])
        j, _ = self.judge(lines, tap=False, in_order=["^four$"])
        self.assertEqual(j.problems(), ["ordered pattern not found at all: /^four$/"])

    def test_time_stamps_must_not_go_back(self):
        ok = ["[    0.000000] a", "[    0.000000] b", "[    1.000001] c", "no stamp", "[   10.5] d"]
        j, _ = self.judge(ok, tap=False, increasing_timestamps=True)
        self.assertEqual(j.problems(), [])
        j, _ = self.judge(ok + ["[    9.999999] e"], tap=False, increasing_timestamps=True)
        self.assertEqual(j.problems(), ["time stamp went back: '[    9.999999] e'"])

    def test_no_line_repeats_after_the_mark(self):
        j = rq.Judge(False, unique_after=r"^mark$")
        for line in ["a", "a", "mark", "[    1.000000] b", "c", "[    2.000000] b"]:
            j.feed(line)
        self.assertEqual(j.problems(), ["line shown twice: 'b'"])
        j = rq.Judge(False, unique_after=r"^mark$")
        for line in ["a", "mark", "a", "", ""]:
            j.feed(line)
        self.assertEqual(j.problems(), [])
        j = rq.Judge(False, unique_after=r"^mark$")
        j.feed("a")
        self.assertEqual(j.problems(), ["no line matched /^mark$/ to check repeats after"])

    def test_until_stops_at_the_matching_line(self):
        j, at = self.judge(["banner", "[ 0.5] Kernel command line: x", "after"],
                           tap=False, until="^Kernel command line:")
        self.assertEqual(at, 1)
        self.assertEqual(j.problems(), [])
        self.assertEqual(j.summary(), "reached /^Kernel command line:/")


# A shell stand-in starts in milliseconds, so its timing is the runner's own.
STAND_IN = r'''#!/bin/sh
case "$STAND_IN_MODE" in
crash)
    printf 'TAP version 13\n1..1\nok 1 s.a\nKernel panic - not syncing: VFS\n' ;;
status)
    printf '1..1\nok 1 s.a\n'
    exit 3 ;;
no_final_newline)
    printf '1..1\r\nok 1 s.a' ;;
romfile)
    echo 'qemu-system-mips: failed to find romfile "efi-other.rom"' >&2
    exit 1 ;;
ignores_term)
    trap '' TERM
    echo ready
    sleep 60 ;;
hang_with_child)
    sleep 60 &
    echo "$$ $!" > "$STAND_IN_PIDS"
    echo 1..1
    sleep 60 ;;
hang)
    echo 1..1
    sleep 60 ;;
file_console|file_console_live)
    # A deterministic run reads the console from the file named by -serial;
    # what reaches stdout is not the console.
    while [ $# -gt 0 ]; do
        [ "$1" = -serial ] && console=${2#file:}
        shift
    done
    echo 'not ok 1 s.stdout_is_not_the_console'
    if [ "$STAND_IN_MODE" = file_console ]; then
        printf '1..1\nok 1 s.a' > "$console"
    else
        echo ready > "$console"
        sleep 60
    fi ;;
initrd_freed)
    echo '[    0.250000] Freeing initrd memory: 8K' ;;
interleaved)
    # A kernel message inside a program's TAP line.
    printf '1..1\r\nok 1 - [    0.500000] a message\r\nhalf\r\n' ;;
echo_input)
    # What the guest's serial port receives comes back on the console.
    echo marker
    read -r line
    printf 'got %s\r\nx\r\ny\n' "$line" ;;
serial2)
    n=0
    while [ $# -gt 0 ]; do
        if [ "$1" = -serial ]; then
            n=$((n + 1))
            [ $n = 2 ] && second=$2
        fi
        shift
    done
    case "$second" in
    file:*) printf 'a\r\nb' > "${second#file:}"; echo file ;;
    *) echo "$second" ;;
    esac ;;
esac
'''


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1].startswith("Z")
    except FileNotFoundError:
        return True


# (mode, runner arguments, exit status, text in the output)
STAND_IN_CASES = [
    ("crash", [], 1, "FAIL: crash: 'Kernel panic - not syncing: VFS'"),
    ("status", [], 1, "FAIL: QEMU exited with status 3"),
    ("no_final_newline", [], 0, "PASS: 1 cases"),
    ("romfile", [], 1, "QEMU could not start the board: the ROM file efi-other.rom is missing "
     "(one of the ROM packages qemu-system-mips recommends brings it); run ./scripts/setup.sh as root"),
    ("ignores_term", ["--no-tap", "--until", "^ready$"], 0, "PASS: reached /^ready$/"),
    ("hang_with_child", ["--timeout", "5"], 1, "FAIL: timed out after 5 s"),
    # A busy host stretches the time-out; a stretch out of range is refused.
    ("hang", ["--timeout", "1", "--env", "VORIX_TIMEOUT_SCALE=3"], 1, "FAIL: timed out after 3 s"),
    ("hang", ["--env", "VORIX_TIMEOUT_SCALE=0.5"], 2, "VORIX_TIMEOUT_SCALE must lie between 1 and 8"),
    ("hang", ["--env", "VORIX_TIMEOUT_SCALE=many"], 2, "VORIX_TIMEOUT_SCALE must be a number"),
    # A deterministic run's console is a file, read to its end once QEMU stops
    # and as it grows while QEMU runs.
    ("file_console", ["--deterministic"], 0, "PASS: 1 cases"),
    ("file_console_live", ["--deterministic", "--no-tap", "--until", "^ready$"], 0,
     "PASS: reached /^ready$/"),
    # Input for the guest's serial port once a line shows; the console's raw
    # bytes and a second serial port's capture are checked byte for byte.
    ("echo_input", ["--no-tap", "--send-after", "^marker$", r"ab\x7fc\n",
                    "--expect-raw", r"got ab\x7fc\r\nx\r\ny\n"], 0, "PASS: QEMU stopped cleanly"),
    ("echo_input", ["--no-tap", "--send-after", "^marker$", r"q\n", "--expect-raw", r"x\ny"], 1,
     "FAIL: console bytes b'x\\ny' not found"),
    ("echo_input", ["--no-tap", "--send-after", "^never$", r"q\n", "--timeout", "2"], 1,
     "1 --send-after input(s) never sent: no line matched"),
    ("echo_input", ["--deterministic", "--send-after", "^marker$", "q"], 2,
     "--send-after needs the console on a pipe"),
    ("serial2", ["--no-tap", "--serial2", "{tmp}/second.raw", "--expect-raw2", r"a\r\nb"], 0,
     "PASS: QEMU stopped cleanly"),
    ("serial2", ["--no-tap", "--serial2", "{tmp}/second2.raw", "--expect-raw2", r"a\nb"], 1,
     "second serial bytes b'a\\nb' not found"),
    ("serial2", ["--no-tap", "--serial2", "null", "--expect", "^null$"], 0, "PASS"),
    # The archive's memory is given back in whole pages: 9000 bytes, 8K.
    ("initrd_freed", ["--no-tap", "--initrd", "{tmp}/archive", "--expect-initrd-freed"], 0, "PASS"),
    ("initrd_freed", ["--no-tap", "--initrd", "{tmp}/archive2", "--expect-initrd-freed"], 1,
     "expected pattern not found: /^Freeing initrd memory: 4K$/"),
    ("initrd_freed", ["--no-tap", "--expect-initrd-freed"], 2, "--expect-initrd-freed needs --initrd"),
    ("interleaved", ["--expect", "^ok 1 - half$"], 0, "PASS: 1 cases"),
]


class LineRejoinerTest(unittest.TestCase):
    def lines(self, raw):
        r = rq.LineRejoiner()
        out = []
        for text in raw:
            out += r.feed(text)
        return out + r.flush()

    def test_kernel_message_inside_a_program_line(self):
        cases = [
            # The message between a line's text and its line end.
            (["argv[1]=baz[    0.379074] spurious 8259A interrupt: IRQ7.", "", "next"],
             ["[    0.379074] spurious 8259A interrupt: IRQ7.", "argv[1]=baz", "next"]),
            # Between two halves of the line.
            (["ok 3 - fo[   12.000001] a message", "o bar"],
             ["[   12.000001] a message", "ok 3 - foo bar"]),
            # Two messages in a row inside one line.
            (["ab[    1.000000] one", "[    1.000001] two", "c"],
             ["[    1.000000] one", "[    1.000001] two", "abc"]),
            # Text never ended: given back at the end.
            (["prompt> [    2.000000] late"], ["[    2.000000] late", "prompt> "]),
            # Brackets that are no time stamp, and plain lines, stay as they are.
            (["x[1.5] y", "[    0.000000] at the start", "a [ 3.14] b"],
             ["x[1.5] y", "[    0.000000] at the start", "a [ 3.14] b"]),
        ]
        for raw, want in cases:
            with self.subTest(raw=raw):
                self.assertEqual(self.lines(raw), want)


class StandInQemuTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        qemu = os.path.join(cls.tmp.name, "qemu")
        with open(qemu, "w") as f:
            f.write(STAND_IN)
        os.chmod(qemu, 0o755)
        kernel = os.path.join(cls.tmp.name, "kernel.elf")
        open(kernel, "w").close()
        cls.pids = os.path.join(cls.tmp.name, "pids")
        for name, size in (("archive", 9000), ("archive2", 8191)):
            with open(os.path.join(cls.tmp.name, name), "wb") as f:
                f.write(bytes(size))

        def run(numbered):
            n, (mode, args, _, _) = numbered
            # The runner's own time-outs are under test: no stretch unless a case asks.
            env = dict(os.environ, STAND_IN_MODE=mode, STAND_IN_PIDS=cls.pids, VORIX_TIMEOUT_SCALE="1")
            if "--env" in args:
                i = args.index("--env")
                name, value = args[i + 1].split("=", 1)
                env[name] = value
                args = args[:i] + args[i + 2:]
            args = [a.replace("{tmp}", cls.tmp.name) for a in args]
            t = time.monotonic()
            p = subprocess.run([sys.executable, RUNNER, "--qemu", qemu, "--kernel", kernel,
                                "--log", os.path.join(cls.tmp.name, f"{mode}.{n}.log"), *args],
                               env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=60)
            return p, time.monotonic() - t

        with concurrent.futures.ThreadPoolExecutor(len(STAND_IN_CASES)) as pool:
            cls.results = list(pool.map(run, enumerate(STAND_IN_CASES)))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_outcomes(self):
        for n, (mode, args, status, text) in enumerate(STAND_IN_CASES):
            with self.subTest(mode=mode, args=args):
                p, elapsed = self.results[n]
                self.assertEqual(p.returncode, status, p.stdout + p.stderr)
                self.assertIn(text, p.stdout + p.stderr)
                self.assertLess(elapsed, 30)  # the stand-in would sleep 60 s

    def test_timeout_kills_qemu_and_its_children(self):
        _, elapsed = next(r for c, r in zip(STAND_IN_CASES, self.results) if c[0] == "hang_with_child")
        # Well under the stand-in's 60 s of sleep: the time-out ended it, however
        # slowly a loaded host started the twenty runners of this class at once.
        self.assertLess(elapsed, 30)
        with open(self.pids) as f:
            for pid in f.read().split():
                deadline = time.monotonic() + 2
                while not process_gone(int(pid)) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(process_gone(int(pid)), f"process {pid} survived the time-out")


BANNER = (r"^Vorix version 6\.6\.162-brenk-standard \((?=.*\(GCC\) 13\.5\.0)"
          r"(?=.*GNU ld \(GNU Binutils\) 2\.42\.0\.20240723).*\) "
          r"#1 SMP PREEMPT Thu Nov 19 05:05:32 UTC 2026$")

HANG_TIMEOUT = 8
QEMU_WORKERS = 4  # CTest reserves as many processors for this test

# (name, image, runner arguments, exit status, text in the output)
QEMU_CASES = [
    ("hang", "vorix-test", ["--append", "ktest=ktest_selftest_hang", "--timeout", str(HANG_TIMEOUT)],
     1, f"FAIL: timed out after {HANG_TIMEOUT} s"),
    ("passing_suite", "vorix-test", ["--append", "ktest=ktest"], 0, "PASS: 3 cases"),
    ("failing_case", "vorix-test", ["--append", "ktest=ktest_selftest_fail"], 1,
     "FAIL: 1 of 2 cases failed: ktest_selftest_fail.deliberate_failure"),
    ("no_plan", "vorix-test", ["--append", "ktest=ktest_selftest_noplan"], 1, "FAIL: no TAP plan"),
    ("short_plan", "vorix-test", ["--append", "ktest=ktest_selftest_stop"], 1,
     "FAIL: planned 3 cases but 1 ran"),
    ("unknown_selector", "vorix-test", ["--append", "ktest=no_such_suite"], 1,
     "FAIL: 1 of 1 cases failed: ktest.select.no_such_suite"),
    ("missing_expect", "vorix-test", ["--append", "ktest=ktest", "--expect", "^never printed$"], 1,
     "FAIL: expected pattern not found: /^never printed$/"),
    ("rejected_line", "vorix-test", ["--append", "ktest=ktest", "--reject", "^ok 2 "], 1,
     "FAIL: rejected pattern /^ok 2 / matched: 'ok 2 ktest.failure_marks_case_failed'"),
    ("missing_kernel", "no-such-image", ["--append", "ktest=ktest"], 2, "kernel image not found"),
    ("qemu_refuses_to_start", "vorix-test", ["--qemu-arg=-no-such-option"], 1,
     "FAIL: QEMU exited with status 1: qemu-system-mips: -no-such-option: invalid option"),
    ("boot_until_banner", "vorix", ["--no-tap", "--until", "^Kernel command line:", "--expect", BANNER],
     0, "PASS: reached /^Kernel command line:/"),
    ("skipped_case", "vorix-test", ["--append", "ktest=ktest_selftest_skip"], 1,
     "FAIL: 1 of 3 cases failed: ktest_selftest_skip.deliberate_failure_then_skip"),
    ("one_case_selected", "vorix-test", ["--append", "ktest=ktest.failure_marks_case_failed"], 0,
     "PASS: 1 cases"),
    ("case_prefix_and_unknown_case", "vorix-test",
     ["--append", "ktest=ktest_selftest_skip.deliberate_s*,ktest.no_such_case"], 1,
     "FAIL: 1 of 2 cases failed: ktest.select.ktest.no_such_case"),
    ("failure_scrolled_out", "vorix-test", ["--append", "ktest=ktest_selftest_scroll"], 1,
     "FAIL: 1 of 2 cases failed: ktest_selftest_scroll.deliberate_failure"),
    ("until_never_seen", "vorix-test", ["--append", "ktest=ktest", "--until", "^never printed$"], 1,
     "FAIL: QEMU stopped before a line matched /^never printed$/"),
]


@unittest.skipUnless(BUILD, "set VORIX_BUILD_DIR to the build directory")
class QemuRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.logs = os.path.join(BUILD, "logs", "runner")

        def run(case):
            name, image, args, _, _ = case
            cmd = [sys.executable, RUNNER, "--qemu", QEMU,
                   "--kernel", os.path.join(BUILD, image + ".elf"),
                   "--log", os.path.join(cls.logs, name + ".log"), *args]
            t = time.monotonic()
            # The hang case times the runner's own time-out: no stretch.
            env = dict(os.environ, VORIX_TIMEOUT_SCALE="1")
            p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env,
                               timeout=HANG_TIMEOUT + 30)
            return p, time.monotonic() - t

        # The hang comes first in the table so it overlaps the short runs.
        with concurrent.futures.ThreadPoolExecutor(QEMU_WORKERS) as pool:
            cls.results = dict(zip((c[0] for c in QEMU_CASES), pool.map(run, QEMU_CASES)))

    def test_outcomes(self):
        for name, _, _, status, text in QEMU_CASES:
            with self.subTest(name):
                p, _ = self.results[name]
                self.assertEqual(p.returncode, status, p.stdout + p.stderr)
                self.assertIn(text, p.stdout + p.stderr)

    def test_failure_shows_the_console_tail(self):
        p, _ = self.results["failing_case"]
        self.assertIn("not ok 2 ktest_selftest_fail.deliberate_failure", p.stderr)
        self.assertIn("# deliberate_failure: lib/ktest/tests/ktest_test.cpp", p.stderr)

    def test_skip_is_reported_with_its_reason(self):
        p, _ = self.results["skipped_case"]
        self.assertIn("ok 2 ktest_selftest_skip.deliberate_skip # SKIP nothing to check here", p.stderr)
        self.assertIn("not ok 3 ktest_selftest_skip.deliberate_failure_then_skip", p.stderr)
        p, _ = self.results["case_prefix_and_unknown_case"]
        self.assertIn("ok 2 ktest_selftest_skip.deliberate_skip # SKIP", p.stderr)

    def test_scrolled_failure_still_shows_its_diagnostics(self):
        p, _ = self.results["failure_scrolled_out"]
        head, _, tail = p.stderr.partition("--- last ")
        self.assertIn("--- diagnostics of ktest_selftest_scroll.deliberate_failure ---", head)
        self.assertIn("# deliberate_failure: lib/ktest/tests/ktest_test.cpp", head)
        self.assertNotIn("deliberate_failure", tail)

    def test_log_holds_the_console(self):
        with open(os.path.join(self.logs, "passing_suite.log"), "rb") as f:
            log = f.read()
        # Console lines carry the log's "[%5lu.%06lu] " time stamp.
        lines = [rq.console_text(l) for l in log.decode(errors="replace").split("\n")]
        self.assertTrue(lines[0].startswith("Vorix version "), log[:80])
        self.assertIn("ok 2 ktest.failure_marks_case_failed", lines)
        self.assertTrue(log.endswith(b"\r\n"), log[-40:])

    def test_hang_is_cut_at_the_timeout(self):
        _, elapsed = self.results["hang"]
        self.assertLess(elapsed, HANG_TIMEOUT + 10)  # slack for a loaded host; the guest never stops


if __name__ == "__main__":
    unittest.main()
