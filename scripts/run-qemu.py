#!/usr/bin/env python3
"""Boot a Vorix image on QEMU's Malta board and judge its serial console.

The console is streamed line by line into a log file. By default the run is
judged as TAP: it passes only if QEMU stops by itself with status 0 within
the time-out, a plan is present and matches the results, every case is "ok",
and no crash signature appears. --expect/--reject/--until add checks on
console lines; --no-tap judges a run that prints no TAP (a boot check).

Exit status: 0 on success, 1 when the run fails, 2 when the run could not be
set up (bad option, missing file, QEMU not found).

Examples:
  run-qemu.py --kernel build/vorix-test.elf --append ktest=all
  run-qemu.py --kernel build/vorix.elf --no-tap --until '^Kernel command line:'
  run-qemu.py --kernel build/vorix.elf --interactive
  run-qemu.py --kernel build/vorix-test.elf --append ktest=all --gdb
"""

import argparse
import collections
import dataclasses
import fcntl
import os
import re
import selectors
import signal
import subprocess
import sys
import tempfile
import time

# The most a busy host may stretch the time-outs (tests/qemu-tests.cmake
# sizes CTest's own time-outs for it).
MAX_TIMEOUT_SCALE = 8

# Console lines that mean the kernel died, whatever the test results say.
# Each is a regular expression searched in a line after its time stamp.
CRASH_SIGNATURES = (
    r"Kernel panic - not syncing",
    r"\bOops\b",
    r"Unhandled kernel unaligned access",
    r"Reboot failed",
)

# printk's optional "[%5lu.%06lu] " prefix.
TIMESTAMP_RE = re.compile(r"^\[\s*\d+\.\d+\]\s")
# The same prefix, capturing seconds and microseconds.
TIMESTAMP_VALUE_RE = re.compile(r"^\[\s*(\d+)\.(\d+)\]")

# QEMU's Malta firmware interface keeps the command line in a 256-byte slot.
QEMU_CMDLINE_MAX = 255

# One counted instruction takes 2**shift ns of guest time: 128 ns by default.
DEFAULT_ICOUNT_SHIFT = 7


def deterministic_args(shift=DEFAULT_ICOUNT_SHIFT):
    """QEMU's arguments for an instruction-counted, repeatable boot."""
    return [
        "-icount", f"shift={shift},sleep=off",
        "-rtc", "clock=vm,base=2020-01-01T00:00:00",
        "-seed", "42",
    ]


# ROM files QEMU loads for the Malta board's devices (network card, display),
# from packages qemu-system-mips only recommends; without one QEMU stops at
# once with 'failed to find romfile "<name>"'.
QEMU_ROM_PACKAGES = {
    "efi-pcnet.rom": "ipxe-qemu",
    "vgabios-cirrus.bin": "seabios",
}
ROMFILE_RE = re.compile(r'failed to find romfile "([^"]+)"')

# Enough to reach back over the PCI scan and the serial set-up that a boot prints before its
# later results.
TAIL_LINES = 120
EXIT_PASS, EXIT_FAIL, EXIT_SETUP = 0, 1, 2


def console_text(raw):
    """A console line as judged: no line end, no time-stamp prefix."""
    return TIMESTAMP_RE.sub("", raw.rstrip("\r\n"), count=1)


# A kernel message that lands inside a user program's line: its time stamp
# somewhere past the line's start.
MIDLINE_STAMP_RE = re.compile(r"\[\s*\d+\.\d{6}\]\s")


class LineRejoiner:
    """Console lines as judged, with a program's line made whole again.

    A user program and the kernel write the same serial port: a kernel
    message can land in the middle of a program's line, after its first
    bytes and before the rest (often just its line end). The message, whole
    from its time stamp to its line end, is judged as its own line; the
    program's bytes before it are held and joined to the next line.
    """

    def __init__(self):
        self.held = ""

    def feed(self, text):
        """The judged lines for one console line (its line end stripped)."""
        text, self.held = self.held + text, ""
        m = MIDLINE_STAMP_RE.search(text, 1)
        if m is None:
            return [text]
        self.held = text[:m.start()]
        return [text[m.start():]]

    def flush(self):
        """What is still held at the end of the output."""
        held, self.held = self.held, ""
        return [held] if held else []


# ---------------------------------------------------------------- TAP ----

