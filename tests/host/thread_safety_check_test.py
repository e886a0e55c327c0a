#!/usr/bin/env python3
"""The forms the opt-out check accepts as a reason, and what it does not
count as an opt-out at all."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thread_safety_check as check  # noqa: E402

M = check.MACRO


class OptOutTest(unittest.TestCase):
    CASES = [
        # (name, source, [(line, verdict), ...])
        ("same_line_block", f"void f() {M} /* hand-off */\n{{}}\n", [(1, "ok")]),
        ("same_line_slashes", f"void f() {M} // hand-off\n", [(1, "ok")]),
        ("comment_before_on_line", f"/* hand-off */ void f() {M}\n", [(1, "ok")]),
        ("comment_ends_above", f"/* the lock is handed\n * to the next task */\nvoid f() {M}\n", [(3, "ok")]),
        ("closing_line_above", f"/*\n * handed to the next task\n */\nvoid f() {M}\n", [(4, "ok")]),
        ("slashes_above", f"// the lock is handed over\nvoid f()\n\t{M}\n", [(3, "bare")]),
        ("slashes_directly_above", f"void f()\n\t// handed over\n\t{M}\n", [(3, "ok")]),
        ("comment_two_lines_above", f"/* handed over */\n\nvoid f() {M}\n", [(3, "bare")]),
        ("no_reason", f"void f() {M}\n{{\n}}\n", [(1, "bare")]),
        ("empty_comment", f"void f() {M} /* */\n", [(1, "bare")]),
        ("comment_after_on_next_line", f"void f() {M}\n/* why */\n", [(1, "bare")]),
        ("mention_in_comment", f"/* {M} needs a reason */\n// so does {M}\n", []),
        ("mention_in_string", f'const char *s = "{M}";\n', []),
        ("definition", f"#define {M} __attribute__((x))\n", []),
        ("macro_using_it", f"/* exempt expression */\n#define race(e) ([&]() {M} {{ return e; }}())\n",
         [(2, "ok")]),
        ("alias", f"/* a reason far from the uses */\n#define QUIET {M}\nvoid f() QUIET\n", [(2, "alias")]),
        ("longer_name", f"#define {M}_X 1\nint {M}2;\n", []),
        ("two_functions", f"void f() {M} /* a */\nvoid g() {M}\n", [(1, "ok"), (2, "bare")]),
    ]

    def test_cases(self):
        for name, src, want in self.CASES:
            with self.subTest(name):
                self.assertEqual(list(check.opt_outs(src)), want)

    def test_tree_reports_each_bare_opt_out_and_the_total(self):
        with tempfile.TemporaryDirectory() as top:
            files = {
                "kernel/a.cpp": f"void f() {M} /* why */\nvoid g() {M}\n",
                "include/b.h": f"/* why */\nstatic void h() {M}\n",
                "build/c.cpp": f"void skipped() {M}\n",
                "third_party/d.cpp": f"void skipped() {M}\n",
                "kernel/e.txt": f"void skipped() {M}\n",
            }
            for rel, text in files.items():
                os.makedirs(os.path.join(top, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(top, rel), "w") as f:
                    f.write(text)
            run = subprocess.run([sys.executable, check.__file__, "--source", top],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            lines = run.stdout.splitlines()
            self.assertEqual(lines[0].split(": ")[0], os.path.join("kernel", "a.cpp") + ":2")
            self.assertIn("without a reason", lines[0])
            self.assertEqual(lines[-1], "3 opt-outs of the thread-safety analysis, 1 without a reason")
            self.assertEqual(len(lines), 2)

            with open(os.path.join(top, "kernel/a.cpp"), "w") as f:
                f.write(f"void f() {M} /* why */\n")
            run = subprocess.run([sys.executable, check.__file__, "--source", top],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0)
            self.assertEqual(run.stdout.splitlines(), ["2 opt-outs of the thread-safety analysis, 0 without a reason"])


if __name__ == "__main__":
    unittest.main()
