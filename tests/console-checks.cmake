# Start-up as the serial console shows it: one row per boot, run as
# console.<row>.<cpu> on the first CPU model, or on each with EVERY_CPU
# (rows whose lines depend on the model). Rows boot the plain image and stop
# at the last line start-up prints (or at the end of a panic).
#
# vorix_console_check(NAME <row> [APPEND <command line>] [INITRD <file>] [MEMORY <MB>]
#                     [EXPECT <regex>...] [REJECT <regex>...] [UNTIL <regex>]
#                     [IN_ORDER <regex>...] [UNIQUE_AFTER <regex>] [SERIAL2 <file|null>]
#                     [SEND_AFTER <regex> <bytes>...] [EXPECT_RAW <bytes>...] [TAP] [EVERY_CPU]
#                     [CRASH] [EXITS] [TEST_IMAGE] [REBOOT] [FIXTURES <fixture>...] [HOST_TIMED]
#                     [QEMU_ARGS <argument>...])
# TAP: the row boots the test image's suites (APPEND "ktest=...") and is
# judged as TAP. IN_ORDER: lines that must show in this order; UNIQUE_AFTER: after the line
# matching it no line may show twice. SERIAL2 gives the board's second UART a
# capture file or "null"; SEND_AFTER <regex> <bytes>... types bytes (Python
# escapes) into the console once a line matches; EXPECT_RAW checks the
# console's raw bytes.
# EXITS: the board must stop by itself (through the restart or power-off
# path), so there is no line to stop at. TEST_IMAGE boots vorix-test.elf,
# whose test-only boot options (such as "ktest_stop=") the row may use.
# REBOOT lets a guest restart restart the board: only a power-off then ends
# the emulator. QEMU_ARGS go to QEMU as they stand (e.g. an extra -device).

# Without an archive holding /init, a boot ends where PID 1 finds no root
# to mount.
set(VORIX_STARTUP_END [=[^VFS: Unable to mount root fs on ]=])

function(vorix_console_check)
  cmake_parse_arguments(C "CRASH;EXITS;DETERMINISTIC;HOST_TIMED;INCREASING_TIMESTAMPS;TEST_IMAGE;REBOOT;TAP;EVERY_CPU"
    "NAME;APPEND;INITRD;UNTIL;MEMORY;UNIQUE_AFTER;SERIAL2"
    "EXPECT;REJECT;FIXTURES;QEMU_ARGS;IN_ORDER;SEND_AFTER;EXPECT_RAW" ${ARGN})
  if(NOT C_UNTIL)
    set(C_UNTIL ${VORIX_STARTUP_END})
  endif()
  set(image ${CMAKE_BINARY_DIR}/vorix.elf)
  if(C_TEST_IMAGE)
    set(image ${CMAKE_BINARY_DIR}/vorix-test.elf)
  endif()
  if(C_TAP)
    # The run's suites report TAP and the board stops by itself.
    set(args --kernel ${image} --timeout 30)
    set(C_EXITS ON)
  else()
    set(args --kernel ${image} --no-tap --timeout 30)
  endif()
  if(C_REBOOT)
    list(APPEND args --reboot)
  endif()
  if(NOT C_EXITS)
    list(APPEND args --until ${C_UNTIL})
  endif()
  if(DEFINED C_APPEND)
    list(APPEND args --append ${C_APPEND})
  endif()
  if(C_INITRD)
    list(APPEND args --initrd ${C_INITRD})
  endif()
  if(C_MEMORY)
    list(APPEND args --memory ${C_MEMORY})
  endif()
  foreach(e ${C_EXPECT})
    list(APPEND args --expect ${e})
  endforeach()
  foreach(r ${C_REJECT})
    list(APPEND args --reject ${r})
  endforeach()
  foreach(e ${C_IN_ORDER})
    list(APPEND args --expect-in-order ${e})
  endforeach()
  if(C_UNIQUE_AFTER)
    list(APPEND args --unique-after ${C_UNIQUE_AFTER})
  endif()
  if(C_SERIAL2)
    list(APPEND args --serial2 ${C_SERIAL2})
  endif()
  # SEND_AFTER <regex> <bytes> [<regex> <bytes>...]
  list(LENGTH C_SEND_AFTER _n)
  if(_n GREATER 0)
    math(EXPR _last "${_n} - 1")
    foreach(_i RANGE 0 ${_last} 2)
      math(EXPR _j "${_i} + 1")
      list(GET C_SEND_AFTER ${_i} _rx)
      list(GET C_SEND_AFTER ${_j} _bytes)
      list(APPEND args --send-after ${_rx} ${_bytes})
    endforeach()
  endif()
  foreach(r ${C_EXPECT_RAW})
    list(APPEND args --expect-raw ${r})
  endforeach()
  foreach(q ${C_QEMU_ARGS})
    list(APPEND args --qemu-arg=${q})
  endforeach()
  if(C_CRASH)
    list(APPEND args --allow-crash)
  endif()
  # Under the instruction-counted clock unless the row checks host timing
  # or types into the console, which needs the guest to wait for the host.
  if(NOT C_HOST_TIMED AND NOT C_SEND_AFTER)
    list(APPEND args --deterministic)
  endif()
  if(C_INCREASING_TIMESTAMPS)
    list(APPEND args --increasing-timestamps)
  endif()
  vorix_test_cpus(_cpus "${C_EVERY_CPU}")
  foreach(cpu ${_cpus})
    set(test console.${C_NAME}.${cpu})
    add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD} ${args} --cpu ${cpu}
      --log ${VORIX_TEST_LOGS}/${test}.log)
    vorix_qemu_test_properties(${test} 30 console)
    if(C_FIXTURES)
      set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${VORIX_TEST_FIXTURES};${C_FIXTURES}")
    endif()
  endforeach()
