# The oops path as the serial console shows it: a deliberate kernel-mode
# fault (the test image's "ktest_fault=" hook) on every CPU model, as
# oops.<kind>.<cpu>. A fatal kind must print its report head, the register
# dump, the process line, the stack words, a call trace with symbol names
# from the kernel's own table, the code around the fault and the panic; a
# warning prints its block and the run completes.

set(_hex "[0-9a-f]{8}")
set(VORIX_OOPS_COMMON
  [=[^\$ 0   : 00000000 ]=]
  "^\\$24   : ${_hex} ${_hex}                  $"
  "^epc   : ${_hex} ktest_fault_\\w+\\+0x[0-9a-f]+/0x[0-9a-f]+$"
  "^ra    : ${_hex} "
  "^Status: ${_hex}\\s+KERNEL EXL "
  "^Cause : ${_hex} \\(ExcCode [0-9a-f]{2}\\)$"
  "^PrId  : ${_hex} \\(MIPS \\w+\\)$"
  [=[^Process swapper/0 \(pid: 1, threadinfo=.*, task=.*, tls=00000000\)$]=]
  "^Stack :( ${_hex}){8}$"
  [=[^Call Trace:$]=]
  "^\\[<${_hex}>\\] ktest_fault_\\w+\\+0x"
  "^\\[<${_hex}>\\] inject\\+0x"
  "^\\[<${_hex}>\\] ktest_run_stage\\+0x"
  "^\\[<${_hex}>\\] kernel_init_freeable\\+0x"
  "^Code:( ${_hex} ){3}<${_hex}>( ${_hex} ){5}$"
  [=[^---\[ end trace 0000000000000000 \]---$]=]
  [=[^Kernel panic - not syncing: Attempted to kill init! exitcode=0x0000000b$]=]
  [=[^---\[ end Kernel panic - not syncing: Attempted to kill init! exitcode=0x0000000b \]---$]=])

# vorix_oops_check(KIND <kind> [EXPECT <regex>...] [WARN])
function(vorix_oops_check)
  cmake_parse_arguments(O "WARN" "KIND" "EXPECT" ${ARGN})
  # A trace names functions as their sources do, never in mangled form.
  set(args --kernel ${CMAKE_BINARY_DIR}/vorix-test.elf --timeout 30 --deterministic
      --append "ktest=fault_inject ktest_fault=${O_KIND}" --reject [=[_Z[LNZ]\d]=])
  if(O_WARN)
    # Judged as TAP: the run must go on and finish.
    list(APPEND args --reject [=[Kernel panic]=] --reject [=[\[#1\]]=])
  else()
    list(APPEND args --no-tap --allow-crash --until [=[^---. end Kernel panic - not syncing]=])
    foreach(e ${VORIX_OOPS_COMMON})
      list(APPEND args --expect ${e})
    endforeach()
  endif()
  foreach(e ${O_EXPECT})
    list(APPEND args --expect ${e})
  endforeach()
  vorix_test_cpus(_cpus OFF)
  foreach(cpu ${_cpus})
    set(test oops.${O_KIND}.${cpu})
    add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD} ${args} --cpu ${cpu}
      --log ${VORIX_TEST_LOGS}/${test}.log)
    vorix_qemu_test_properties(${test} 30 oops)
  endforeach()
endfunction()

vorix_oops_check(KIND break EXPECT [=[^Break instruction in kernel code\[#1\]:$]=]
  [=[^Cause : [0-9a-f]{8} \(ExcCode 09\)$]=])
vorix_oops_check(KIND trap EXPECT [=[^Trap instruction in kernel code\[#1\]:$]=]
  [=[\(ExcCode 0d\)$]=])
vorix_oops_check(KIND ri EXPECT [=[^Reserved instruction in kernel code\[#1\]:$]=]
  [=[<ec000000>]=] [=[\(ExcCode 0a\)$]=])
vorix_oops_check(KIND ov EXPECT [=[^Integer overflow\[#1\]:$]=] [=[\(ExcCode 0c\)$]=])
vorix_oops_check(KIND badaddr EXPECT
  "^CPU 0 Unable to handle kernel paging request at virtual address 00000004, epc == ${_hex}, ra == ${_hex}$"
  [=[^Oops\[#1\]:$]=] [=[\(ExcCode 02\)$]=] [=[^BadVA : 00000004$]=])
# BUG() is "break 12", which assemblers encode in the upper code field.
vorix_oops_check(KIND bug EXPECT [=[^Kernel bug detected\[#1\]:$]=] [=[<000c000d>]=])
vorix_oops_check(KIND bug_on EXPECT [=[^Kernel bug detected\[#1\]:$]=] [=[\(ExcCode 0d\)$]=])
vorix_oops_check(KIND warn WARN EXPECT
  [=[^------------\[ cut here \]------------$]=]
  [=[^WARNING: CPU: 0 PID: 1 at arch/mips/kernel/tests/fault_test\.cpp:[0-9]+ ktest_fault_warn\+0x[0-9a-f]+/0x[0-9a-f]+$]=]
  [=[^ktest_fault: deliberate warning$]=]
  [=[^CPU: 0 PID: 1 Comm: swapper/0 Not tainted 6\.6\.162-brenk-standard #1$]=]
  [=[^Call Trace:$]=]
  "^\\[<${_hex}>\\] ktest_fault_warn\\+0x"
  [=[^---\[ end trace 0000000000000000 \]---$]=]
  [=[^ktest_fault: warn returned$]=])
unset(_hex)
