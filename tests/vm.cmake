# In-kernel suites of the calls that reshape user mappings.
vorix_ktest_group(NAME mprotect SUITES mprotect REJECT ${VORIX_MM_LEAK_REPORTS})
