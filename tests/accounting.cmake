# In-kernel suites of CPU-time accounting and waiting for children.
vorix_ktest_group(NAME wait SUITES wait)
