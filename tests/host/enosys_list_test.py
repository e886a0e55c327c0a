#!/usr/bin/env python3
"""Tests of scripts/enosys-list.py: what it reads from a system-call table,
the block it writes into the README, and when its check fails."""

import importlib.util
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.normpath(os.path.join(HERE, "..", "..", "scripts", "enosys-list.py"))
_spec = importlib.util.spec_from_file_location("enosys_list", SCRIPT)
el = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(el)

TABLE = textwrap.dedent("""\
    \t.macro\tsys_later function
    \t.weak\t\\function
    \t.word\t\\function
    \t.endm
    EXPORT(sys_call_table)
    \tsys\tsys_syscall                 /* 4000 */
    \tsys_later sys_getuid            /* 4001 */
    \tsys\tsys_ni_syscall              /* 4002 */
    \tsys\tsys_ni_syscall              /* 4003 */
    \tsys_later sys_socket            /* 4004 */
    \tsys\tsys_ni_syscall              /* 4005 */
    \tsys_later sys_setuid            /* 4006 */
    \tsys_later sys_brand_new_call    /* 4007 */
    \tsys_later mipsmt_sys_sched_getaffinity /* 4008 */
    \t.size\tsys_call_table, . - sys_call_table
    \tsys_later sys_after_the_table
    """)


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.table = self.path("table.S", TABLE)

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name, text):
        p = os.path.join(self.dir.name, name)
        with open(p, "w", encoding="utf-8") as f:
            f.write(text)
        return p


class TableTest(Files):
    def test_reads_waiting_handlers_and_not_implemented_numbers(self):
        later, ni = el.read_table(self.table)
        self.assertEqual(later, [(4001, "sys_getuid"), (4004, "sys_socket"), (4006, "sys_setuid"),
                                 (4007, "sys_brand_new_call"),
                                 (4008, "mipsmt_sys_sched_getaffinity")])
        self.assertEqual(ni, [4002, 4003, 4005])

    def test_block_groups_by_area_sorted_with_the_rest_last(self):
        self.assertEqual(el.block(*el.read_table(self.table)).splitlines(), [
            el.BEGIN,
            "- Network: `socket`",
            "- Users, groups and capabilities: `getuid`, `setuid`",
            "- Scheduling: `sched_getaffinity`",
            "- Other: `brand_new_call`",
            "- Not implemented by design (obsolete or reserved numbers): 4002–4003, 4005",
            el.END,
        ])

    def test_ranges(self):
        for numbers, want in [([], ""), ([4017], "4017"), ([4017, 4018, 4020], "4017–4018, 4020"),
                              ([4370, 4371, 4372], "4370–4372")]:
            with self.subTest(numbers=numbers):
                self.assertEqual(el.ranges(numbers), want)


class RunTest(Files):
    def run_script(self, readme, *extra):
        return subprocess.run([sys.executable, SCRIPT, "--table", self.table, "--readme", readme,
                               *extra], capture_output=True, text=True)

    def test_write_then_check(self):
        readme = self.path("README.md", f"# X\n\nbefore\n\n{el.BEGIN}\n- stale\n{el.END}\nafter\n")
        res = self.run_script(readme, "--check")
        self.assertEqual(res.returncode, 1)
        self.assertIn("-- stale", res.stderr)
        self.assertIn("scripts/enosys-list.py --table", res.stderr)

        self.assertEqual(self.run_script(readme).returncode, 0)
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("# X\n\nbefore\n\n" + el.BEGIN + "\n- Network: `socket`\n"))
        self.assertTrue(text.endswith(el.END + "\nafter\n"))
        self.assertEqual(self.run_script(readme, "--check").returncode, 0)

    def test_missing_markers_fail(self):
        readme = self.path("README.md", "# X\n")
        res = self.run_script(readme)
        self.assertNotEqual(res.returncode, 0)
        self.assertIn("mark where the list goes", res.stderr)

    def test_a_built_handler_still_listed_fails(self):
        readme = self.path("README.md", f"{el.BEGIN}\n{el.END}\n")
        self.assertEqual(self.run_script(readme).returncode, 0)
        nm = self.path("nm", f"#!{sys.executable}\nimport sys\nsys.stdout.write(open(sys.argv[-1]).read())\n")
        os.chmod(nm, 0o755)
        for symbols, passes in [("80001000 T sys_getuid\n", False),
                                ("80001000 t sys_setuid\n", False),
                                # A weak stand-in is no handler.
                                ("80001000 W sys_getuid\n", True),
                                ("80001000 T sys_getpid\n", True)]:
            with self.subTest(symbols=symbols):
                image = self.path("vorix.elf", symbols)
                res = self.run_script(readme, "--check", "--nm", nm, "--image", image)
                self.assertEqual(res.returncode == 0, passes, res.stderr)
                if not passes:
                    self.assertIn("make each entry a plain sys", res.stderr)


if __name__ == "__main__":
    unittest.main()
