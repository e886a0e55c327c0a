# The random-number generator and the primitives under it.
vorix_ktest_group(NAME crypto SUITES blake2s chacha)
vorix_ktest_group(NAME random SUITES random random_early)
vorix_ktest_group(NAME mem SUITES mem)
# Without trusting the firmware's seed the generator starts unseeded: the
# early suite follows it until a waiter seeds it.
vorix_ktest_group(NAME random_untrusted SUITES random_early APPEND "random.trust_bootloader=off")
vorix_ktest_group(NAME bench_random SUITES random_bench DETERMINISTIC)

# The firmware's "rngseed" seeds the generator inside the architecture's
# set-up, before the command line is printed; not trusting it leaves the
# generator unseeded there.
vorix_console_check(NAME random_seeded_in_setup_arch UNTIL [=[^Kernel command line:]=]
  EXPECT [=[^random: crng init done$]=])
vorix_console_check(NAME random_untrusted_seed UNTIL [=[^Kernel command line:]=]
  APPEND "random.trust_bootloader=off" REJECT [=[^random: crng init done$]=])
