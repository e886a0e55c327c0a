# Signals, credentials, capabilities, per-user accounting and user
# namespaces.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/signal.cpp
  ${CMAKE_SOURCE_DIR}/kernel/signal_standin.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/signal.cpp
  ${CMAKE_SOURCE_DIR}/kernel/cred.cpp
  ${CMAKE_SOURCE_DIR}/kernel/cred_standin.cpp
  ${CMAKE_SOURCE_DIR}/kernel/groups.cpp
  ${CMAKE_SOURCE_DIR}/kernel/capability.cpp
  ${CMAKE_SOURCE_DIR}/kernel/user.cpp
  ${CMAKE_SOURCE_DIR}/kernel/ucount.cpp
  ${CMAKE_SOURCE_DIR}/kernel/user_namespace.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/tests/signal_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/signal_calls_test.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/tests/signal_frame_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/cred_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/userns_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/signal_kthread_test.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/tests/trap_bench.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/tests/trap_bench_stub.S
)