endfunction()

# A 300000-byte initial RAM image, made when the tests run.
set(VORIX_INITRD_300K ${CMAKE_BINARY_DIR}/test-data/initrd-300000.img)
add_test(NAME console.make_initrd COMMAND ${VORIX_PYTHON} -c
  "import os,sys; os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True); open(sys.argv[1], 'wb').write(bytes(300000))"
  ${VORIX_INITRD_300K})
set_tests_properties(console.make_initrd PROPERTIES FIXTURES_SETUP vorix_initrd_300k LABELS console TIMEOUT 30)

set(_words "")
foreach(i RANGE 1 33)
  string(APPEND _words "a${i} ")
endforeach()

vorix_console_check(NAME defaults EVERY_CPU
  EXPECT ${VORIX_BANNER_RE}
         [=[^Config serial console: console=ttyS0,38400n8r$]=]
         [=[^Kernel command line:  console=ttyS0,38400n8r$]=]
         [=[^MIPS: machine is mti,malta$]=]
         [=[^Initrd not found or empty - disabling initrd$]=]
  REJECT [=[Unknown kernel command line parameters]=] [=[Malformed early option]=]
         [=[Unknown parameter]=])
vorix_console_check(NAME console_given APPEND "console=ttyS0,115200"
  EXPECT [=[^Kernel command line: console=ttyS0,115200$]=] [=[^MIPS: machine is mti,malta$]=]
  REJECT [=[Config serial console]=])
vorix_console_check(NAME initrd INITRD ${VORIX_INITRD_300K} FIXTURES vorix_initrd_300k
  EXPECT [=[^Initial ramdisk at: 0x87fa0000 \(300000 bytes\)$]=]
  REJECT [=[Initrd not found]=])
vorix_console_check(NAME ntlb_restricts APPEND "ntlb=8" EVERY_CPU
  EXPECT [=[^Restricting TLB to 8 entries$]=])
# Spurious-interrupt detection's boot options.
vorix_console_check(NAME noirqdebug APPEND "noirqdebug"
  EXPECT [=[^IRQ lockup detection disabled$]=])
vorix_console_check(NAME irqfixup APPEND "irqfixup"
  EXPECT [=[^Misrouted IRQ fixup support enabled\.$]=] [=[^This may impact system performance\.$]=])
vorix_console_check(NAME irqpoll APPEND "irqpoll"
  EXPECT [=[^Misrouted IRQ fixup and polling support enabled$]=]
         [=[^This may significantly impact system performance$]=])
