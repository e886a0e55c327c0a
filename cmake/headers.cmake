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

# An area's private headers (mm/internal.h, kernel/locking/rwsem.h, ...)
# compile alone too, each by its path. They are not included together: two
# areas may keep private helpers of the same name.
file(GLOB_RECURSE VORIX_PRIVATE_HEADERS CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/arch/*.h
  ${CMAKE_SOURCE_DIR}/drivers/*.h
  ${CMAKE_SOURCE_DIR}/init/*.h
  ${CMAKE_SOURCE_DIR}/kernel/*.h
  ${CMAKE_SOURCE_DIR}/lib/*.h
  ${CMAKE_SOURCE_DIR}/mm/*.h)
# The shared headers are checked above; the C library headers the
# dependency libraries build against are not the kernel's.
list(FILTER VORIX_PRIVATE_HEADERS EXCLUDE REGEX "^arch/mips/include/|^lib/libc/")
list(SORT VORIX_PRIVATE_HEADERS)
foreach(header ${VORIX_PRIVATE_HEADERS})
  set(src ${CMAKE_BINARY_DIR}/header-check/${header}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "#include \"${CMAKE_SOURCE_DIR}/${header}\"\n")
  list(APPEND header_sources ${src})
endforeach()

vorix_kernel_objects(vorix_header_check ${header_sources})