TAP_PLAN_RE = re.compile(r"^1\.\.(\d+)\s*(?:#.*)?$")
TAP_RESULT_RE = re.compile(r"^(not ok|ok)\b(?:\s+(\d+))?\s*(?:-\s*)?([^#]*?)\s*(?:#\s*(.*))?$")
TAP_BAIL_RE = re.compile(r"^Bail out!(.*)$")
# A case's own diagnostics are indented comment lines before its result.
TAP_DIAG_RE = re.compile(r"^\s+#")
# Diagnostics kept per failed case, and failed cases whose diagnostics a
# failure report repeats.
DIAG_LINES = 20
DIAG_CASES = 5


@dataclasses.dataclass
class TapReport:
    plan: int = None
    results: list = dataclasses.field(default_factory=list)  # (number, ok, description, directive)
    failed: list = dataclasses.field(default_factory=list)   # descriptions of failed cases
    # (description, console line number of the result, diagnostic lines) per failed case
    failed_diags: list = dataclasses.field(default_factory=list)
    skipped: int = 0
    errors: list = dataclasses.field(default_factory=list)   # protocol faults

    def problems(self):
        """Every reason the stream fails, in the order a reader wants them."""
        out = list(self.errors)
        if self.plan is None:
            out.append("no TAP plan")
        elif self.plan == 0:
            out.append("TAP plan 1..0: no cases ran")
        elif self.plan != len(self.results):
            out.append(f"planned {self.plan} cases but {len(self.results)} ran")
        if self.failed:
            names = ", ".join(self.failed[:5]) + (", ..." if len(self.failed) > 5 else "")
            out.append(f"{len(self.failed)} of {len(self.results)} cases failed: {names}")
        return out


class TapParser:
    """Reads TAP version 13 one console line at a time.

    Only lines that start in column 0 (after the time stamp) are TAP; indented
    lines are case diagnostics. "not ok ... # TODO" is an expected failure and
    does not fail the run; "# SKIP" counts as passed.
    """

    def __init__(self):
        self.report = TapReport()
        self._seen = set()
        self._plan_after_results = False
        self.lines = 0          # console lines fed so far
        self._diags = []        # diagnostics since the last result
        self._diags_dropped = 0

    def feed(self, line):
        r = self.report
        self.lines += 1
        if TAP_DIAG_RE.match(line):
            if len(self._diags) < DIAG_LINES:
                self._diags.append(line)
            else:
                self._diags_dropped += 1
            return
        m = TAP_PLAN_RE.match(line)
        if m:
            if r.plan is not None:
                r.errors.append(f"second TAP plan '{line}'")
                return
            r.plan = int(m.group(1))
            self._plan_after_results = bool(r.results)
            return
        m = TAP_BAIL_RE.match(line)
        if m:
            r.errors.append(f"bail out:{m.group(1)}" if m.group(1).strip() else "bail out")
            return
        m = TAP_RESULT_RE.match(line)
        if not m:
            return
        ok = m.group(1) == "ok"
        expected = len(r.results) + 1
        number = int(m.group(2)) if m.group(2) else expected
        desc = m.group(3) or f"#{number}"
        directive = (m.group(4) or "").strip()
        dword = directive.split(None, 1)[0].upper() if directive else ""
        if self._plan_after_results:
            r.errors.append(f"case {number} after a trailing plan")
        if number in self._seen:
            r.errors.append(f"duplicate case number {number}")
        elif number != expected:
            r.errors.append(f"case {number} out of order (expected {expected})")
        self._seen.add(number)
        r.results.append((number, ok, desc, directive))
        if dword == "SKIP":
            r.skipped += 1
        if not ok and dword != "TODO":
            r.failed.append(desc)
            diags = self._diags
            if self._diags_dropped:
                diags.append(f"    # ... {self._diags_dropped} more diagnostic lines in the log")
            r.failed_diags.append((desc, self.lines, diags))
        self._diags = []
        self._diags_dropped = 0


def parse_tap(lines):
    """Parses console lines (time stamps allowed) into a TapReport."""
    p = TapParser()
    for raw in lines:
        p.feed(console_text(raw))
    return p.report


# ------------------------------------------------------------ judging ----

