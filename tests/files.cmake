# In-kernel suites of open files and their calls.
vorix_ktest_group(NAME iov_iter SUITES iov_iter)
vorix_ktest_group(NAME fdtable SUITES fdtable)
vorix_ktest_group(NAME open SUITES open)
vorix_ktest_group(NAME seq_file SUITES seq_file)
vorix_ktest_group(NAME read_write SUITES read_write)
vorix_ktest_group(NAME readdir SUITES readdir)
vorix_ktest_group(NAME open_flags SUITES open_flags)
vorix_ktest_group(NAME char_dev SUITES char_dev)
