# Read-copy update: callback lists, tree RCU, SRCU, and the locks built on
# grace periods.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/rcu/rcu_segcblist.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/rcu/tests/rcu_segcblist_test.cpp
)
