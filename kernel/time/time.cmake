# Time keeping, clocks and timers, with the processor timer and the board's
# clock; their tests go into the test image only.

set(_time_dir ${CMAKE_SOURCE_DIR}/kernel/time)
target_sources(vorix_core PRIVATE
  ${_time_dir}/time.cpp
  ${_time_dir}/timeconv.cpp
  ${_time_dir}/timecounter.cpp
  ${_time_dir}/clocksource.cpp
  ${_time_dir}/jiffies.cpp
  ${_time_dir}/timekeeping.cpp
  ${_time_dir}/ntp.cpp
  ${_time_dir}/clockevents.cpp
  ${_time_dir}/tick-common.cpp
  ${_time_dir}/tick-sched.cpp
  ${_time_dir}/sched_clock.cpp
  ${_time_dir}/timer.cpp
  ${_time_dir}/hrtimer.cpp
  ${_time_dir}/vsyscall.cpp
  ${_time_dir}/posix-timers.cpp
  ${_time_dir}/posix-cpu-timers.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sched/clock.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/time.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/cevt-r4k.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/csrc-r4k.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/sync-r4k.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/mti-malta/malta-time.cpp)
target_sources(vorix_tests PRIVATE
  ${_time_dir}/tests/time_test.cpp
  ${_time_dir}/tests/timer_test.cpp
  ${_time_dir}/tests/clocksource_test.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/mti-malta/tests/malta_time_test.cpp
  ${_time_dir}/tests/clockevents_test.cpp
  ${_time_dir}/tests/time_bench.cpp
  ${_time_dir}/tests/timeconv_test.cpp
  ${_time_dir}/tests/time_calls_test.cpp
  ${_time_dir}/tests/posix_timers_test.cpp)
unset(_time_dir)
