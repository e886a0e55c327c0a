# The C libraries the kernel calls: zlib, Zstandard, LZ4, liblzma, xxHash and
# libfdt. Their sources come from Debian's source packages (fetched and
# checked by scripts/fetch-deps.sh into the machine's cache, once) and are built
# here as static libraries for the kernel: kernel code-generation flags, the
# kernel's small C environment (lib/libc/include), their own warnings
# silenced. The linker's --gc-sections keeps only what the kernel calls.

vorix_cache_dir(VORIX_DEPS_DIR deps ${CMAKE_SOURCE_DIR}/scripts/fetch-deps.sh
  zlib libzstd lz4 xz-utils xxhash device-tree-compiler arm-trusted-firmware)
set(VORIX_DEPS_SRC ${VORIX_DEPS_DIR}/src)

# The script returns at once when everything is already unpacked.
execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-deps.sh ${VORIX_DEPS_DIR}
  RESULT_VARIABLE _vorix_fetch_rc)
if(NOT _vorix_fetch_rc EQUAL 0)
  message(FATAL_ERROR "scripts/fetch-deps.sh failed (${_vorix_fetch_rc}): the kernel's "
                      "library dependencies are missing")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/fetch-deps.sh)

# vorix_dep_library(<target> DIR <source dir> SOURCES <files relative to DIR>
#                   [INCLUDES <dirs>] [DEFINES <macros>])
function(vorix_dep_library name)
  cmake_parse_arguments(D "" "DIR" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  set(srcs)
  foreach(f ${D_SOURCES})
    if(NOT EXISTS ${D_DIR}/${f})
      message(FATAL_ERROR "${name}: ${D_DIR}/${f} is missing from the fetched sources")
    endif()
    list(APPEND srcs ${D_DIR}/${f})
  endforeach()
  add_library(${name} STATIC ${srcs})
  set_source_files_properties(${srcs} PROPERTIES LANGUAGE C)
  # The kernel's C environment first, so its string.h and stdlib.h are the
  # ones found; then the compiler's freestanding headers.
  target_include_directories(${name} BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/lib/libc/include)
  target_include_directories(${name} PRIVATE ${D_INCLUDES})
  target_include_directories(${name} SYSTEM PRIVATE ${VORIX_FREESTANDING_INCLUDE})
  target_compile_definitions(${name} PRIVATE NDEBUG ${D_DEFINES})
  # Not our code: no warnings, never -Werror; always optimised.
  target_compile_options(${name} PRIVATE -O2 -w -Wno-error
    -fmacro-prefix-map=${VORIX_DEPS_SRC}/=)
endfunction()

# --- zlib: inflate and deflate, allocation only through zalloc/zfree -------
set(VORIX_ZLIB_DIR ${VORIX_DEPS_SRC}/zlib)
vorix_dep_library(vorix_zlib DIR ${VORIX_ZLIB_DIR}
  SOURCES adler32.c crc32.c deflate.c inffast.c inflate.c inftrees.c trees.c zutil.c
  DEFINES Z_SOLO)
set(VORIX_ZLIB_INCLUDE ${VORIX_ZLIB_DIR})

# --- Zstandard: one-shot and streaming, compression and decompression ------
set(VORIX_ZSTD_DIR ${VORIX_DEPS_SRC}/libzstd/lib)
vorix_dep_library(vorix_zstd DIR ${VORIX_ZSTD_DIR}
  SOURCES
    common/entropy_common.c common/error_private.c common/fse_decompress.c
    common/xxhash.c common/zstd_common.c
    decompress/huf_decompress.c decompress/zstd_ddict.c
    decompress/zstd_decompress.c decompress/zstd_decompress_block.c
    compress/fse_compress.c compress/hist.c compress/huf_compress.c
    compress/zstd_compress.c compress/zstd_compress_literals.c
    compress/zstd_compress_sequences.c compress/zstd_compress_superblock.c
    compress/zstd_double_fast.c compress/zstd_fast.c compress/zstd_lazy.c
    compress/zstd_ldm.c compress/zstd_opt.c
  DEFINES ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1 ZSTD_NO_TRACE DEBUGLEVEL=0)
set(VORIX_ZSTD_INCLUDE ${VORIX_ZSTD_DIR})

# --- LZ4: block and frame decoding (the frame checksums use the xxHash copy
# that LZ4 ships, renamed so it cannot clash with the xxHash library) -------
set(VORIX_LZ4_DIR ${VORIX_DEPS_SRC}/lz4/lib)
vorix_dep_library(vorix_lz4 DIR ${VORIX_LZ4_DIR}
  SOURCES lz4.c lz4frame.c lz4hc.c xxhash.c
  DEFINES XXH_NAMESPACE=LZ4_)
set(VORIX_LZ4_INCLUDE ${VORIX_LZ4_DIR})

# --- liblzma: the XZ container decoder with LZMA2 and the BCJ filters ------
set(VORIX_XZ_DIR ${VORIX_DEPS_SRC}/xz-utils/src)
vorix_dep_library(vorix_xz DIR ${VORIX_XZ_DIR}/liblzma
  SOURCES
    common/common.c common/block_decoder.c common/block_header_decoder.c
    common/block_util.c common/filter_common.c common/filter_decoder.c
    common/filter_flags_decoder.c common/index_hash.c common/stream_decoder.c
    common/stream_buffer_decoder.c common/stream_flags_common.c
    common/stream_flags_decoder.c common/vli_decoder.c common/vli_size.c
    check/check.c check/crc32_fast.c check/crc32_table.c check/crc64_fast.c
    check/crc64_table.c
    lz/lz_decoder.c lzma/lzma_decoder.c lzma/lzma2_decoder.c
    simple/simple_coder.c simple/simple_decoder.c simple/x86.c simple/powerpc.c
    simple/ia64.c simple/arm.c simple/armthumb.c simple/arm64.c simple/sparc.c
  INCLUDES
    ${CMAKE_SOURCE_DIR}/third_party/liblzma
    ${VORIX_XZ_DIR}/liblzma/api ${VORIX_XZ_DIR}/liblzma/common
    ${VORIX_XZ_DIR}/liblzma/check ${VORIX_XZ_DIR}/liblzma/lz
    ${VORIX_XZ_DIR}/liblzma/lzma ${VORIX_XZ_DIR}/liblzma/rangecoder
    ${VORIX_XZ_DIR}/liblzma/simple ${VORIX_XZ_DIR}/liblzma/delta ${VORIX_XZ_DIR}/common
  DEFINES HAVE_CONFIG_H LZMA_API_STATIC)
set(VORIX_XZ_INCLUDE ${VORIX_XZ_DIR}/liblzma/api)

# --- xxHash: XXH32 and XXH64 (XXH3 comes along; unused parts are dropped) --
set(VORIX_XXHASH_DIR ${VORIX_DEPS_SRC}/xxhash)
vorix_dep_library(vorix_xxhash DIR ${VORIX_XXHASH_DIR} SOURCES xxhash.c)
set(VORIX_XXHASH_INCLUDE ${VORIX_XXHASH_DIR})

# --- libfdt: from the device-tree compiler's package, or from the unmodified
# copy another package carries when that one cannot be fetched --------------
file(READ ${VORIX_DEPS_SRC}/libfdt.from _vorix_libfdt_from)
string(STRIP "${_vorix_libfdt_from}" _vorix_libfdt_from)
if(_vorix_libfdt_from STREQUAL "device-tree-compiler")
  set(VORIX_LIBFDT_DIR ${VORIX_DEPS_SRC}/device-tree-compiler/libfdt)
  set(VORIX_LIBFDT_INCLUDE ${VORIX_LIBFDT_DIR})
elseif(_vorix_libfdt_from STREQUAL "arm-trusted-firmware")
  set(VORIX_LIBFDT_DIR ${VORIX_DEPS_SRC}/arm-trusted-firmware/lib/libfdt)
  set(VORIX_LIBFDT_INCLUDE ${VORIX_DEPS_SRC}/arm-trusted-firmware/include/lib/libfdt)
else()
  message(FATAL_ERROR "unknown libfdt source '${_vorix_libfdt_from}'")
endif()
file(GLOB _vorix_libfdt_srcs RELATIVE ${VORIX_LIBFDT_DIR} ${VORIX_LIBFDT_DIR}/fdt*.c)
list(SORT _vorix_libfdt_srcs)
vorix_dep_library(vorix_libfdt DIR ${VORIX_LIBFDT_DIR} SOURCES ${_vorix_libfdt_srcs}
  INCLUDES ${VORIX_LIBFDT_DIR} ${VORIX_LIBFDT_INCLUDE})
message(STATUS "libfdt from Debian source package ${_vorix_libfdt_from}")

set(VORIX_DEP_LIBS vorix_zlib vorix_zstd vorix_lz4 vorix_xz vorix_xxhash vorix_libfdt)
# Headers for kernel code that calls the libraries. xxHash's own header comes
# before LZ4's directory, which carries an older copy of it.
set(VORIX_DEP_INCLUDES ${CMAKE_SOURCE_DIR}/lib/libc/include ${VORIX_XXHASH_INCLUDE}
  ${VORIX_ZLIB_INCLUDE} ${VORIX_ZSTD_INCLUDE} ${VORIX_LZ4_INCLUDE} ${VORIX_XZ_INCLUDE}
  ${VORIX_LIBFDT_INCLUDE})
# Definitions callers must share with the libraries' own build: zlib's
# configuration changes what zlib.h declares.
set(VORIX_DEP_DEFINES Z_SOLO)
