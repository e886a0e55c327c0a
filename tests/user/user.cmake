# User-space test programs: C programs on musl (built from Debian's source
# package by scripts/build-musl.sh, kept in the machine's cache), linked
# static for o32, packed with the host's cpio into a newc archive whose
# /init runs each program as a TAP subtest and powers the board off.
# With VORIX_TEST_USER (the default) the archives are part of the build
# and the user.* groups boot them; the first build downloads and builds
# the library once (a few minutes).
option(VORIX_TEST_USER "Build the user test programs and register their groups (needs musl's download and build)" ON)
# The switch's earlier name, off by default then: dropped so that a build
# tree configured before takes the new default.
unset(VORIX_USER_TESTS CACHE)

vorix_cache_dir(VORIX_MUSL_DIR musl-o32 ${CMAKE_SOURCE_DIR}/scripts/build-musl.sh musl llvm-toolchain-14)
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

# The programs, each "<source>:<place in the archive>": tests/user/<source>.c
# linked with the TAP helper. /init runs every program under bin/, in name
# order, as one TAP subtest each; a new test program needs only its entry
# here. Programs that others start (fixtures/) are not run by themselves.
set(VORIX_USER_PROGRAMS
  init:init
  entry:bin/entry
  exec:bin/exec
  signals:bin/signals
  clocks:bin/clocks
  archive:bin/archive
  tmpfs:bin/tmpfs
  threads:bin/threads
  mappings:bin/mappings
  namespaces:bin/namespaces
  argc:fixtures/argc
  segv:fixtures/segv)
set(user_outputs)
foreach(entry ${VORIX_USER_PROGRAMS})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 name)
  list(GET parts 1 dest)
  set(out ${VORIX_USER_ROOT}/${dest})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORIX_USER_ROOT}/bin ${VORIX_USER_ROOT}/fixtures
    COMMAND ${VORIX_MIPS_CC} -O2 -Wall -Wextra -Werror -o ${out} ${VORIX_USER_SRC}/${name}.c ${VORIX_USER_SRC}/tap.c
      ${VORIX_USER_SRC}/vdso_sym.c
    DEPENDS ${VORIX_MIPS_CC} ${VORIX_USER_SRC}/${name}.c ${VORIX_USER_SRC}/tap.c ${VORIX_USER_SRC}/tap.h
      ${VORIX_USER_SRC}/vdso_sym.c ${VORIX_USER_SRC}/vdso_sym.h
    COMMENT "Building user program ${dest}")
  list(APPEND user_outputs ${out})
endforeach()

# Scripts and refused files, made from a built program.
set(user_fixtures_stamp ${VORIX_USER_DIR}/fixtures.stamp)
set(VORIX_USER_CRC_ROOT ${VORIX_USER_DIR}/crc-root)
add_custom_command(OUTPUT ${user_fixtures_stamp}
  COMMAND ${VORIX_PYTHON} ${VORIX_USER_SRC}/make_fixtures.py ${VORIX_USER_ROOT} ${VORIX_USER_ROOT}/bin/entry
    ${VORIX_USER_CRC_ROOT}
  COMMAND ${CMAKE_COMMAND} -E touch ${user_fixtures_stamp}
  DEPENDS ${VORIX_USER_SRC}/make_fixtures.py ${VORIX_USER_ROOT}/bin/entry
  COMMENT "Writing the user test fixtures")
list(APPEND user_outputs ${user_fixtures_stamp})

add_custom_command(OUTPUT ${VORIX_USER_ARCHIVE}
  COMMAND sh ${VORIX_USER_SRC}/pack_archive.sh ${VORIX_USER_ROOT} ${VORIX_USER_ARCHIVE} ${VORIX_USER_CRC_ROOT}
  DEPENDS ${user_outputs} ${VORIX_USER_SRC}/pack_archive.sh
  COMMENT "Packing the user test archive"
  VERBATIM)

