# Data for the library tests, made at build time by the host's own tools
# (gzip, zstd, lz4, xz, dtc, xxhsum) and linked into the test image.

set(VORIX_DEPS_TESTDATA_DIR ${CMAKE_BINARY_DIR}/deps-testdata)
set(_d ${CMAKE_CURRENT_LIST_DIR})
set(_blobs input.bin input.gz input.zst input.lz4 input.xz input-crc32.xz tree.dtb)
foreach(f x86 powerpc ia64 arm armthumb arm64 sparc)
  list(APPEND _blobs input-${f}.xz)
endforeach()
list(TRANSFORM _blobs PREPEND ${VORIX_DEPS_TESTDATA_DIR}/)

add_custom_command(
  OUTPUT ${VORIX_DEPS_TESTDATA_DIR}/deps_testdata.S ${VORIX_DEPS_TESTDATA_DIR}/deps_testdata.h
         ${_blobs}
  COMMAND bash ${_d}/mkdata.sh ${_d} ${VORIX_DEPS_TESTDATA_DIR}
  DEPENDS ${_d}/mkdata.sh ${_d}/gen_input.py ${_d}/tree.dts
  COMMENT "Making the library tests' data with the host's tools"
  VERBATIM)
set_source_files_properties(${VORIX_DEPS_TESTDATA_DIR}/deps_testdata.S PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS "${_blobs}")
set(VORIX_DEPS_TESTDATA_SOURCES ${VORIX_DEPS_TESTDATA_DIR}/deps_testdata.S)
unset(_d)
unset(_blobs)
