# Reshaping user mappings after they are made: protection changes.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/mprotect.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/tests/mprotect_test.cpp
)
