# Restart, halt and power-off: the stand-ins for what the stop paths call
# of subsystems not built yet, and the tests of the stop paths.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/reboot_standin.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/kernel/tests/reboot_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/reboot_hooks.cpp
)
