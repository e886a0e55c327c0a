# The library's cryptographic primitives, called directly (no algorithm
# registry): BLAKE2s and the ChaCha block functions.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/crypto/blake2s.cpp
  ${CMAKE_SOURCE_DIR}/lib/crypto/chacha.cpp)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/crypto/tests/blake2s_test.cpp
  ${CMAKE_SOURCE_DIR}/lib/crypto/tests/chacha_test.cpp)
