# CPU-time accounting, resource-usage reports and waiting for children.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/sched/cputime.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rusage.cpp
  ${CMAKE_SOURCE_DIR}/kernel/wait.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/tests/wait_test.cpp
)
