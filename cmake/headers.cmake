# Every header compiles on its own, so include order never matters: each one
# gets a one-line source file in the build tree, built with the kernel's flags
# as part of the default build. One more file includes them all together, so
# two headers that define the same thing are caught too.

file(GLOB_RECURSE VORIX_CHECKED_HEADERS CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/include/*.h
  ${CMAKE_SOURCE_DIR}/arch/mips/include/*.h)
list(SORT VORIX_CHECKED_HEADERS)

set(header_sources)
set(all_headers "")
foreach(header ${VORIX_CHECKED_HEADERS})
  string(REGEX REPLACE "^(arch/mips/)?include/" "" included ${header})
  set(src ${CMAKE_BINARY_DIR}/header-check/${header}.cpp)
  # Written only when its text changes, so a reconfigure rebuilds nothing.
  file(CONFIGURE OUTPUT ${src} CONTENT "#include <${included}>\n")
  list(APPEND header_sources ${src})
  string(APPEND all_headers "#include <${included}>\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/header-check/all-headers.cpp CONTENT "${all_headers}")
list(APPEND header_sources ${CMAKE_BINARY_DIR}/header-check/all-headers.cpp)

vorix_kernel_objects(vorix_header_check ${header_sources})
