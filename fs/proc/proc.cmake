# The /proc entry tree.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/proc/generic.cpp
  ${CMAKE_SOURCE_DIR}/fs/proc/root.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/proc/tests/proc_tree_test.cpp
)
