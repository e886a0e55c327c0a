# User-space test programs: C programs on musl (built from Debian's source
# package by scripts/build-musl.sh, cached in the build tree), linked
# static for o32, packed with the host's cpio into a newc archive whose
# /init runs each program as a TAP subtest and powers the board off.
#   cmake --build <build> --target user_archive
# The archive stays out of the default build until the groups that boot it
# are registered: it needs the library's download and build once.

set(VORIX_MUSL_DIR ${CMAKE_BINARY_DIR}/musl-o32)
set(VORIX_MIPS_CC ${VORIX_MUSL_DIR}/bin/mips-cc)
set(VORIX_USER_DIR ${CMAKE_BINARY_DIR}/user)
set(VORIX_USER_ROOT ${VORIX_USER_DIR}/root)
set(VORIX_USER_ARCHIVE ${VORIX_USER_DIR}/initramfs.cpio)
set(VORIX_USER_SRC ${CMAKE_SOURCE_DIR}/tests/user)
find_program(VORIX_CPIO NAMES cpio)

add_custom_command(OUTPUT ${VORIX_MIPS_CC}
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-musl.sh ${VORIX_MUSL_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/build-musl.sh
  COMMENT "Building musl and the compiler runtime for o32 user programs"
  USES_TERMINAL)

# The programs and where each goes in the archive.
set(VORIX_USER_PROGRAMS init:init entry:bin/entry exec:bin/exec argc:fixtures/argc)
set(user_outputs)
foreach(entry ${VORIX_USER_PROGRAMS})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 dest)
  set(out ${VORIX_USER_ROOT}/${dest})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORIX_USER_ROOT}/bin ${VORIX_USER_ROOT}/fixtures
    COMMAND ${VORIX_MIPS_CC} -O2 -Wall -Wextra -Werror -o ${out} ${VORIX_USER_SRC}/${name}.c ${VORIX_USER_SRC}/tap.c
    DEPENDS ${VORIX_MIPS_CC} ${VORIX_USER_SRC}/${name}.c ${VORIX_USER_SRC}/tap.c ${VORIX_USER_SRC}/tap.h
    COMMENT "Building user program ${dest}")
  list(APPEND user_outputs ${out})
endforeach()

# Scripts and refused files, made from a built program.
set(user_fixtures_stamp ${VORIX_USER_DIR}/fixtures.stamp)
add_custom_command(OUTPUT ${user_fixtures_stamp}
  COMMAND ${VORIX_PYTHON} ${VORIX_USER_SRC}/make_fixtures.py ${VORIX_USER_ROOT} ${VORIX_USER_ROOT}/bin/entry
  COMMAND ${CMAKE_COMMAND} -E touch ${user_fixtures_stamp}
  DEPENDS ${VORIX_USER_SRC}/make_fixtures.py ${VORIX_USER_ROOT}/bin/entry
  COMMENT "Writing the user test fixtures")
list(APPEND user_outputs ${user_fixtures_stamp})

add_custom_command(OUTPUT ${VORIX_USER_ARCHIVE}
  COMMAND sh -c "cd '${VORIX_USER_ROOT}' && find . -mindepth 1 | LC_ALL=C sort | '${VORIX_CPIO}' --quiet -o -H newc --owner=0:0 > '${VORIX_USER_ARCHIVE}'"
  DEPENDS ${user_outputs}
  COMMENT "Packing the user test archive")
add_custom_target(user_archive DEPENDS ${VORIX_USER_ARCHIVE})
