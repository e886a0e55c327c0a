# The scheduler, its wait queues and completions.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/sched/core.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/classes.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/fair.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/pelt.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/idle.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/stop_task.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/rt.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/deadline.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/affinity.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/syscalls.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/topology.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/wait.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/wait_bit.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/swait.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/completion.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/sched_standin.cpp
  ${CMAKE_SOURCE_DIR}/lib/cpumask.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/core_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/wait_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/completion_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/wait_bit_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/fair_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/topology_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/pelt_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/sched_bench.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/policy_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/share_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/idle_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/tests/affinity_test.cpp
)
