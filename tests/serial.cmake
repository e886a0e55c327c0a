# The serial console from the first line: the early console, the "ttyS"
# console's take-over, the 8250 ports, and their in-kernel suites.

vorix_ktest_group(NAME earlycon SUITES earlycon)
