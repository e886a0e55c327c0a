# Super blocks, contexts, mounts, namespaces and the simple file systems.
vorix_ktest_group(NAME fs_mounts SUITES filesystems fs_parser fs_context super mount libfs)
