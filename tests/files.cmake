# In-kernel suites of open files and their calls.
vorix_ktest_group(NAME iov_iter SUITES iov_iter)
