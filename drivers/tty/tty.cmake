# The terminal core: drivers, records, settings, line disciplines, flip
# buffers, ports and N_TTY; with the byte FIFO the ports' transmit buffers
# use.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/kfifo.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tty_io.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tty_ioctl.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tty_jobctrl.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tty_ldisc.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tty_ldsem.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tty_buffer.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tty_port.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/n_null.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/n_tty.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/tty/tests/tty_core_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tests/tty_test_driver.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tests/n_tty_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tests/tty_ioctl_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tests/tty_file_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/tty/tests/n_tty_bench.cpp
)
