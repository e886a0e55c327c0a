# In-kernel suites of open files and their calls.
vorix_ktest_group(NAME iov_iter SUITES iov_iter)
vorix_ktest_group(NAME fdtable SUITES fdtable)
vorix_ktest_group(NAME open SUITES open)
vorix_ktest_group(NAME seq_file SUITES seq_file)
