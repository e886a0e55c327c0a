# In-kernel suites of the calls that reshape user mappings.
vorix_ktest_group(NAME vm SUITES mprotect msync mremap gup vm_insert min_addr REJECT ${VORIX_MM_LEAK_REPORTS})
