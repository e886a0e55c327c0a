# Boot options as the serial console shows them: one row per command line,
# each booted on every CPU model as console.<row>.<cpu> (vorix_console_check,
# console-checks.cmake). A row names the lines its options must print and
# the lines they must not: an option that is consumed is never reported as
# passed to user space.

set(VORIX_NOT_PASSED_ON [=[Unknown kernel command line parameters]=])

# The board's SMP operations make one processor possible, so the per-CPU
# areas hold one unit and the slab allocator counts one CPU.
vorix_console_check(NAME possible_cpus APPEND "loglevel=8"
  EXPECT [=[^pcpu-alloc: \[0\] 0 $]=]
         [=[^SLUB: HWalign=64, Order=0-3, MinObjects=0, CPUs=1, Nodes=1$]=]
  REJECT [=[^pcpu-alloc: \[0\] 0 \[0\] 1]=])