# Archives of the first program's failures: an /init that exits with
# status 3, and an /init without execute permission.
set(VORIX_USER_EXIT3_ARCHIVE ${VORIX_USER_DIR}/init-exit3.cpio)
set(VORIX_USER_NOEXEC_ARCHIVE ${VORIX_USER_DIR}/init-noexec.cpio)
add_custom_command(OUTPUT ${VORIX_USER_EXIT3_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORIX_USER_DIR}/exit3-root
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORIX_USER_DIR}/exit3-root
  COMMAND ${VORIX_MIPS_CC} -O2 -Wall -Wextra -Werror -o ${VORIX_USER_DIR}/exit3-root/init ${VORIX_USER_SRC}/exit3.c
  COMMAND sh ${VORIX_USER_SRC}/pack_archive.sh ${VORIX_USER_DIR}/exit3-root ${VORIX_USER_EXIT3_ARCHIVE}
  DEPENDS ${VORIX_MIPS_CC} ${VORIX_USER_SRC}/exit3.c ${VORIX_USER_SRC}/pack_archive.sh
  COMMENT "Packing the archive whose /init exits with status 3"
  VERBATIM)
add_custom_command(OUTPUT ${VORIX_USER_NOEXEC_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORIX_USER_DIR}/noexec-root
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORIX_USER_DIR}/noexec-root
  COMMAND ${CMAKE_COMMAND} -E copy ${VORIX_USER_ROOT}/init ${VORIX_USER_DIR}/noexec-root/init
  COMMAND chmod 0644 ${VORIX_USER_DIR}/noexec-root/init
  COMMAND sh ${VORIX_USER_SRC}/pack_archive.sh ${VORIX_USER_DIR}/noexec-root ${VORIX_USER_NOEXEC_ARCHIVE}
  DEPENDS ${VORIX_USER_ROOT}/init ${VORIX_USER_SRC}/pack_archive.sh
  COMMENT "Packing the archive whose /init cannot be executed"
  VERBATIM)

# The process-creation figures run as the /init of their own archive.
set(VORIX_USER_BENCH_ARCHIVE ${VORIX_USER_DIR}/bench-exec.cpio)
add_custom_command(OUTPUT ${VORIX_USER_BENCH_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORIX_USER_DIR}/bench-root
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORIX_USER_DIR}/bench-root
  COMMAND ${VORIX_MIPS_CC} -O2 -Wall -Wextra -Werror -o ${VORIX_USER_DIR}/bench-root/init ${VORIX_USER_SRC}/bench_exec.c
  COMMAND sh ${VORIX_USER_SRC}/pack_archive.sh ${VORIX_USER_DIR}/bench-root ${VORIX_USER_BENCH_ARCHIVE}
  DEPENDS ${VORIX_MIPS_CC} ${VORIX_USER_SRC}/bench_exec.c ${VORIX_USER_SRC}/bench.h ${VORIX_USER_SRC}/pack_archive.sh
  COMMENT "Packing the process-creation benchmark archive"
  VERBATIM)

# The system-call, vDSO and signal figures likewise; they run on the test
# image, whose "bench_trap" gives them the bare trap they are measured
# against.
set(VORIX_USER_BENCH_SIGNALS_ARCHIVE ${VORIX_USER_DIR}/bench-signals.cpio)
add_custom_command(OUTPUT ${VORIX_USER_BENCH_SIGNALS_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORIX_USER_DIR}/bench-signals-root
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORIX_USER_DIR}/bench-signals-root
  COMMAND ${VORIX_MIPS_CC} -O2 -Wall -Wextra -Werror -o ${VORIX_USER_DIR}/bench-signals-root/init
    ${VORIX_USER_SRC}/bench_signals.c ${VORIX_USER_SRC}/vdso_sym.c
  COMMAND sh ${VORIX_USER_SRC}/pack_archive.sh ${VORIX_USER_DIR}/bench-signals-root ${VORIX_USER_BENCH_SIGNALS_ARCHIVE}
  DEPENDS ${VORIX_MIPS_CC} ${VORIX_USER_SRC}/bench_signals.c ${VORIX_USER_SRC}/bench.h ${VORIX_USER_SRC}/vdso_sym.c
    ${VORIX_USER_SRC}/vdso_sym.h ${VORIX_USER_SRC}/pack_archive.sh
  COMMENT "Packing the system-call and signal benchmark archive"
  VERBATIM)

