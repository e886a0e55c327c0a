#!/usr/bin/env python3
"""Tests of scripts/check-host.py, the check that runs before any test.

SetupListTest and ToolsTest need nothing but this tree. BoardTest starts
the real QEMU from a private prefix that lacks the board's ROM files (QEMU
looks for its data beside its own binary), so the failure a fresh machine
meets is shown without uninstalling anything; it needs VORIX_BUILD_DIR.

Run: VORIX_BUILD_DIR=<build> VORIX_QEMU=<qemu> python3 test_check_host.py
"""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.normpath(os.path.join(HERE, "..", "..", "scripts"))
CHECK = os.path.join(SCRIPTS, "check-host.py")
RUNNER = os.path.join(SCRIPTS, "run-qemu.py")
BUILD = os.environ.get("VORIX_BUILD_DIR")
QEMU = os.environ.get("VORIX_QEMU", "qemu-system-mips")

_spec = importlib.util.spec_from_file_location("check_host", CHECK)
ch = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ch)


class SetupListTest(unittest.TestCase):
    def test_every_checked_package_is_installed_by_setup(self):
        setup = set(ch.setup_packages())
        checked = {p for _, p, _ in ch.TOOLS} | set(ch.run_qemu.QEMU_ROM_PACKAGES.values())
        self.assertEqual(sorted(checked - setup), [], "add them to scripts/setup.sh")
        self.assertEqual(sorted(setup - checked), [], "add a tool or ROM file they bring to the check")

    def test_setup_list_is_read_without_comments(self):
        with tempfile.NamedTemporaryFile("w", suffix=".sh") as f:
            f.write("x=1\npackages=(\n  a b   # c d\n  e\n)\nother=(f)\n")
            f.flush()
            self.assertEqual(ch.setup_packages(f.name), ["a", "b", "e"])


class ToolsTest(unittest.TestCase):
    def test_missing_tool_names_its_package(self):
        tools = [(("no-such-tool-vorix",), "vorix-pkg", "nothing"), (("python3",), "python3", "x")]
        self.assertEqual(ch.check_tools(tools),
                         ["missing tool no-such-tool-vorix (nothing): install the package vorix-pkg"])

    def test_any_listed_name_will_do(self):
        self.assertEqual(ch.check_tools([(("no-such-tool-vorix", "python3"), "python3", "x")]), [])

    def test_administrative_tools_are_found_off_the_path(self):
        found = ch.find_tool(("e2fsck",), path="/nonexistent")
        if not found:
            self.skipTest("e2fsprogs is not installed here")
        self.assertTrue(found.startswith(ch.SBIN_DIRS), found)


@unittest.skipUnless(BUILD, "set VORIX_BUILD_DIR to the build directory")
class BoardTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        real = shutil.which(QEMU)
        if not real:
            raise unittest.SkipTest(f"{QEMU} is not installed")
        cls.kernel = os.path.join(BUILD, "vorix.elf")
        cls.tmp = tempfile.TemporaryDirectory(dir=BUILD)
        # <prefix>/bin/qemu-system-mips finds its ROM files under <prefix>/share
        # and <prefix>/lib, which hold only what a case puts there.
        cls.prefixes = {}
        for name in ("no_roms", "no_seabios"):
            prefix = os.path.join(cls.tmp.name, name)
            os.makedirs(os.path.join(prefix, "bin"))
            qemu = os.path.join(prefix, "bin", "qemu-system-mips")
            try:
                os.link(os.path.realpath(real), qemu)
            except OSError:
                shutil.copy2(os.path.realpath(real), qemu)
            cls.prefixes[name] = qemu
        ipxe = "/usr/lib/ipxe/qemu"
        if os.path.isdir(ipxe):
            os.makedirs(os.path.join(cls.tmp.name, "no_seabios", "lib", "ipxe"))
            os.symlink(ipxe, os.path.join(cls.tmp.name, "no_seabios", "lib", "ipxe", "qemu"))
        else:
            del cls.prefixes["no_seabios"]
        if not ch.check_board(cls.prefixes["no_roms"], cls.kernel, "24Kf", 128):
            cls.tmp.cleanup()
            raise unittest.SkipTest("this QEMU does not look for its ROM files beside itself")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check(self, qemu, *extra):
        return subprocess.run([sys.executable, CHECK, "--kernel", self.kernel, "--qemu", qemu, *extra],
                              capture_output=True, text=True, timeout=60)

    def test_installed_qemu_starts_the_board(self):
        p = self.check(QEMU, "--cpu", "24Kf", "--cpu", "4Kc")
        self.assertEqual(p.returncode, 0, p.stderr)

    def test_missing_rom_is_named_with_its_package(self):
        cases = [("no_roms", "efi-pcnet.rom", "ipxe-qemu"), ("no_seabios", "vgabios-cirrus.bin", "seabios")]
        for prefix, rom, package in cases:
            if prefix not in self.prefixes:
                continue
            with self.subTest(prefix):
                p = self.check(self.prefixes[prefix])
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertIn(f"check-host: QEMU cannot start the Malta board (24Kf, 128 MiB): the ROM "
                              f"file {rom} is missing (the package {package} brings it)", p.stderr)
                self.assertIn("run ./scripts/setup.sh as root", p.stderr)

    def test_runner_names_the_missing_rom_too(self):
        p = subprocess.run([sys.executable, RUNNER, "--qemu", self.prefixes["no_roms"], "--kernel",
                            self.kernel, "--log", os.path.join(self.tmp.name, "runner.log"), "--no-tap"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
        self.assertIn("QEMU could not start the board: the ROM file efi-pcnet.rom is missing "
                      "(the package ipxe-qemu brings it); run ./scripts/setup.sh as root", p.stderr)


if __name__ == "__main__":
    unittest.main()
