# The initial root: start-up's file operations and ramfs.
vorix_ktest_group(NAME rootfs SUITES init_calls ramfs)