vorix_console_check(NAME ntlb_invalid APPEND "ntlb=1" EVERY_CPU
  EXPECT [=[^Ignoring invalid argument ntlb=1$]=] REJECT [=[Restricting TLB]=])
vorix_console_check(NAME unknown_words APPEND "foo bar=1"
  EXPECT [=[^Unknown kernel command line parameters "foo bar=1", will be passed to user space\.$]=])
vorix_console_check(NAME too_many_args APPEND "${_words}" CRASH
  UNTIL [=[end Kernel panic]=]
  EXPECT [=[^Kernel panic - not syncing: Too many boot init vars at `a33'$]=])
# "panic=N" restarts the board through the restart handler after N seconds.
vorix_console_check(NAME panic_restarts APPEND "panic=1 ${_words}" CRASH EXITS
  EXPECT [=[^Kernel panic - not syncing: Too many boot init vars at `a33'$]=]
         [=[^Rebooting in 1 seconds\.\.$]=]
  REJECT [=[end Kernel panic]=] [=[Reboot failed]=])
vorix_console_check(NAME empty_console_lpj APPEND "console= lpj=123456"
  EXPECT [=[^Calibrating delay loop \(skipped\) preset value\.\. 24\.69 BogoMIPS \(lpj=123456\)$]=]
  REJECT [=[Malformed early option]=] [=[Unknown kernel command line parameters]=])
unset(_words)
# The symbol table holds plain names: an initcall that is a static C++
# function is blacklisted by the name its source gives it, and every
# "calling" line names its function that way.
vorix_console_check(NAME initcall_blacklist_plain APPEND "initcall_blacklist=percpu_enable_async initcall_debug loglevel=8"
  EXPECT [=[^blacklisting initcall percpu_enable_async$]=] [=[^initcall percpu_enable_async blacklisted$]=]
         [=[^calling  init_per_zone_wmark_min\+0x0/0x[0-9a-f]+ @ 1$]=]
  REJECT [=[calling  percpu_enable_async]=] [=[_Z[LNZ]\d]=])
# "memblock=debug" reports every boot-memory call with its physical range
# ("%pa": "0x" and eight hex digits) and the caller, and dumps both tables.
vorix_console_check(NAME memblock_debug APPEND "memblock=debug"
  EXPECT [=[^memblock_reserve: \[0x00100000-0x[0-9a-f]{8}\] bootmem_init\+0x[0-9a-f]+/0x[0-9a-f]+$]=]
         [=[^memblock_alloc_try_nid: \d+ bytes align=0x[0-9a-f]+ nid=-1 from=0x00000000 max_addr=0x00000000 \w+\+0x[0-9a-f]+/0x[0-9a-f]+$]=]
         [=[^MEMBLOCK configuration:$]=]
         [=[^ memory size = 0x[0-9a-f]{8} reserved size = 0x[0-9a-f]{8}$]=]
         [=[^ memory\[0x0\]\t\[0x00000000-0x[0-9a-f]{8}\], 0x[0-9a-f]{8} bytes flags: 0x0$]=]
         [=[^ reserved\[0x0\]\t\[0x[0-9a-f]{8}-0x[0-9a-f]{8}\], 0x[0-9a-f]{8} bytes flags: 0x0$]=]
  REJECT [=[\(ptrval\)]=])
# Boot memory reaches the page allocator: the zone lists and the Memory: report.
vorix_console_check(NAME memory
  EXPECT [=[^Built 1 zonelists, mobility grouping on\.  Total pages: \d+$]=]
         [=[^mem auto-init: stack:all\(zero\), heap alloc:off, heap free:off$]=]
         [=[^Memory: \d+K/131068K available \(\d+K kernel code, \d+K rwdata, \d+K rodata, \d+K init, \d+K bss, \d+K reserved, 0K cma-reserved, 0K highmem\)$]=])
vorix_console_check(NAME init_on_alloc APPEND "init_on_alloc=1 init_on_free=on"
  EXPECT [=[^mem auto-init: stack:all\(zero\), heap alloc:on, heap free:on$]=]
         [=[^mem auto-init: clearing system memory may take some time\.\.\.$]=])
# The movable zone: "kernelcore=" keeps that much for the kernel, "movablecore="
# gives that much (rounded up to a page block) to the movable zone.
vorix_console_check(NAME kernelcore APPEND "kernelcore=64M"
  EXPECT [=[^  Node 0: 0x0000000004000000$]=])
vorix_console_check(NAME kernelcore_percent APPEND "kernelcore=25%"
  EXPECT [=[^  Node 0: 0x0000000002000000$]=])
vorix_console_check(NAME movablecore APPEND "movablecore=32M"
  EXPECT [=[^  Node 0: 0x0000000006000000$]=])
vorix_console_check(NAME kernelcore_all APPEND "kernelcore=1G"
  REJECT [=[^  Node 0:]=])
vorix_console_check(NAME kernelcore_mirror APPEND "kernelcore=mirror"
  EXPECT [=[^The system has no mirror memory, ignore kernelcore=mirror\.$]=] REJECT [=[^  Node 0:]=])
# 768 MiB: memory above the 512 MiB direct map becomes high memory, which these
# processors (no D-cache aliases) keep.
vorix_console_check(NAME highmem_768m MEMORY 768
  EXPECT [=[^Primary instruction cache 2kB, VIPT, 2-way, linesize 16 bytes\.$]=]
         [=[^Primary data cache 2kB, VIPT, 2-way, no aliases, linesize 16 bytes$]=]
  REJECT [=[doesn't support highmem]=] [=[Oops]=])
# Interrupts: the descriptor table, the controllers started from the tree
# (nothing spurious on the way), and the CPUs the start-up brought up.
vorix_console_check(NAME interrupts EVERY_CPU
  EXPECT [=[^NR_IRQS: 256$]=]
         [=[^smp: Bringing up secondary CPUs \.\.\.$]=]
         [=[^smp: Brought up 1 node, 1 CPU$]=]
  REJECT [=[BUG:]=] [=[WARNING:]=] [=[bad:]=] [=[unexpected IRQ]=] [=[Failed to]=]
         [=[Wait instruction disabled]=])
# "nowait": the idle loop spins instead of sleeping in WAIT.
vorix_console_check(NAME nowait APPEND "nowait" EVERY_CPU
  EXPECT [=[^Wait instruction disabled\.$]=] [=[^smp: Brought up 1 node, 1 CPU$]=])

# Time: the tick measured against the battery clock, the jiffies and
# processor clock sources, the scheduler clock and the calibrated delay loop;
# the log's time stamps never go back.
# Outside the instruction-counted runs a loaded host can delay the
# counter's read at an edge of the clock's update flag by several
# milliseconds, which shows as anything from about 160 MHz up.
set(VORIX_TIME_START
  [=[^clocksource: jiffies: mask: 0xffffffff max_cycles: 0xffffffff, max_idle_ns: 19112604462750000 ns$]=]
  [=[^clocksource: MIPS: mask: 0xffffffff max_cycles: 0xffffffff, max_idle_ns: \d+ ns$]=]
  [=[^Calibrating delay loop\.\.\. \d+\.\d\d BogoMIPS \(lpj=\d+\)$]=]
  [=[^clocksource: Switched to clocksource MIPS$]=])
set(VORIX_TIME_REJECT [=[BUG:]=] [=[WARNING:]=] [=[Failed to request irq]=] [=[could not switch to one-shot]=])
vorix_console_check(NAME time_start INCREASING_TIMESTAMPS EVERY_CPU HOST_TIMED
  EXPECT ${VORIX_TIME_START} [=[^sched_clock: 32 bits at 16\dMHz, resolution [56]ns, wraps every \d+ns$]=]
  REJECT ${VORIX_TIME_REJECT})
vorix_console_check(NAME time_start_det DETERMINISTIC INCREASING_TIMESTAMPS
  EXPECT ${VORIX_TIME_START} [=[^CPU frequency 333\.33 MHz$]=]
         [=[^sched_clock: 32 bits at 167MHz, resolution [56]ns, wraps every \d+ns$]=]
  REJECT ${VORIX_TIME_REJECT} [=[hrtimer: interrupt took]=])