class Judge:
    """Watches console lines: crash signatures, TAP, --expect/--reject/--until."""

    def __init__(self, tap, expect=(), reject=(), until=None, allow_crash=False,
                 in_order=(), increasing_timestamps=False, unique_after=None):
        self.tap = TapParser() if tap else None
        # After a line matches this, no console line may show twice.
        self.unique_after = re.compile(unique_after) if unique_after else None
        self.unique_seen = None
        self.repeated = None
        # Patterns that must match lines in this order, each after the last.
        self.in_order = [(p, re.compile(p)) for p in in_order]
        self.in_order_next = 0
        self.increasing_timestamps = increasing_timestamps
        self.last_stamp = None
        self.stamp_went_back = None
        # A run that checks a deliberate panic judges it by --expect instead.
        self.crash = [] if allow_crash else [re.compile(s) for s in CRASH_SIGNATURES]
        self.expect = [(p, re.compile(p)) for p in expect]
        self.reject = [(p, re.compile(p)) for p in reject]
        self.until = re.compile(until) if until else None
        self.unmet = {p for p, _ in self.expect}
        self.crashes = []
        self.rejected = []
        self.until_matched = False

    def feed(self, raw):
        """Judges one line; returns True once the --until pattern matched."""
        line = console_text(raw)
        if self.tap:
            self.tap.feed(line)
        if self.unique_after:
            if self.unique_seen is not None:
                if line.strip() and line in self.unique_seen and self.repeated is None:
                    self.repeated = line
                self.unique_seen.add(line)
            elif self.unique_after.search(line):
                self.unique_seen = set()
        if self.in_order_next < len(self.in_order):
            if self.in_order[self.in_order_next][1].search(line):
                self.in_order_next += 1
        if self.increasing_timestamps:
            m = TIMESTAMP_VALUE_RE.match(raw)
            if m:
                stamp = (int(m.group(1)), int(m.group(2)))
                if self.last_stamp is not None and stamp < self.last_stamp and \
                        self.stamp_went_back is None:
                    self.stamp_went_back = raw.rstrip("\r\n")
                self.last_stamp = stamp
        for rx in self.crash:
            if rx.search(line):
                self.crashes.append(line.strip())
        for p, rx in self.expect:
            if p in self.unmet and rx.search(line):
                self.unmet.discard(p)
        for p, rx in self.reject:
            if rx.search(line):
                self.rejected.append((p, line.strip()))
        if self.until and self.until.search(line):
            self.until_matched = True
        return self.until_matched

    def problems(self):
        out = []
        if self.crashes:
            out.append(f"crash: '{self.crashes[0]}'")
        if self.tap:
            out.extend(self.tap.report.problems())
        for p, _ in self.expect:
            if p in self.unmet:
                out.append(f"expected pattern not found: /{p}/")
        if self.in_order_next < len(self.in_order):
            p = self.in_order[self.in_order_next][0]
            where = "at all" if self.in_order_next == 0 else \
                f"after /{self.in_order[self.in_order_next - 1][0]}/"
            out.append(f"ordered pattern not found {where}: /{p}/")
        if self.unique_after and self.unique_seen is None:
            out.append(f"no line matched /{self.unique_after.pattern}/ to check repeats after")
        if self.repeated is not None:
            out.append(f"line shown twice: '{self.repeated}'")
        if self.stamp_went_back is not None:
            out.append(f"time stamp went back: '{self.stamp_went_back}'")
        if self.rejected:
            p, line = self.rejected[0]
            out.append(f"rejected pattern /{p}/ matched: '{line}'")
        return out

    def summary(self):
        if self.tap:
            r = self.tap.report
            s = f"{len(r.results)} cases"
            if r.skipped:
                s += f" ({r.skipped} skipped)"
            todo = sum(1 for _, ok, _, d in r.results if not ok)
            if todo:
                s += f" ({todo} expected failures)"
            return s
        if self.until:
            return f"reached /{self.until.pattern}/"
        return "QEMU stopped cleanly"


# --------------------------------------------------------------- QEMU ----

