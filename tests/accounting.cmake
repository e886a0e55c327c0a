# In-kernel suites of CPU-time accounting, waiting for children, the signal
# system calls, the signal frames, the vDSO, the time system calls and the
# POSIX timers.
vorix_ktest_group(NAME wait SUITES wait)
vorix_ktest_group(NAME signal_calls SUITES signal_calls signal_frames time_calls)
vorix_ktest_group(NAME posix_timers SUITES posix_timers)
