# The page cache's read path, readahead, writeback and tmpfs.
vorix_ktest_group(NAME pagecache_io SUITES filemap_read)
