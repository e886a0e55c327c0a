# The start-up acceptance table: what the serial console shows from the
# first task to the end of PID 1's work, one row per boot, run as
# acceptance.<row>.<cpu> on the first CPU model or on each (EVERY_CPU), under
# the instruction-counted clock unless HOST_TIMED.
#
# vorix_acceptance_row(NAME <row> [APPEND <command line>] [SUITES <ktest list>]
#                      [EVERY_CPU] [HOST_TIMED] [IN_ORDER <regex>...] [EXPECT <regex>...]
#                      [REJECT <regex>...] [UNTIL <regex>] [CRASH] [REPORTS_BUG]
#                      [INITRD <file> FIXTURES <fixture>...])
# Without UNTIL the board must stop by itself. SUITES boots the test image
# with those suites, judged as TAP as well.
# Every row also checks what any boot must show: the interrupt descriptors
# and the processor bring-up, time stamps that never go back, and no line
# that reports a bug (unless the row is about one: REPORTS_BUG), a warning
# or a bad state.

set(VORIX_ANY_BOOT_EXPECT
  [=[^NR_IRQS: 256$]=]
  [=[^clocksource: jiffies: mask: 0xffffffff max_cycles: 0xffffffff, max_idle_ns: 19112604462750000 ns$]=]
  [=[^sched_clock: 32 bits at \d+MHz, resolution ]=]
  [=[^Calibrating delay loop\.\.\. .*BogoMIPS \(lpj=]=]
  [=[^smp: Brought up 1 node, 1 CPU$]=]
  [=[^clocksource: Switched to clocksource MIPS$]=])
set(VORIX_ANY_BOOT_REJECT [=[WARNING:]=] [=[bad:]=])

function(vorix_acceptance_row)
  cmake_parse_arguments(R "DETERMINISTIC;HOST_TIMED;CRASH;REPORTS_BUG;EVERY_CPU" "NAME;APPEND;UNTIL;SUITES;INITRD"
                        "IN_ORDER;EXPECT;REJECT;FIXTURES" ${ARGN})
  set(cmdline "${R_APPEND}")
  if(R_SUITES)
    set(args --kernel ${CMAKE_BINARY_DIR}/vorix-test.elf)
    string(STRIP "ktest=${R_SUITES} ${cmdline}" cmdline)
  else()
    set(args --kernel ${CMAKE_BINARY_DIR}/vorix.elf --no-tap)
  endif()
  list(APPEND args --timeout 60 --increasing-timestamps)
  if(NOT cmdline STREQUAL "")
    list(APPEND args --append ${cmdline})
  endif()
  if(NOT R_REPORTS_BUG)
    list(APPEND args --reject [=[BUG:]=])
  endif()
  if(NOT R_HOST_TIMED)
    list(APPEND args --deterministic)
  endif()
  if(R_UNTIL)
    list(APPEND args --until ${R_UNTIL})
  endif()
  if(R_CRASH)
    list(APPEND args --allow-crash)
  endif()
  if(R_INITRD)
    list(APPEND args --initrd ${R_INITRD})
  endif()
  foreach(e ${R_IN_ORDER})
    list(APPEND args --expect-in-order ${e})
  endforeach()
  foreach(e ${VORIX_ANY_BOOT_EXPECT} ${R_EXPECT})
    list(APPEND args --expect ${e})
  endforeach()
  foreach(r ${VORIX_ANY_BOOT_REJECT} ${R_REJECT})
    list(APPEND args --reject ${r})
  endforeach()
  vorix_test_cpus(_cpus "${R_EVERY_CPU}")
  foreach(cpu ${_cpus})
    set(test acceptance.${R_NAME}.${cpu})
    add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD} ${args} --cpu ${cpu}
      --log ${VORIX_TEST_LOGS}/${test}.log)
    vorix_qemu_test_properties(${test} 60 console acceptance)
    if(R_FIXTURES)
      set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${R_FIXTURES})
    endif()
  endforeach()
endfunction()

# Without a test suite or an archive PID 1 runs every initialisation level,
# finds no /init in the built-in archive and no root device to mount;
# "panic=1" then restarts the board, which ends QEMU.
vorix_acceptance_row(NAME init_to_its_end APPEND "panic=1" CRASH EVERY_CPU HOST_TIMED
  IN_ORDER [=[^No filesystem could mount root, tried: *$]=]
           [=[^VFS: Unable to mount root fs on unknown-block\(0,0\)$]=]
           [=[^User configuration error - no valid root filesystem found$]=]
           [=[^Kernel panic - not syncing: Invalid configuration from end user prevents continuing$]=]
           [=[^Rebooting in 1 seconds\.\.$]=]
  REJECT [=[Reboot failed]=] [=[Trying to unpack]=] [=[as init process]=] [=[Failed to execute]=]
         [=[unable to open an initial console]=])

# On the instruction-counted clock the processor's frequency measures
# exactly, and the timer interrupt never runs long. (On a loaded host the
# measurement against the battery clock may come out a little lower.)
vorix_acceptance_row(NAME deterministic_time APPEND "panic=1" DETERMINISTIC CRASH
  EXPECT [=[^CPU frequency 333\.33 MHz$]=]
         [=[^sched_clock: 32 bits at 167MHz, resolution ]=]
  REJECT [=[hrtimer: interrupt took]=])

# A task that calls the scheduler while it holds a spinlock is reported and
# the boot goes on: the scheduler's policy case does it from a kernel thread
# and the TAP plan completes.
vorix_acceptance_row(NAME schedule_while_atomic
  SUITES sched_policy.schedule_under_a_spinlock_is_reported_and_survived REPORTS_BUG
  EXPECT [=[^BUG: scheduling while atomic: ktest-body/900/0x00000002$]=])

# A second platform device of an existing name is refused by sysfs and the
# kobject layer, each with its message.
vorix_acceptance_row(NAME duplicate_device SUITES driver_core.duplicate_platform_device_is_refused
  EXPECT [=[^sysfs: cannot create duplicate filename '/devices/platform/vorix-dup'$]=]
         [=[^kobject: kobject_add_internal failed for vorix-dup with -EEXIST, don't try to register things with the same name in the same directory\.$]=])
