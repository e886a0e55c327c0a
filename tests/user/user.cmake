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
  COMMAND sh ${VORIX_USER_SRC}/pack_archive.sh ${VORIX_USER_ROOT} ${VORIX_USER_ARCHIVE}
  DEPENDS ${user_outputs} ${VORIX_USER_SRC}/pack_archive.sh
  COMMENT "Packing the user test archive"
  VERBATIM)
add_custom_target(user_archive DEPENDS ${VORIX_USER_ARCHIVE})

# The user-space groups boot the production image with the archive: /init
# reports one TAP case per program and powers the board off. They need the
# archive unpacked into a memory root, /dev/console and waiting for
# children, which come with the root file system, terminal and signal
# work; until then VORIX_USER_TESTS stays off.
option(VORIX_USER_TESTS "Register the user-space test groups (needs musl's download and build)" OFF)
if(VORIX_USER_TESTS)
  add_test(NAME build.user_archive COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target user_archive)
  set_tests_properties(build.user_archive PROPERTIES FIXTURES_SETUP vorix_user_archive TIMEOUT 1800 LABELS build)
  foreach(cpu ${VORIX_TEST_CPUS})
    set(test user.all.${cpu})
    add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD}
      --kernel ${CMAKE_BINARY_DIR}/vorix.elf --cpu ${cpu} --initrd ${VORIX_USER_ARCHIVE}
      --timeout 60 --log ${VORIX_TEST_LOGS}/${test}.log
      --expect [=[^argv\[0\]=/init$]=] --expect [=[^envp\[0\]=HOME=/$]=]
      --expect [=[^envp\[1\]=TERM=vorix$]=] --expect [=[^reboot: Power down$]=])
    vorix_qemu_test_properties(${test} 60 user)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED vorix_user_archive)
  endforeach()
endif()
