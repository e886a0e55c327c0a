# Faults, page tables, the reverse map, unmapping and the page-cache index,
# with the stand-ins for the parts of reclaim, files and the address-space
# code they call before those exist.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/filemap.cpp
  ${CMAKE_SOURCE_DIR}/mm/folio-compat.cpp
  ${CMAKE_SOURCE_DIR}/mm/memory.cpp
  ${CMAKE_SOURCE_DIR}/mm/mmu_gather.cpp
  ${CMAKE_SOURCE_DIR}/mm/page_vma_mapped.cpp
  ${CMAKE_SOURCE_DIR}/mm/pagewalk.cpp
  ${CMAKE_SOURCE_DIR}/mm/pgtable-generic.cpp
  ${CMAKE_SOURCE_DIR}/mm/rmap.cpp
  ${CMAKE_SOURCE_DIR}/mm/swap_standin.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/mm/tests/adopted_mm_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/bad_pte_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/fault_bench.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/filemap_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/fault_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/pagewalk_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/rmap_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/unmap_test.cpp
  ${CMAKE_SOURCE_DIR}/mm/tests/user_mm_test.cpp
)
