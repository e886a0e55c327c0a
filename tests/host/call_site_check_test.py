#!/usr/bin/env python3
"""Tests of call_site_check.py: which names a reason waits for, and whole
runs on a small tree with a stand-in llvm-nm, so that a stale marker or a
stale reason fails and nothing else does."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "call_site_check.py")
sys.path.insert(0, HERE)
from call_site_check import awaited_names  # noqa: E402

AWAITED = [
    # The names a reason waits for, in the clauses that say so.
    ("the fixture tears its spaces down by hand until exit_mmap lands; then create_mm and "
     "destroy_mm become mm_alloc and mmput", {"exit_mmap"}),
    ("CPU devices (get_cpu_device) do not exist until a second CPU can run", {"get_cpu_device"}),
    ("waits for `mmput` and lock_page()", {"mmput", "lock_page"}),
    ("once pagefault_disable is built", {"pagefault_disable"}),
    # Plain words, fields and names outside a waiting clause are not waited for.
    ("asynchronous notification comes with poll and fasync", set()),
    ("the FPU affinity it restores (thread.user_cpus_allowed) does not exist here", set()),
    ("the affinity it restores (p->cpus_mask_ptr) does not exist yet", set()),
    ("interrupt threads call sched_set_normal instead, as the class cannot run them", set()),
    ("the real-time class does not run tasks yet: interrupt threads keep the normal policy "
     "until it does", set()),
]

NM_LINES = """\
80001000 T start_kernel
80002000 T exit_mmap
80003000 T mm_alloc
80004000 W weak_only_helper
80005000 t ktest_detail::scoped(int)
"""


class AwaitedNamesTest(unittest.TestCase):
    def test_cases(self):
        for reason, want in AWAITED:
            with self.subTest(reason=reason):
                self.assertEqual(awaited_names(reason), want)

    def test_the_entry_own_names_are_not_awaited(self):
        self.assertEqual(awaited_names("mm_alloc waits until exit_mmap lands", ["mm_alloc"]),
                         {"exit_mmap"})


class RunTest(unittest.TestCase):
    """The check on a tree of one marker, with an allow-list."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        self.src = os.path.join(root, "src")
        os.makedirs(os.path.join(self.src, "mm"))
        self.image = os.path.join(root, "vorix.elf")
        with open(self.image, "w") as f:
            f.write(NM_LINES)
        # The stand-in nm prints the "image", which holds nm's output.
        self.nm = os.path.join(root, "nm")
        with open(self.nm, "w") as f:
            f.write(f"#!{sys.executable}\nimport sys\nsys.stdout.write(open(sys.argv[-1]).read())\n")
        os.chmod(self.nm, 0o755)
        self.allow = os.path.join(root, "allow.txt")

    def tearDown(self):
        self.dir.cleanup()

    def run_check(self, marker, allow):
        with open(os.path.join(self.src, "mm", "fixture.h"), "w") as f:
            f.write(f"/* CALL SITE: {marker} */\nint x;\n")
        with open(self.allow, "w") as f:
            f.write(textwrap.dedent(allow))
        return subprocess.run([sys.executable, CHECK, "--nm", self.nm, "--source", self.src,
                               "--allow", self.allow, self.image],
                              capture_output=True, text=True)

    def test_cases(self):
        cases = [
            # (marker, allow-list, passes, text the failure must show)
            ("mm_alloc() once the process core makes spaces", "", False,
             "waits for mm_alloc(), which is defined"),
            ("mm_alloc() once the process core makes spaces",
             "mm/fixture.h: mm_alloc  # the spaces are taken down by hand until exit_mmap lands\n",
             False, "allow.txt:1: the reason waits for exit_mmap, which is defined"),
            ("mm_alloc() once the process core makes spaces",
             "mm/fixture.h: mm_alloc  # the spaces are taken down by hand until unmap_all lands\n",
             True, ""),
            # A function only a stand-in defines has not landed.
            ("mm_alloc() once the process core makes spaces",
             "mm/fixture.h: mm_alloc  # until weak_only_helper lands\n", True, ""),
            # A function defined in a namespace counts by its plain name.
            ("mm_alloc() once the process core makes spaces",
             "mm/fixture.h: mm_alloc  # until scoped() exists\n", False,
             "waits for scoped, which is defined"),
            # Defined names that the reason does not wait for.
            ("mm_alloc() once the process core makes spaces",
             "mm/fixture.h: mm_alloc  # the test needs a bare record; exit_mmap frees it\n",
             True, ""),
        ]
        for marker, allow, passes, shown in cases:
            with self.subTest(allow=allow, marker=marker):
                res = self.run_check(marker, allow)
                self.assertEqual(res.returncode == 0, passes, res.stderr)
                self.assertIn(shown, res.stderr)


if __name__ == "__main__":
    unittest.main()
