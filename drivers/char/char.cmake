# Character devices: the random-number generator and the memory devices.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/char/mem.cpp
  ${CMAKE_SOURCE_DIR}/drivers/char/random.cpp)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/char/tests/mem_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/char/tests/random_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/char/tests/random_bench.cpp)