def qemu_command(args, serial):
    cmd = [args.qemu, "-M", "malta", "-cpu", args.cpu, "-m", str(args.memory),
           "-smp", str(args.smp)]
    if not args.reboot:
        cmd += ["-no-reboot"]
    cmd += ["-display", "none", "-monitor", "none", "-serial", serial]
    if args.serial2:
        # The second UART (ttyS1): a capture file or nothing at all.
        cmd += ["-serial", "null" if args.serial2 == "null" else f"file:{args.serial2}"]
    cmd += ["-kernel", args.kernel]
    if args.append:
        cmd += ["-append", args.append]
    if args.initrd:
        cmd += ["-initrd", args.initrd]
    for i, path in enumerate(args.drive):
        # virtio-blk on PCI: the board's own disk controller is not driven.
        cmd += ["-drive", f"file={path},format=raw,if=none,id=vd{i}",
                "-device", f"virtio-blk-pci,drive=vd{i}"]
    if args.deterministic:
        cmd += deterministic_args(args.icount_shift)
    if args.gdb is not None:
        cmd += ["-gdb", f"tcp::{args.gdb}", "-S"]
    cmd += args.qemu_arg
    return cmd


def _die_with_parent():
    """In the child: a killed runner (even by SIGKILL) takes QEMU with it."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except Exception:
        pass


def _kill_group(proc, grace):
    """Stops QEMU and anything it started: SIGTERM, then SIGKILL after grace."""
    if proc.poll() is not None:
        return
    if grace > 0:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=grace)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


def _process_age():
    """Seconds since this process started, so interpreter start-up counts
    against the time-out too."""
    try:
        with open("/proc/self/stat") as f:
            start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
        age = time.clock_gettime(time.CLOCK_BOOTTIME) - start_ticks / os.sysconf("SC_CLK_TCK")
        return min(max(age, 0.0), 5.0)
    except (OSError, ValueError, IndexError, AttributeError):
        return 0.0


class _Interrupted(Exception):
    pass


def _on_signal(signum, frame):
    raise _Interrupted(signal.Signals(signum).name)


@dataclasses.dataclass
class RunResult:
    status: int = None          # QEMU's exit status, None if we stopped it
    timed_out: bool = False
    until_matched: bool = False
    interrupted: str = None
    stderr: str = ""
    tail: collections.deque = dataclasses.field(
        default_factory=lambda: collections.deque(maxlen=TAIL_LINES))
    raw: bytearray = dataclasses.field(default_factory=bytearray)  # the console as received
    sent: int = 0               # --send-after inputs written


# How often a console kept in a file is read for new lines.
CONSOLE_POLL = 0.02


def _console_pipe():
    """A pipe for the serial console, as large as the host allows.

    When the pipe is full QEMU's serial port retries the byte from its host
    event loop, so the guest's transmitter stays busy for a stretch of host
    time; a polling console then spins a number of instructions that depends
    on how busy the host is, and deterministic runs stop being reproducible.
    A pipe that holds a whole run's console output keeps QEMU's writes from
    ever waiting on this reader.
    """
    r, w = os.pipe()
    try:
        with open("/proc/sys/fs/pipe-max-size") as f:
            size = int(f.read())
        fcntl.fcntl(w, getattr(fcntl, "F_SETPIPE_SZ", 1031), size)
    except (OSError, ValueError):
        pass  # the default size still works, only less reproducibly under load
    return r, w


def run_captured(args, judge, log):
    """Runs QEMU with its serial console streamed to us, judging each line.

    A plain run gets the console on a pipe. A deterministic run gets it in a
    regular file that is read as it grows: however large the pipe, a run
    that prints more than it holds while a busy host's reader lags would
    again hold the UART's transmitter busy for host time (see
    _console_pipe); a file never refuses a write.
    """
    res = RunResult()
    console_file = console_path = None
    # Bytes for the guest's serial input, each written once a console line
    # matches its pattern (in order).
    sends = list(args.send_after)
    if args.deterministic:
        fd, console_path = tempfile.mkstemp(prefix="vorix-console.", suffix=".raw")
        console_file = os.fdopen(fd, "rb")
        cmd = qemu_command(args, f"file:{console_path}")
    else:
        cmd = qemu_command(args, "stdio")
    deadline = time.monotonic() - _process_age() + args.timeout if args.timeout else None
    # Without a terminal on stdin "-serial stdio" still works as long as
    # stdin is an open file; /dev/null gives QEMU nothing to read.
    out_r, out_w = _console_pipe()
    try:
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE if sends else subprocess.DEVNULL,
                                stdout=out_w,
                                stderr=subprocess.PIPE, start_new_session=True,
                                preexec_fn=_die_with_parent)
    except BaseException:
        if console_file:
            console_file.close()
            os.unlink(console_path)
        raise
    finally:
        os.close(out_w)
    out = os.fdopen(out_r, "rb", buffering=0)
    old = {s: signal.signal(s, _on_signal) for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)}
    sel = selectors.DefaultSelector()
    sel.register(out, selectors.EVENT_READ, "out")
    sel.register(proc.stderr, selectors.EVENT_READ, "err")
    partial = b""
    errbuf = bytearray()
    rejoin = LineRejoiner()

    def take_line(raw_bytes):
        log.write(raw_bytes)
        res.raw += raw_bytes
        text = raw_bytes.decode("utf-8", "replace").rstrip("\r\n")
        res.tail.append(text)
        if args.echo:
            print(text, flush=True)
        return judge_lines(rejoin.feed(text))

    def judge_lines(lines):
        matched = False
        for text in lines:
            matched = judge.feed(text) or matched
            if sends and sends[0][0].search(console_text(text)):
                _, data = sends.pop(0)
                res.sent += 1
                try:
                    proc.stdin.write(data)
                    proc.stdin.flush()
                except (BrokenPipeError, OSError):
                    pass
        return matched

    def take(chunk):
        nonlocal partial
        partial += chunk
        while not res.until_matched and b"\n" in partial:
            line, partial = partial.split(b"\n", 1)
            res.until_matched = take_line(line + b"\n")
        log.flush()

    try:
        while not res.until_matched:
            if not sel.get_map():
                # Both pipes are closed: QEMU is exiting and has written
                # all of a console file.
                if console_file:
                    take(console_file.read())
                break
            wait = None
            if deadline is not None:
                wait = deadline - time.monotonic()
                if wait <= 0:
                    res.timed_out = True
                    break
            if console_file:
                wait = CONSOLE_POLL if wait is None else min(wait, CONSOLE_POLL)
            for key, _ in sel.select(wait):
                chunk = os.read(key.fileobj.fileno(), 65536)
                if not chunk:
                    sel.unregister(key.fileobj)
                    continue
                # Next to a console file, QEMU's stdout is only its own messages.
                if key.data == "err" or console_file:
                    errbuf += chunk
                    continue
                take(chunk)
                if res.until_matched:
                    break
            if console_file and not res.until_matched:
                take(console_file.read())
        if partial and not res.until_matched:
            res.until_matched = take_line(partial)
        if not res.until_matched:
            res.until_matched = judge_lines(rejoin.flush())
        if res.timed_out:
            _kill_group(proc, 0)
        elif res.until_matched:
            left = 2.0 if deadline is None else min(2.0, deadline - time.monotonic())
            _kill_group(proc, left)
        else:
            # Both pipes are closed: QEMU is exiting; bound the wait anyway.
            left = None if deadline is None else max(deadline - time.monotonic(), 0.1)
            try:
                res.status = proc.wait(timeout=left)
            except subprocess.TimeoutExpired:
                res.timed_out = True
                _kill_group(proc, 0)
    except _Interrupted as e:
        res.interrupted = str(e)
        _kill_group(proc, 0)
    finally:
        for s, h in old.items():
            signal.signal(s, h)
        if proc.poll() is None:
            _kill_group(proc, 0)
        sel.close()
        out.close()
        log.flush()
        if console_file:
            console_file.close()
            os.unlink(console_path)
    res.stderr = errbuf.decode("utf-8", "replace")
    return res


def run_interactive(args):
    """Serial on the terminal for a person; the console still goes to the log.

    The console is multiplexed with the monitor as usual for QEMU: Ctrl-A x
    quits, Ctrl-A c toggles the monitor, Ctrl-A a sends a Ctrl-A; Ctrl-C
    goes to the guest.
    """
    chardev = f"stdio,id=con0,mux=on,signal=off,logfile={args.log}"
    cmd = qemu_command(args, "chardev:con0")
    i = cmd.index("-monitor")
    cmd[i:i + 2] = ["-chardev", chardev, "-mon", "chardev=con0,mode=readline"]
    proc = subprocess.Popen(cmd)
    old = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        proc.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        print(f"\nrun-qemu: timed out after {args.timeout:g} s", file=sys.stderr)
        return EXIT_FAIL
    finally:
        signal.signal(signal.SIGINT, old)
    return EXIT_PASS if proc.returncode == 0 else EXIT_FAIL


# ---------------------------------------------------------------- CLI ----

def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="run-qemu.py",
        description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    g = p.add_argument_group("machine")
    g.add_argument("--kernel", required=True, metavar="ELF", help="kernel image to boot")
    g.add_argument("--append", default="", metavar="TEXT",
                   help=f"kernel command line (QEMU keeps the first {QEMU_CMDLINE_MAX} characters, "
                        "including the initrd location it adds in front)")
    g.add_argument("--memory", type=int, default=128, metavar="MB", help="RAM size (default 128)")
    g.add_argument("--cpu", default="24Kf", metavar="MODEL",
                   help="CPU model (default 24Kf; 4Kc is the plain Release 1 core)")
    g.add_argument("--smp", type=int, default=1, choices=(1, 2), help="number of processors")
    g.add_argument("--initrd", metavar="FILE", help="initial RAM archive")
    g.add_argument("--reboot", action="store_true",
                   help="a guest restart restarts the board (no -no-reboot), so only a "
                        "power-off ends QEMU by itself")
    g.add_argument("--drive", action="append", default=[], metavar="FILE",
                   help="raw disk image as a virtio-blk PCI device (repeatable, in order)")
    g.add_argument("--deterministic", action="store_true",
                   help="instruction-counted clock, fixed RTC and seed: byte-identical boots")
    g.add_argument("--icount-shift", type=int, default=DEFAULT_ICOUNT_SHIFT, metavar="N",
                   help="with --deterministic, each instruction takes 2**N ns of guest time "
                        f"(default {DEFAULT_ICOUNT_SHIFT}; 0 to 10)")
    g.add_argument("--qemu", default=os.environ.get("VORIX_QEMU", "qemu-system-mips"),
                   metavar="PATH", help="QEMU binary (default $VORIX_QEMU or qemu-system-mips)")
    g.add_argument("--serial2", metavar="FILE|null",
                   help="a second serial port (the guest's ttyS1) captured to FILE, or 'null'")
    g.add_argument("--send-after", nargs=2, action="append", default=[], metavar=("REGEX", "BYTES"),
                   help="write BYTES (Python escapes: \\n, \\x7f) to the guest's serial input once a "
                        "console line matches REGEX; repeatable, each after the one before")
    g.add_argument("--qemu-arg", action="append", default=[], metavar="ARG",
                   help="extra QEMU argument (repeatable; write --qemu-arg=-foo)")

    g = p.add_argument_group("running")
    g.add_argument("--timeout", type=float, metavar="SECONDS",
                   help="kill QEMU and fail after this long (default 60; none with --gdb or "
                        "--interactive unless given)")
    g.add_argument("--log", metavar="FILE",
                   help="serial console log (default <kernel dir>/logs/<kernel name>.log)")
    g.add_argument("--echo", action="store_true", help="also print the console as it arrives")
    g.add_argument("--gdb", nargs="?", type=int, const=1234, metavar="PORT",
                   help="start halted with a gdb server on PORT (default 1234); no time-out")
    g.add_argument("--interactive", action="store_true",
                   help="serial console on this terminal, nothing judged; Ctrl-A x quits")

    g = p.add_argument_group("judging")
    tap = g.add_mutually_exclusive_group()
    tap.add_argument("--tap", dest="tap", action="store_true", default=True,
                     help="judge the console as TAP (default)")
    tap.add_argument("--no-tap", dest="tap", action="store_false",
                     help="no TAP expected (e.g. a boot check)")
    g.add_argument("--expect", action="append", default=[], metavar="REGEX",
                   help="a console line must match (repeatable)")
    g.add_argument("--reject", action="append", default=[], metavar="REGEX",
                   help="no console line may match (repeatable)")
    g.add_argument("--expect-in-order", action="append", default=[], metavar="REGEX",
                   help="a console line must match, after the line that matched the "
                        "previous one of these (repeatable, in order)")
    g.add_argument("--expect-raw", action="append", default=[], metavar="BYTES",
                   help="the console's raw bytes (line ends and all) must contain BYTES "
                        "(Python escapes); repeatable")
    g.add_argument("--expect-raw2", action="append", default=[], metavar="BYTES",
                   help="the --serial2 capture file must contain BYTES (Python escapes); repeatable")
    g.add_argument("--expect-initrd-freed", action="store_true",
                   help="the console must show the --initrd archive's memory given back in whole "
                        "pages: 'Freeing initrd memory: <4 * (size // 4096)>K'")
    g.add_argument("--unique-after", metavar="REGEX",
                   help="after the line that matches REGEX, no console line (without its time "
                        "stamp) may appear twice")
    g.add_argument("--increasing-timestamps", action="store_true",
                   help="no console time stamp may be smaller than the one before")
    g.add_argument("--allow-crash", action="store_true",
                   help="the run is meant to crash (e.g. a panic test): crash "
                        "signatures are not failures; check the crash with --expect")
    g.add_argument("--until", metavar="REGEX",
                   help="stop QEMU and judge as soon as a line matches; "
                        "failing if QEMU stops before")

    args = p.parse_args(argv)
    for opt in ("expect", "reject", "expect_in_order"):
        for rx in getattr(args, opt):
            try:
                re.compile(rx)
            except re.error as e:
                p.error(f"--{opt.replace('_', '-')} {rx!r}: {e}")
    if args.until:
        try:
            re.compile(args.until)
        except re.error as e:
            p.error(f"--until {args.until!r}: {e}")
    if args.memory <= 0:
        p.error("--memory must be positive")
    if not 0 <= args.icount_shift <= 10:
        p.error("--icount-shift must be between 0 and 10")
    if args.icount_shift != DEFAULT_ICOUNT_SHIFT and not args.deterministic:
        p.error("--icount-shift needs --deterministic")
    def unescape(text):
        return text.encode("latin-1").decode("unicode_escape").encode("latin-1")
    sends = []
    for rx, data in args.send_after:
        try:
            sends.append((re.compile(rx), unescape(data)))
        except (re.error, UnicodeError, ValueError) as e:
            p.error(f"--send-after {rx!r} {data!r}: {e}")
    args.send_after = sends
    if sends and (args.deterministic or args.interactive):
        p.error("--send-after needs the console on a pipe (not --deterministic or --interactive)")
    try:
        args.expect_raw = [unescape(b) for b in args.expect_raw]
        args.expect_raw2 = [unescape(b) for b in args.expect_raw2]
    except (UnicodeError, ValueError) as e:
        p.error(f"--expect-raw: {e}")
    if args.expect_initrd_freed and not args.initrd:
        p.error("--expect-initrd-freed needs --initrd FILE")
    if args.expect_raw2 and (not args.serial2 or args.serial2 == "null"):
        p.error("--expect-raw2 needs --serial2 FILE")
    if args.timeout is None:
        args.timeout = None if (args.gdb is not None or args.interactive) else 60.0
    elif args.timeout <= 0:
        p.error("--timeout must be positive")
    if args.timeout is not None:
        # A busy host runs the guest slower in wall-clock time; the test
        # script stretches every time-out alike rather than failing.
        try:
            scale = float(os.environ.get("VORIX_TIMEOUT_SCALE", "1"))
        except ValueError:
            p.error("VORIX_TIMEOUT_SCALE must be a number")
        if not 1 <= scale <= MAX_TIMEOUT_SCALE:
            p.error(f"VORIX_TIMEOUT_SCALE must lie between 1 and {MAX_TIMEOUT_SCALE}")
        args.timeout *= scale
    if args.log is None:
        kdir = os.path.dirname(os.path.abspath(args.kernel))
        name = os.path.splitext(os.path.basename(args.kernel))[0]
        args.log = os.path.join(kdir, "logs", name + ".log")
    return args


def explain_qemu_error(stderr):
    """A set-up fault in QEMU's error output, said with its remedy, or None."""
    m = ROMFILE_RE.search(stderr)
    if not m:
        return None
    rom = m.group(1)
    package = QEMU_ROM_PACKAGES.get(rom)
    brings = f"the package {package} brings it" if package else \
        "one of the ROM packages qemu-system-mips recommends brings it"
    return f"the ROM file {rom} is missing ({brings})"


