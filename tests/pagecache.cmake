# The page cache's read path, readahead, writeback and tmpfs.
vorix_ktest_group(NAME pagecache_io SUITES filemap_read filemap_write readahead truncate)
vorix_ktest_group(NAME backing_dev SUITES backing_dev)
vorix_ktest_group(NAME page_writeback SUITES page_writeback)
# tmpfs: options, remounts, names and data; then a seeded random sequence
# of writes, truncations, punches, fallocates and reads against a model.
vorix_ktest_group(NAME tmpfs SUITES shmem shmem_random)
