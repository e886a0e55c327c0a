# Helpers that register QEMU boots as CTest tests. Every boot goes through
# scripts/run-qemu.py, which enforces its own time-out; CTest's TIMEOUT sits a
# little above it so a stuck runner still cannot stall the suite.

# The system's interpreter first: it starts faster than a version-manager shim.
find_program(VORIX_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VORIX_PYTHON NAMES python3 REQUIRED)
find_program(VORIX_QEMU NAMES qemu-system-mips)
if(NOT VORIX_QEMU)
  message(WARNING "qemu-system-mips not found: the QEMU tests will fail until it is installed")
  set(VORIX_QEMU qemu-system-mips)
endif()

set(VORIX_TEST_CPUS 24Kf 4Kc CACHE STRING
    "CPU models every QEMU test runs on (24Kf is QEMU's default, 4Kc the plain Release 1 core)")
set(VORIX_RUN_QEMU ${CMAKE_SOURCE_DIR}/scripts/run-qemu.py)
set(VORIX_TEST_LOGS ${CMAKE_BINARY_DIR}/logs)
# Head room of CTest's time-out over the runner's, whose own time-out a busy
# host may stretch up to VORIX_TIMEOUT_SCALE_MAX times (scripts/test.sh).
set(VORIX_TIMEOUT_SLACK 15)
set(VORIX_TIMEOUT_SCALE_MAX 8)

# The test plan: a boot runs once per configuration its outcome can depend
# on. Every suite runs on every CPU model in one boot per model (ktest.all,
# host-timed: the order check, with real interrupts and host timing), and at
# 768 MiB under the instruction-counted clock (ktest.all_768m). A group or
# row of its own boots once, on the first model, and a ktest group under the
# instruction-counted clock (repeatable, and waits cost no host time); one
# whose boot options or checks depend on the model says EVERY_CPU, one that
# checks host timing says HOST_TIMED. VORIX_TEST_EVERY_CPU runs everything on
# every model.
option(VORIX_TEST_EVERY_CPU "Run every group and row on every CPU model, not only those that depend on it" OFF)

# vorix_test_cpus(<var> <every-cpu>): the models a boot runs on.
function(vorix_test_cpus var every)
  if(every OR VORIX_TEST_EVERY_CPU)
    set(${var} ${VORIX_TEST_CPUS} PARENT_SCOPE)
  else()
    list(GET VORIX_TEST_CPUS 0 first)
    set(${var} ${first} PARENT_SCOPE)
  endif()
endfunction()

# ctest first brings the images up to date, so it never boots stale ones.
add_test(NAME build.images COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR})
set_tests_properties(build.images PROPERTIES FIXTURES_SETUP vorix_images TIMEOUT 1800 LABELS build)

# The runner's command line, shared by every QEMU test.
set(VORIX_RUNNER_CMD ${VORIX_PYTHON} ${VORIX_RUN_QEMU} --qemu ${VORIX_QEMU})

# Before any test is judged: every host tool is there and QEMU starts the
# board with the runner's options. A missing package then fails here, once
# and by name, and the tests that need the host are not run.
set(cpu_args)
foreach(cpu ${VORIX_TEST_CPUS})
  list(APPEND cpu_args --cpu ${cpu})
