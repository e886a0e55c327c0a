# The PCI core, the board's host bridge and interrupt routing, and the
# south bridge's power-off driver.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/pci/access.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/probe.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/setup-dev.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/bus.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/pci.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/pci-driver.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/setup-res.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/setup-bus.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/quirks.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/save.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/power.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/reset.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/link.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/rebar.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/pci/ops-gt64xxx_pci0.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/pci/pci-malta.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/pci/pci-legacy.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/pci/fixup-malta.cpp
  ${CMAKE_SOURCE_DIR}/drivers/power/reset/piix4-poweroff.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/pci/tests/pci_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/pci/tests/pci_bench.cpp
)
