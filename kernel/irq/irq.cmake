# Interrupts: descriptors, flow handlers, requests, domains, softirqs, and
# the controllers of the board.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/irq/irqdesc.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/handle.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/chip.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/dummychip.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/resend.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/spurious.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/manage.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/irqdomain.cpp
  ${CMAKE_SOURCE_DIR}/kernel/softirq.cpp
)
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/irq.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/mti-malta/malta-int.cpp
  ${CMAKE_SOURCE_DIR}/drivers/irqchip/irqchip.cpp
  ${CMAKE_SOURCE_DIR}/drivers/irqchip/irq-mips-cpu.cpp
  ${CMAKE_SOURCE_DIR}/drivers/irqchip/irq-i8259.cpp
  ${CMAKE_SOURCE_DIR}/drivers/of/irq.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/irq/tests/irq_test_chip.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/tests/irqdesc_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/tests/irq_flow_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/tests/irq_request_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/tests/irqdomain_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/tests/spurious_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/tests/spurious_rtc_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/tests/irq_thread_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/irq/tests/irq_affinity_test.cpp
)
include(${CMAKE_SOURCE_DIR}/drivers/of/tests/of_irq_test.cmake)
target_sources(vorix_tests PRIVATE ${CMAKE_SOURCE_DIR}/drivers/irqchip/tests/irqchip_test.cpp)
target_sources(vorix_core PRIVATE ${CMAKE_SOURCE_DIR}/arch/mips/kernel/idle.cpp)
target_sources(vorix_tests PRIVATE ${CMAKE_SOURCE_DIR}/arch/mips/kernel/tests/idle_test.cpp)
target_sources(vorix_core PRIVATE ${CMAKE_SOURCE_DIR}/kernel/irq_work.cpp)
target_sources(vorix_core PRIVATE ${CMAKE_SOURCE_DIR}/kernel/stop_machine.cpp)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/tests/softirq_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/tasklet_test.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/tests/smp_call_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/irq_work_test.cpp
)
target_sources(vorix_tests PRIVATE ${CMAKE_SOURCE_DIR}/drivers/irqchip/tests/irq_bench.cpp)
target_sources(vorix_tests PRIVATE ${CMAKE_SOURCE_DIR}/kernel/tests/stop_machine_test.cpp)
