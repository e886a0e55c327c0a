# In-kernel suites of CPU-time accounting, waiting for children, the signal
# system calls, the signal frames, the vDSO and the time system calls.
vorix_ktest_group(NAME wait SUITES wait)
vorix_ktest_group(NAME signal_calls SUITES signal_calls signal_frames time_calls)