# The cached tmpfs read figure, likewise.
set(VORIX_USER_BENCH_TMPFS_ARCHIVE ${VORIX_USER_DIR}/bench-tmpfs.cpio)
add_custom_command(OUTPUT ${VORIX_USER_BENCH_TMPFS_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORIX_USER_DIR}/bench-tmpfs-root
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORIX_USER_DIR}/bench-tmpfs-root
  COMMAND ${VORIX_MIPS_CC} -O2 -Wall -Wextra -Werror -o ${VORIX_USER_DIR}/bench-tmpfs-root/init ${VORIX_USER_SRC}/bench_tmpfs.c
  COMMAND sh ${VORIX_USER_SRC}/pack_archive.sh ${VORIX_USER_DIR}/bench-tmpfs-root ${VORIX_USER_BENCH_TMPFS_ARCHIVE}
  DEPENDS ${VORIX_MIPS_CC} ${VORIX_USER_SRC}/bench_tmpfs.c ${VORIX_USER_SRC}/bench.h ${VORIX_USER_SRC}/pack_archive.sh
  COMMENT "Packing the tmpfs read benchmark archive"
  VERBATIM)

if(VORIX_TEST_USER)
  set(user_all ALL)
endif()
add_custom_target(user_archive ${user_all} DEPENDS ${VORIX_USER_ARCHIVE} ${VORIX_USER_EXIT3_ARCHIVE} ${VORIX_USER_NOEXEC_ARCHIVE}
  ${VORIX_USER_BENCH_ARCHIVE} ${VORIX_USER_BENCH_SIGNALS_ARCHIVE} ${VORIX_USER_BENCH_TMPFS_ARCHIVE})

