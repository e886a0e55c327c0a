# User address spaces: the area tree and its lookups, the mmap lock, the
# mapping calls, and the memory utility routines with overcommit accounting.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/interval_tree.cpp
  ${CMAKE_SOURCE_DIR}/mm/mmap.cpp
  ${CMAKE_SOURCE_DIR}/mm/mmap_lock.cpp
  ${CMAKE_SOURCE_DIR}/mm/mm_standin.cpp
  ${CMAKE_SOURCE_DIR}/mm/prfile.cpp
  ${CMAKE_SOURCE_DIR}/mm/util.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/tests/brk_stack_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/interval_tree_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/mmap_report_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/mmap_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/util_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/vma_merge_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/vma_test.cpp
)
