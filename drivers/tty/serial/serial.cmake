# The serial core, its port devices, early consoles and the 8250 family.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/serial_core.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/serial_base_bus.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/serial_ctrl.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/serial_port.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/earlycon.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/8250/8250_early.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/8250/8250_core.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/8250/8250_port.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/8250/8250_platform.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/tests/earlycon_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/tests/serial_core_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/8250/tests/8250_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/8250/tests/8250_bench.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/8250/tests/8250_host_test.cpp
)
