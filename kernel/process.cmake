# The process core: task creation and exit, process identifiers, task work,
# kernel threads and their daemon, per-CPU threads and the CPU hot-plug
# states.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/cpu.cpp
  ${CMAKE_SOURCE_DIR}/kernel/pid.cpp
  ${CMAKE_SOURCE_DIR}/kernel/fork.cpp
  ${CMAKE_SOURCE_DIR}/kernel/kthread.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/tests/cpuhp_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/pid_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/fork_test.cpp
)
