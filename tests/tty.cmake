# The terminal core and N_TTY.

vorix_ktest_group(NAME tty SUITES tty_core n_tty)
