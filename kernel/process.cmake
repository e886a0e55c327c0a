# The process core: task creation and exit, process identifiers, task work,
# kernel threads and their daemon, per-CPU threads and the CPU hot-plug
# states.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/cpu.cpp
  ${CMAKE_SOURCE_DIR}/kernel/pid.cpp
  ${CMAKE_SOURCE_DIR}/kernel/fork.cpp
  ${CMAKE_SOURCE_DIR}/kernel/kthread.cpp
  ${CMAKE_SOURCE_DIR}/kernel/exit.cpp
  ${CMAKE_SOURCE_DIR}/kernel/task_work.cpp
  ${CMAKE_SOURCE_DIR}/kernel/smpboot.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/tests/cpuhp_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/pid_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/fork_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/kthread_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/smpboot_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/task_work_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/exit_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/exit_group_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/process_tree_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/mm_refs_test.cpp
)
