# Work queues: worker pools, queues, flushing, and the asynchronous calls
# built on them.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/workqueue.cpp
  ${CMAKE_SOURCE_DIR}/kernel/async.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/tests/workqueue_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/async_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/kthread_worker_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/thread_names_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/workqueue_bench.cpp
)
