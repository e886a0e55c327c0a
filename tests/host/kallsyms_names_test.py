#!/usr/bin/env python3
"""The symbol table's naming rule: what the generator makes of demangled C++
names, case by case."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from kallsyms import plain_name  # noqa: E402

CASES = [
    # A static function, or one in an anonymous namespace, is its bare name.
    ("(anonymous namespace)::cmdline_parse_core(char*, unsigned long*, unsigned long*)",
     "cmdline_parse_core"),
    ("percpu_enable_async()", "percpu_enable_async"),
    ("(anonymous namespace)::percpu_enable_async()", "percpu_enable_async"),
    # Named namespaces and template arguments go, and so does a template's return type.
    ("ktest_detail::show(long long)", "show"),
    ("void (anonymous namespace)::blast_dcache_page<16u>(unsigned long)", "blast_dcache_page"),
    ("unsigned int fold<3, (anonymous namespace)::ring>(int)", "fold"),
    ("outer<int>::inner<char>()", "inner"),
    # An ordinary member is named like a function ...
    ("note_area::note(unsigned int, char const*, unsigned int, unsigned char const*, unsigned int)",
     "note"),
    ("ring::size() const", "size"),
    ("pool::operator_count(int)", "operator_count"),
    # ... but a name that says nothing alone keeps its scopes.
    ("ww_scene::ww_scene(ww_class*, bool, unsigned int)", "ww_scene::ww_scene"),
    ("ww_scene::~ww_scene()", "ww_scene::~ww_scene"),
    ("checker::operator()(int) const", "checker::operator()"),
    ("a::b<int>::operator<(a::b<int> const&) const", "a::b::operator<"),
    ("pool::operator new(unsigned int)", "pool::operator new"),
    ("box::operator unsigned int() const", "box::operator unsigned int"),
    ("(anonymous namespace)::sorts(ktest*)::$_0::__invoke(void const*, void const*)",
     "sorts::$_0::__invoke"),
    ("(anonymous namespace)::forms(ktest*)::$_1::operator()(char const*, ...) const",
     "forms::$_1::operator()"),
    # A part the compiler split off keeps its suffix.
    ("reclaim() (.cold)", "reclaim.cold"),
    # Not understood: the caller keeps the symbol's own name.
    ("void (*handler_for(int))(int)", None),
]


class PlainNames(unittest.TestCase):
    def test_cases(self):
        for demangled, want in CASES:
            with self.subTest(demangled=demangled):
                self.assertEqual(plain_name(demangled), want)


if __name__ == "__main__":
    unittest.main()
