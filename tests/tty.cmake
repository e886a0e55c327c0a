# The terminal core and N_TTY.

vorix_ktest_group(NAME tty SUITES tty_core n_tty tty_ioctl tty_file)
vorix_ktest_group(NAME bench_n_tty SUITES n_tty_bench DETERMINISTIC)
