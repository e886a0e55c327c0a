# Open files and their calls: iterators, open-file objects, descriptor
# tables, open and close, stat, directory reading, read, write and seek,
# attribute changes, character devices, sequence files and notification.

target_sources(vorix_core PRIVATE
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/tests/iov_iter_test.cpp
)
