# Reports of the vmalloc and address-space code as the console shows them:
# one boot of the test image per row, the row chosen by a
# suite's own command-line option.

set(_hex "[0-9a-f]{8}")

# vorix_mm_report(NAME <test> SUITE <suite> APPEND <options> [MEMORY <MB>]
#                 [CRASH] [EVERY_CPU] [UNTIL <regex>] EXPECT <regex>...)
function(vorix_mm_report)
  cmake_parse_arguments(R "CRASH;EVERY_CPU" "NAME;SUITE;APPEND;MEMORY;UNTIL" "EXPECT" ${ARGN})
  set(args --kernel ${CMAKE_BINARY_DIR}/vorix-test.elf --timeout 30 --deterministic
      --append "ktest=${R_SUITE} ${R_APPEND}")
  if(R_MEMORY)
    list(APPEND args --memory ${R_MEMORY})
  endif()
  if(R_CRASH)
    list(APPEND args --no-tap --allow-crash --until ${R_UNTIL})
  endif()
  foreach(e ${R_EXPECT})
    list(APPEND args --expect ${e})
  endforeach()
  vorix_test_cpus(_cpus "${R_EVERY_CPU}")
  foreach(cpu ${_cpus})
    set(test ${R_NAME}.${cpu})
    add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD} ${args} --cpu ${cpu}
      --log ${VORIX_TEST_LOGS}/${test}.log)
    vorix_qemu_test_properties(${test} 30 console)
  endforeach()
endfunction()

# A request larger than all of memory, on a 128 MiB board.
vorix_mm_report(NAME vmalloc_report.too_big SUITE vmalloc_report MEMORY 128
  APPEND "ktest_vmalloc_report=too_big"
  EXPECT [=[: vmalloc error: size 1069547520, exceeds total pages, mode:0xcc0\(GFP_KERNEL\), nodemask=\(null\)$]=])
# One byte stored just past a one-page area placed at 0xf0000000.
vorix_mm_report(NAME vmalloc_report.guard_store SUITE vmalloc_report CRASH
  APPEND "ktest_vmalloc_report=guard_store" UNTIL [=[^---. end trace]=]
  EXPECT [=[^ktest_vmalloc_report: one-page area at f0000000$]=]
         "^CPU 0 Unable to handle kernel paging request at virtual address f0001000, epc == ${_hex}, ra == ${_hex}$"
         [=[^Oops\[#1\]:$]=])
# A __GFP_NOFAIL request that finds its window full waits and tries again.
vorix_mm_report(NAME vmalloc_report.nofail_retry SUITE vmalloc_report
  APPEND "ktest_vmalloc_report=nofail_retry"
  EXPECT [=[^ktest_nofail: vmalloc error: size 16384, vm_struct allocation failed\. Retrying\., mode:0x8cc0\(GFP_KERNEL\|__GFP_NOFAIL\), nodemask=\(null\)$]=])
# A soft data limit of 1 MiB and a 2 MiB private writable mapping: refused,
# reported once (the suite checks the exact name and number and the count).
vorix_mm_report(NAME mmap_report.data_limit SUITE mmap_report MEMORY 128
  APPEND "ktest_mmap_report=data_limit"
  EXPECT [=[^mmap: \S+ \(\d+\): VmData 2097152 exceed data ulimit 1048576\. Update limits or use boot option ignore_rlimit_data\.$]=])
# The strict overcommit policy with a limit below what is committed.
vorix_mm_report(NAME mmap_report.overcommit SUITE mmap_report MEMORY 128
  APPEND "ktest_mmap_report=overcommit"
  EXPECT [=[^__vm_enough_memory: pid: \d+, comm: \S+, not enough memory for the allocation$]=])

unset(_hex)
