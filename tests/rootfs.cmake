# The initial root: start-up's file operations, ramfs and the archive
# unpacker.
vorix_ktest_group(NAME rootfs SUITES init_calls ramfs initramfs)
