# In-kernel suites of system calls and program execution.
vorix_ktest_group(NAME binfmt SUITES binfmt)
vorix_ktest_group(NAME umh SUITES umh)
vorix_ktest_group(NAME mips_module SUITES mips_module)
vorix_ktest_group(NAME clone3 SUITES clone3)
vorix_ktest_group(NAME vectored SUITES vectored)
vorix_ktest_group(NAME fcntl_ioctl SUITES fcntl_ioctl)
