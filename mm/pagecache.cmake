# The page cache's read path, readahead, writeback and tmpfs, with the
# stand-ins for what they call before it exists.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/pagecache_standin.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/tests/filemap_read_test.cpp
)
