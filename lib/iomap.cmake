# I/O accessors, BAR mapping and the logical port registry.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/iomap.cpp
  ${CMAKE_SOURCE_DIR}/lib/pci_iomap.cpp
  ${CMAKE_SOURCE_DIR}/lib/logic_pio.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/tests/iomap_test.cpp
)
