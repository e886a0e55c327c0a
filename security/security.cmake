# The security framework: start-up and hook dispatch, the capability
# module, the integrity records and the minimum mapping address.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/security/security.cpp
  ${CMAKE_SOURCE_DIR}/security/commoncap.cpp
  ${CMAKE_SOURCE_DIR}/security/min_addr.cpp
  ${CMAKE_SOURCE_DIR}/security/integrity/iint.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/security/tests/min_addr_test.cpp
  ${CMAKE_SOURCE_DIR}/security/tests/lsm_test.cpp
  ${CMAKE_SOURCE_DIR}/security/tests/commoncap_test.cpp
)
