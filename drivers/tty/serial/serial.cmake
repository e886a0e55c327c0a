# The serial core, its port devices, early consoles and the 8250 family.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/serial_core.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/earlycon.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/8250/8250_early.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/tty/serial/tests/earlycon_test.cpp
)
