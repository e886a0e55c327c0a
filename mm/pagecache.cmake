# The page cache's read path, readahead, writeback and tmpfs, with the
# stand-ins for what they call before it exists.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/backing-dev.cpp
  ${CMAKE_SOURCE_DIR}/mm/fadvise.cpp
  ${CMAKE_SOURCE_DIR}/mm/page-writeback.cpp
  ${CMAKE_SOURCE_DIR}/mm/readahead.cpp
  ${CMAKE_SOURCE_DIR}/mm/shmem.cpp
  ${CMAKE_SOURCE_DIR}/mm/truncate.cpp
  ${CMAKE_SOURCE_DIR}/mm/pagecache_standin.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/tests/backing_dev_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/filemap_read_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/filemap_write_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/page_writeback_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/readahead_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/shmem_random_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/shmem_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/truncate_test.cpp
)
