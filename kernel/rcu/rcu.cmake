# Read-copy update: callback lists, tree RCU, SRCU, and the locks built on
# grace periods; context tracking of idle, which RCU reads.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/rcu/rcu_segcblist.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tree.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tree_plugin.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tree_exp.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tree_stall.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tree_kvfree.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/update.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/sync.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/srcutree.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/sched_debug_standin.cpp
  ${CMAKE_SOURCE_DIR}/kernel/locking/percpu-rwsem.cpp
  ${CMAKE_SOURCE_DIR}/kernel/context_tracking.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tests/rcu_segcblist_test.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tests/rcu_tree_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tests/srcu_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tests/rcu_sync_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tests/rcu_stall_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tests/rcu_bench.cpp
)
