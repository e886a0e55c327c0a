# Reshaping user mappings after they are made (protection changes, moves,
# write-back of shared file mappings) and taking their pages (get_user_pages).

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/gup.cpp
  ${CMAKE_SOURCE_DIR}/mm/mprotect.cpp
  ${CMAKE_SOURCE_DIR}/mm/mremap.cpp
  ${CMAKE_SOURCE_DIR}/mm/msync.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/tests/gup_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/mprotect_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/mremap_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/msync_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/vm_insert_test.cpp
)
