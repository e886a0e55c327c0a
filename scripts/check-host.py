#!/usr/bin/env python3
"""Check that this machine can run Vorix's tests, before any test is judged.

Two checks, each naming what is missing and the Debian package that brings
it (scripts/setup.sh installs them all):
  - every host tool the build and the tests run is on the PATH;
  - QEMU starts the Malta board with the runner's own options (the board's
    network card and display load ROM files from packages QEMU only
    recommends), halted before the first instruction and told to quit.

Exit status: 0 when all is there, 1 when something is missing.

Examples:
  check-host.py --kernel build/vorix.elf
  check-host.py --kernel build/vorix.elf --qemu /opt/qemu/bin/qemu-system-mips --cpu 4Kc
"""

import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP = os.path.join(HERE, "setup.sh")

_spec = importlib.util.spec_from_file_location("run_qemu", os.path.join(HERE, "run-qemu.py"))
run_qemu = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(run_qemu)

# (commands, any of which will do; package; what uses it)
TOOLS = [
    (("clang", "clang-14"), "clang", "compiles the kernel"),
    (("clang++", "clang++-14"), "clang", "compiles the kernel"),
    (("ld.lld", "ld.lld-14"), "lld", "links the kernel"),
    (("llvm-ar", "llvm-ar-14"), "llvm", "archives the dependency libraries"),
    (("llvm-ranlib", "llvm-ranlib-14"), "llvm", "indexes the dependency libraries"),
    (("llvm-nm", "llvm-nm-14"), "llvm", "the symbol table and the host checks"),
    (("llvm-objcopy", "llvm-objcopy-14"), "llvm", "image post-processing"),
    (("llvm-cxxfilt", "llvm-cxxfilt-14"), "llvm", "plain names in the symbol table"),
    (("cmake",), "cmake", "configures the build and runs the tests (ctest)"),
    (("ninja",), "ninja-build", "runs the build"),
    (("ccache",), "ccache", "shares compiled objects between clones"),
    (("qemu-system-mips",), "qemu-system-mips", "the emulated Malta board"),
    (("python3",), "python3", "the runner, generators and host checks"),
    (("dpkg-source",), "dpkg-dev", "unpacking the dependencies' source packages"),
    (("patch",), "patch", "applying Debian's patches to the source packages"),
    (("make",), "make", "building the C library of the user test programs"),
    (("cpio",), "cpio", "initial RAM archives"),
    (("gzip",), "gzip", "compressed test data"),
    (("bzip2",), "bzip2", "compressed test data"),
    (("xz",), "xz-utils", "compressed test data"),
    (("zstd",), "zstd", "compressed test data"),
    (("lz4",), "lz4", "compressed test data"),
    (("lzop",), "lzop", "compressed test data"),
    (("xxhsum",), "xxhash", "reference hashes"),
    (("dtc",), "device-tree-compiler", "reference device trees"),
    (("mke2fs",), "e2fsprogs", "file-system images"),
    (("e2fsck",), "e2fsprogs", "checking file-system images"),
    (("debugfs",), "e2fsprogs", "reading file-system images"),
    (("gdb-multiarch",), "gdb-multiarch", "debugging and host-side checks"),
]

# Administrative tools live here, often outside an ordinary user's PATH.
SBIN_DIRS = ("/usr/sbin", "/sbin")

QUIT_TIMEOUT = 30


def find_tool(names, path=None):
    path = os.environ.get("PATH", os.defpath) if path is None else path
    search = os.pathsep.join([path, *SBIN_DIRS])
    for name in names:
        found = shutil.which(name, path=search)
        if found:
            return found
    return None


def check_tools(tools=TOOLS, path=None):
    """One line per missing tool."""
    problems = []
    for names, package, use in tools:
        if not find_tool(names, path):
            problems.append(f"missing tool {names[0]} ({use}): install the package {package}")
    return problems


def missing_packages(packages):
    """Those of the packages dpkg does not list as installed (none if dpkg
    itself cannot say)."""
    out = []
    for p in packages:
        try:
            r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                               text=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            return []
        if "install ok installed" not in r.stdout:
            out.append(p)
    return out


def board_options(qemu, kernel, cpu, memory):
    """The runner's exact command line, halted, with its monitor on stdin."""
    args = run_qemu.parse_args(["--kernel", kernel, "--qemu", qemu, "--cpu", cpu,
                                "--memory", str(memory)])
    cmd = run_qemu.qemu_command(args, "null")
    i = cmd.index("-monitor")
    cmd[i + 1] = "stdio"
    return cmd + ["-S"]


def check_board(qemu, kernel, cpu, memory):
    """Problems starting the board, or [] when QEMU quit cleanly."""
    cmd = board_options(qemu, kernel, cpu, memory)
    try:
        r = subprocess.run(cmd, input="quit\n", capture_output=True, text=True,
                           timeout=QUIT_TIMEOUT)
    except FileNotFoundError:
        return [f"cannot run QEMU: {qemu} not found: install the package qemu-system-mips"]
    except subprocess.TimeoutExpired:
        return [f"QEMU did not quit within {QUIT_TIMEOUT} s when asked to ({' '.join(cmd)})"]
    if r.returncode == 0:
        return []
    err = r.stderr.strip()
    problems = [f"QEMU cannot start the Malta board ({cpu}, {memory} MiB): "
                + (run_qemu.explain_qemu_error(err) or err.splitlines()[-1] if err else
                   f"exit status {r.returncode}")]
    if run_qemu.ROMFILE_RE.search(err):
        absent = missing_packages(sorted(set(run_qemu.QEMU_ROM_PACKAGES.values())))
        if absent:
            problems.append("packages of the board's ROM files that are not installed: "
                            + " ".join(absent))
    return problems


def setup_packages(setup=SETUP):
    """The package list of scripts/setup.sh."""
    with open(setup) as f:
        text = f.read()
    m = re.search(r"^packages=\((.*?)^\)", text, re.M | re.S)
    if not m:
        raise ValueError(f"{setup}: no packages=( ... ) list")
    words = []
    for line in m.group(1).splitlines():
        words += line.split("#", 1)[0].split()
    return words


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="check-host.py", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 1)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kernel", required=True, metavar="ELF", help="image QEMU loads")
    ap.add_argument("--qemu", default=os.environ.get("VORIX_QEMU", "qemu-system-mips"),
                    metavar="PATH", help="QEMU binary (default $VORIX_QEMU or qemu-system-mips)")
    ap.add_argument("--cpu", action="append", metavar="MODEL",
                    help="CPU model to start the board with (repeatable; default 24Kf)")
    ap.add_argument("--memory", type=int, default=128, metavar="MB")
    args = ap.parse_args(argv)

    if not os.path.isfile(args.kernel):
        print(f"check-host: error: kernel image not found: {args.kernel}", file=sys.stderr)
        return 2
    problems = check_tools()
    for cpu in args.cpu or ["24Kf"]:
        problems += check_board(args.qemu, args.kernel, cpu, args.memory)
        if problems:
            break
    if problems:
        for p in problems:
            print(f"check-host: {p}", file=sys.stderr)
        print("check-host: run ./scripts/setup.sh as root to install what is missing",
              file=sys.stderr)
        return 1
    print(f"check-host: {len(TOOLS)} tools found; QEMU starts the Malta board")
    return 0


if __name__ == "__main__":
    sys.exit(main())
