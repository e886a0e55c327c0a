# Diagnostic helpers beside the stack dump: rate limiting and the lock
# debugging switch.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/ratelimit.cpp
  ${CMAKE_SOURCE_DIR}/lib/debug_locks.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/tests/ratelimit_test.cpp
)
