# The security framework: the minimum mapping address and its setting.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/security/min_addr.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/security/tests/min_addr_test.cpp
)