def setup_error(msg):
    print(f"run-qemu: error: {msg}", file=sys.stderr)
    return EXIT_SETUP


def report_failure(reasons, res, log_path, judge=None):
    print(f"FAIL: {'; '.join(reasons)}", file=sys.stderr)
    # A failed case whose result scrolled out of the tail still shows why.
    tap = judge.tap if judge else None
    if tap:
        first_in_tail = tap.lines - len(res.tail) + 1
        shown = 0
        for desc, line_no, diags in tap.report.failed_diags:
            # Repeated unless the tail already holds the first of them.
            if line_no - len(diags) >= first_in_tail or not diags:
                continue
            if shown == DIAG_CASES:
                print("--- more failed cases: see the log ---", file=sys.stderr)
                break
            print(f"--- diagnostics of {desc} ---", file=sys.stderr)
            for line in diags:
                print(line, file=sys.stderr)
            shown += 1
    print(f"--- last {len(res.tail)} console lines (log: {log_path}) ---", file=sys.stderr)
    for line in res.tail:
        print(line, file=sys.stderr)
    err = res.stderr.strip()
    if err:
        print("--- QEMU stderr ---", file=sys.stderr)
        print(err, file=sys.stderr)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)

    for what, path in [("kernel image", args.kernel), ("initrd", args.initrd)] + \
            [("drive image", d) for d in args.drive]:
        if path is not None and not os.path.isfile(path):
            return setup_error(f"{what} not found: {path}")
    if args.expect_initrd_freed:
        kib = 4 * (os.path.getsize(args.initrd) // 4096)
        args.expect.append(rf"^Freeing initrd memory: {kib}K$")
    cmdline = len(args.append)
    if args.initrd:
        # QEMU puts "rd_start=0x<16 digits> rd_size=<bytes> " in front, in the same slot.
        cmdline += len(f"rd_start=0x{0:016x} rd_size={os.path.getsize(args.initrd)} ")
    if cmdline > QEMU_CMDLINE_MAX:
        print(f"run-qemu: warning: the kernel command line is {cmdline} characters with what "
              f"QEMU adds; it passes only the first {QEMU_CMDLINE_MAX}", file=sys.stderr)
    try:
        os.makedirs(os.path.dirname(os.path.abspath(args.log)), exist_ok=True)
    except OSError as e:
        return setup_error(f"cannot create the log directory: {e}")
    if args.gdb is not None:
        print(f"run-qemu: halted at reset, waiting for gdb: "
              f"gdb-multiarch -ex 'target remote :{args.gdb}' {args.kernel}", file=sys.stderr)

    try:
        if args.interactive:
            return run_interactive(args)
        judge = Judge(args.tap, args.expect, args.reject, args.until, args.allow_crash,
                      args.expect_in_order, args.increasing_timestamps, args.unique_after)
        with open(args.log, "wb") as log:
            res = run_captured(args, judge, log)
    except FileNotFoundError as e:
        return setup_error(f"cannot start QEMU ({e.filename or args.qemu}): {e.strerror}")
    except OSError as e:
        return setup_error(f"cannot run: {e}")

    reasons = []
    if res.interrupted:
        reasons.append(f"interrupted by {res.interrupted}")
    if res.timed_out:
        reasons.append(f"timed out after {args.timeout:g} s")
    elif args.until and not res.until_matched and not res.interrupted:
        reasons.append(f"QEMU stopped before a line matched /{args.until}/")
    if res.status is not None and res.status != 0:
        if res.status < 0:
            reasons.append(f"QEMU killed by signal {-res.status}")
        else:
            first = res.stderr.strip().splitlines()[:1]
            reasons.append(f"QEMU exited with status {res.status}" +
                           (f": {first[0]}" if first else ""))
            explained = explain_qemu_error(res.stderr)
            if explained:
                reasons.append(f"QEMU could not start the board: {explained}; "
                               "run ./scripts/setup.sh as root")
    reasons += judge.problems()
    for want in args.expect_raw:
        if want not in res.raw:
            reasons.append(f"console bytes {want!r} not found")
    if args.expect_raw2:
        try:
            with open(args.serial2, "rb") as f:
                second = f.read()
        except OSError as e:
            second = b""
            reasons.append(f"cannot read the second serial capture: {e}")
        for want in args.expect_raw2:
            if want not in second:
                reasons.append(f"second serial bytes {want!r} not found")
    if args.send_after and not res.interrupted:
        pending = len(args.send_after) - res.sent
        if pending > 0:
            reasons.append(f"{pending} --send-after input(s) never sent: no line matched")

    if reasons:
        report_failure(reasons, res, args.log, judge)
        return EXIT_FAIL
    print(f"PASS: {judge.summary()} (log: {args.log})")
    return EXIT_PASS


if __name__ == "__main__":
    sys.exit(main())