# The user-space groups boot the production image with an archive.
if(VORIX_TEST_USER)
  # vorix_user_run(<name> <archive> <time-out s> [EVERY_CPU] [runner arguments...]):
  # boots the production image with the archive, on the first CPU model or
  # on each.
  function(vorix_user_run name archive timeout)
    set(run_args ${ARGN})
    set(every OFF)
    if(run_args)
      list(GET run_args 0 first)
      if(first STREQUAL "EVERY_CPU")
        set(every ON)
        list(REMOVE_AT run_args 0)
      endif()
    endif()
    vorix_test_cpus(cpus ${every})
    foreach(cpu ${cpus})
      set(test user.${name}.${cpu})
      add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD}
        --kernel ${CMAKE_BINARY_DIR}/vorix.elf --cpu ${cpu} --initrd ${archive}
        --timeout ${timeout} --log ${VORIX_TEST_LOGS}/${test}.log ${run_args})
      vorix_qemu_test_properties(${test} ${timeout} user)
    endforeach()
  endfunction()

  # Every program as a TAP subtest of /init, which powers the board off.
  vorix_user_run(all ${VORIX_USER_ARCHIVE} 60 EVERY_CPU
    --expect [=[^Trying to unpack rootfs image as initramfs\.\.\.$]=] --expect-initrd-freed
    --expect [=[^LSM: initializing lsm=capability,integrity$]=]
    --expect [=[^Run /init as init process$]=]
    --expect [=[^argv\[0\]=/init$]=] --expect [=[^envp\[0\]=HOME=/$]=]
    --expect [=[^envp\[1\]=TERM=vorix$]=]
    --expect [=[^do_page_fault\(\): sending SIGSEGV to segv for invalid write access to 00000000$]=]
    --expect [=[^reboot: Power down$]=])
  # Words the kernel does not know go to /init: "foo=bar" into its
  # environment, "baz" into its arguments.
  vorix_user_run(cmdline ${VORIX_USER_ARCHIVE} 60 --append "debug foo=bar baz"
    --expect [=[^Unknown kernel command line parameters "baz foo=bar", will be passed to user space\.$]=]
    --expect-in-order [=[^  with arguments:$]=] --expect-in-order [=[^    /init$]=]
    --expect-in-order [=[^    baz$]=] --expect-in-order [=[^  with environment:$]=]
    --expect-in-order [=[^    foo=bar$]=]
    --expect [=[^argv\[1\]=baz$]=] --expect [=[^envp\[2\]=foo=bar$]=]
    --expect [=[^reboot: Power down$]=])
  # Process-creation figures: instruction counts under the counted clock,
  # two boots at once whose consoles must match byte for byte ("nowait":
  # QEMU's skip over a waiting CPU may land late by host timing).
  set(test user.bench_exec.24Kf)
  add_test(NAME ${test} COMMAND ${VORIX_PYTHON}
    ${CMAKE_SOURCE_DIR}/tests/runner/check_deterministic.py --log-dir ${VORIX_TEST_LOGS}/${test}
    --qemu ${VORIX_QEMU} --kernel ${CMAKE_BINARY_DIR}/vorix.elf --cpu 24Kf
    --initrd ${VORIX_USER_BENCH_ARCHIVE} --append nowait --timeout 300
    --expect [=[^fork_exit_wait4 [0-9]+ [0-9]+ [0-9.]+ [0-9.]+$]=]
    --expect [=[^fork_execve_exit_wait4 [0-9]+ [0-9]+ [0-9.]+ [0-9.]+$]=]
    --expect [=[^reboot: Power down$]=])
  vorix_qemu_test_properties(${test} 300 user bench)
  set_tests_properties(${test} PROPERTIES PROCESSORS 2)

  # System-call, vDSO and signal figures against a bare trap (test image).
  set(test user.bench_signals.24Kf)
  add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD}
    --kernel ${CMAKE_BINARY_DIR}/vorix-test.elf --cpu 24Kf --initrd ${VORIX_USER_BENCH_SIGNALS_ARCHIVE}
    --append bench_trap --deterministic --timeout 300 --no-tap --log ${VORIX_TEST_LOGS}/${test}.log
    --expect [=[^null_syscall [0-9]+ [0-9]+ [0-9.]+ 1\.0$]=]
    --expect [=[^vdso_clock_gettime [0-9]+ [0-9]+ [0-9.]+ 0\.0$]=]
    --expect [=[^signal_round_trip [0-9]+ [0-9]+ [0-9.]+ 2\.0$]=]
    --expect [=[^reboot: Power down$]=])
  vorix_qemu_test_properties(${test} 300 user bench)

  set(test user.bench_tmpfs.24Kf)
  add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD}
    --kernel ${CMAKE_BINARY_DIR}/vorix.elf --cpu 24Kf --initrd ${VORIX_USER_BENCH_TMPFS_ARCHIVE} --deterministic
    --timeout 300 --no-tap --log ${VORIX_TEST_LOGS}/${test}.log
    --expect [=[^tmpfs_read_4k [0-9]+ [0-9]+ [0-9.]+ [0-9.]+$]=]
    --expect [=[^reboot: Power down$]=])
  vorix_qemu_test_properties(${test} 300 user bench)

  # The first program's failures end in a panic.
  vorix_user_run(init_exit3 ${VORIX_USER_EXIT3_ARCHIVE} 30 --no-tap --allow-crash
    --until [=[^---. end Kernel panic - not syncing]=]
    --expect [=[^Kernel panic - not syncing: Attempted to kill init! exitcode=0x00000300$]=])
  vorix_user_run(init_noexec ${VORIX_USER_NOEXEC_ARCHIVE} 30 --no-tap --allow-crash
    --append "init=/nonexistent" --until [=[^---. end Kernel panic - not syncing]=]
    --expect [=[^Failed to execute /init \(error -13\)$]=]
    --expect [=[^Kernel panic - not syncing: Requested init /nonexistent failed \(error -2\)\.$]=])
endif()
