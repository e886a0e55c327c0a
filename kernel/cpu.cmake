# Processor masks and the multiprocessor back end: which processors are
# possible, present and online, and how the board starts and signals them.
list(APPEND VORIX_CORE_SOURCES
  kernel/smp.cpp
  arch/mips/kernel/smp.cpp
  arch/mips/kernel/smp-up.cpp
)
list(APPEND VORIX_TEST_SOURCES
  arch/mips/kernel/tests/smp_test.cpp
)
