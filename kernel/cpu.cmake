# The number of processor ids and the multiprocessor back end: which
# processors are possible, and how the board starts and signals them (the
# masks themselves live with the hot-plug states, kernel/cpu.cpp).
list(APPEND VORIX_CORE_SOURCES
  kernel/smp.cpp
  arch/mips/kernel/smp.cpp
  arch/mips/kernel/smp-up.cpp
)
list(APPEND VORIX_TEST_SOURCES
  arch/mips/kernel/tests/smp_test.cpp
)