endforeach()
add_test(NAME host.preflight COMMAND ${VORIX_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/check-host.py
  --qemu ${VORIX_QEMU} --kernel ${CMAKE_BINARY_DIR}/vorix.elf ${cpu_args})
set_tests_properties(host.preflight PROPERTIES
  FIXTURES_SETUP vorix_host FIXTURES_REQUIRED vorix_images TIMEOUT 60 LABELS host)
# What every test that boots an image or runs a host tool requires.
set(VORIX_TEST_FIXTURES "vorix_images;vorix_host")

# vorix_qemu_test_properties(<test> <runner time-out s> <labels...>)
function(vorix_qemu_test_properties test timeout)
  math(EXPR ctest_timeout "${timeout} * ${VORIX_TIMEOUT_SCALE_MAX} + ${VORIX_TIMEOUT_SLACK}")
  set_tests_properties(${test} PROPERTIES
    TIMEOUT ${ctest_timeout}
    FIXTURES_REQUIRED "${VORIX_TEST_FIXTURES}"
    LABELS "qemu;${ARGN}")
endfunction()

# vorix_ktest_group(NAME <group> SUITES <suite[,suite...]> [CPUS <model>...]
#                   [EVERY_CPU] [HOST_TIMED | DETERMINISTIC [ICOUNT_SHIFT <n>]]
#                   [MEMORY <MB>] [TIMEOUT <s>] [APPEND <extra command line>]
#                   [REJECT <regex>...] [QEMU_ARGS <argument>...])
# Boots vorix-test.elf with "ktest=<suites>" as the test ktest.<group>.<cpu>,
# judged as TAP: on the first CPU model, or on each with EVERY_CPU (or on the
# CPUS given). Suites are names or name* prefixes, as on the kernel command
# line. The boot runs under the instruction-counted clock unless HOST_TIMED;
# ICOUNT_SHIFT sets that clock's rate (2**n ns an instruction, default 7).
function(vorix_ktest_group)
  cmake_parse_arguments(G "DETERMINISTIC;HOST_TIMED;EVERY_CPU" "NAME;MEMORY;TIMEOUT;APPEND;ICOUNT_SHIFT"
    "SUITES;CPUS;REJECT;QEMU_ARGS" ${ARGN})
  if(NOT G_NAME OR NOT G_SUITES)
    message(FATAL_ERROR "vorix_ktest_group: NAME and SUITES are required")
  endif()
  if(G_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorix_ktest_group(${G_NAME}): unknown arguments ${G_UNPARSED_ARGUMENTS}")
  endif()
  string(REPLACE ";" "," suites "${G_SUITES}")
  set_property(GLOBAL APPEND PROPERTY VORIX_KTEST_REGISTERED ${G_SUITES})
  if(G_DETERMINISTIC AND G_HOST_TIMED)
    message(FATAL_ERROR "vorix_ktest_group(${G_NAME}): DETERMINISTIC and HOST_TIMED exclude each other")
  endif()
  if(NOT G_HOST_TIMED)
    set(G_DETERMINISTIC ON)
  endif()
  if(NOT G_CPUS)
    vorix_test_cpus(G_CPUS "${G_EVERY_CPU}")
  endif()
  if(NOT G_MEMORY)
    set(G_MEMORY 128)
  endif()
  if(NOT G_TIMEOUT)
    set(G_TIMEOUT 60)
  endif()
  set(cmdline "ktest=${suites}")
  if(G_APPEND)
    string(APPEND cmdline " ${G_APPEND}")
  endif()
  # Suites run in the boot task before the scheduler exists and in PID 1
  # after it; none may ever sleep in a CPU's idle task.
  set(extra --reject [=[^bad: scheduling from the idle thread!$]=])
  if(G_DETERMINISTIC)
    list(APPEND extra --deterministic)
  endif()
  if(DEFINED G_ICOUNT_SHIFT)
    if(G_HOST_TIMED)
      message(FATAL_ERROR "vorix_ktest_group(${G_NAME}): ICOUNT_SHIFT needs the instruction-counted clock")
    endif()
    list(APPEND extra --icount-shift ${G_ICOUNT_SHIFT})
  endif()
  foreach(r ${G_REJECT})
    list(APPEND extra --reject ${r})
  endforeach()
  foreach(q ${G_QEMU_ARGS})
    list(APPEND extra --qemu-arg=${q})
  endforeach()
  foreach(cpu ${G_CPUS})
    set(test ktest.${G_NAME}.${cpu})
    add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD}
      --kernel ${CMAKE_BINARY_DIR}/vorix-test.elf --cpu ${cpu} --memory ${G_MEMORY}
      --timeout ${G_TIMEOUT} --append ${cmdline} --log ${VORIX_TEST_LOGS}/${test}.log ${extra})
    vorix_qemu_test_properties(${test} ${G_TIMEOUT} ktest)
  endforeach()
endfunction()
