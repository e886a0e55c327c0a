# In-kernel suites of system calls and program execution.
vorix_ktest_group(NAME binfmt SUITES binfmt)
vorix_ktest_group(NAME umh SUITES umh)
vorix_ktest_group(NAME mips_module SUITES mips_module)
