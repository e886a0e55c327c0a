# Open files and their calls: iterators, open-file objects, descriptor
# tables, open and close, stat, directory reading, read, write and seek,
# attribute changes, character devices, sequence files and notification.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/file.cpp
  ${CMAKE_SOURCE_DIR}/fs/file_table.cpp
  ${CMAKE_SOURCE_DIR}/fs/open.cpp
  ${CMAKE_SOURCE_DIR}/fs/read_write.cpp
  ${CMAKE_SOURCE_DIR}/fs/readdir.cpp
  ${CMAKE_SOURCE_DIR}/fs/stat.cpp
  ${CMAKE_SOURCE_DIR}/fs/attr.cpp
  ${CMAKE_SOURCE_DIR}/fs/utimes.cpp
  ${CMAKE_SOURCE_DIR}/fs/char_dev.cpp
  ${CMAKE_SOURCE_DIR}/fs/seq_file.cpp
  ${CMAKE_SOURCE_DIR}/fs/notify/fsnotify.cpp
  ${CMAKE_SOURCE_DIR}/fs/notify/group.cpp
  ${CMAKE_SOURCE_DIR}/fs/notify/mark.cpp
  ${CMAKE_SOURCE_DIR}/fs/notify/notification.cpp
  ${CMAKE_SOURCE_DIR}/fs/files_standin.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/tests/iov_iter_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/fdtable_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/open_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/seq_file_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/read_write_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/readdir_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/open_flags_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/char_dev_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/stat_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/attr_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/open_calls_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/fsnotify_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/files_bench.cpp
)
