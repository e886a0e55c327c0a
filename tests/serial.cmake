# The serial console from the first line: the early console, the "ttyS"
# console's take-over, the 8250 ports, and their in-kernel suites.

# Start-up as the board's console shows it, in order; after the boot
# console's line nothing shows twice (the take-over neither replays nor
# loses a line).
set(VORIX_SERIAL_START
  [=[^earlycon: uart8250 at I/O port 0x3f8 \(options '38400n8'\)$]=]
  [=[^printk: bootconsole \[uart8250\] enabled$]=]
  [=[^random: crng init done$]=]
  [=[^Kernel command line:]=]
  [=[^Serial: 8250/16550 driver, 2 ports, IRQ sharing disabled$]=]
  [=[^serial8250\.0: ttyS0 at I/O 0x3f8 \(irq = 4, base_baud = 115200\) is a 16550A$]=]
  [=[^serial8250\.0: ttyS0 extra baud rates supported: 230400, 460800$]=]
  [=[^printk: console \[ttyS0\] enabled$]=]
  [=[^printk: bootconsole \[uart8250\] disabled$]=]
  [=[^serial8250\.0: ttyS1 at I/O 0x2f8 \(irq = 3, base_baud = 115200\) is a 16550A$]=]
  [=[^serial8250 serial8250\.0: unable to register port at index 2 \(IO0 MEM1f000900 IRQ20\): -28$]=])
set(VORIX_SERIAL_REJECT [=[console \[ttyS0\] disabled]=] [=[Oops]=] [=[BUG:]=] [=[WARNING:]=])
vorix_console_check(NAME serial_console
  IN_ORDER ${VORIX_SERIAL_START}
  UNIQUE_AFTER [=[^printk: bootconsole \[uart8250\] enabled$]=]
  REJECT ${VORIX_SERIAL_REJECT})
vorix_console_check(NAME earlycon_115200 APPEND "earlycon=uart8250,io,0x3f8,115200"
  EXPECT [=[^earlycon: uart8250 at I/O port 0x3f8 \(options '115200'\)$]=]
         [=[^printk: console \[ttyS0\] enabled$]=]
  REJECT ${VORIX_SERIAL_REJECT})
vorix_console_check(NAME serial_nr_uarts_1 APPEND "8250.nr_uarts=1"
  EXPECT [=[^Serial: 8250/16550 driver, 1 ports, IRQ sharing disabled$]=]
         [=[^serial8250\.0: ttyS0 at I/O 0x3f8 \(irq = 4, base_baud = 115200\) is a 16550A$]=]
         [=[^serial8250\.0: ttyS1 at I/O 0x2f8 \(irq = 3, base_baud = 115200\) is a 16550A$]=]
  REJECT ${VORIX_SERIAL_REJECT})
# The board's memory-mapped UART has its registers 8 bytes apart, but
# "mmio32be" means 4: the early console's wait is bounded, it stops and is
# dropped, the boot goes on, and the "ttyS" console shows the whole log.
vorix_console_check(NAME earlycon_wrong_shift APPEND "earlycon=uart8250,mmio32be,0x1f000900,115200"
  IN_ORDER [=[^earlycon: uart8250 at MMIO32be 0x1f000900 \(options '115200'\)$]=]
           [=[^Kernel command line: earlycon=uart8250,mmio32be,0x1f000900,115200 ]=]
           [=[^earlycon: uart8250 took no character in time, disabled$]=]
           [=[^printk: bootconsole \[uart8250\] disabled$]=]
           [=[^printk: console \[ttyS0\] enabled$]=]
  REJECT ${VORIX_SERIAL_REJECT})
# A rate above the clock's reach gives divisor 1, not 0; the hand-over to
# the port the early console used takes the rate from the latch.
vorix_console_check(NAME earlycon_handover_fast APPEND "earlycon=uart8250,io,0x3f8,460800 console=uart8250,io,0x3f8"
  EXPECT [=[^printk: console \[ttyS0\] enabled$]=]
  REJECT ${VORIX_SERIAL_REJECT} [=[Unhandled]=])

vorix_ktest_group(NAME earlycon SUITES earlycon serial_core)
vorix_ktest_group(NAME serial8250 SUITES serial8250)
vorix_ktest_group(NAME bench_serial8250 SUITES serial8250_bench DETERMINISTIC)
# ttyS0 as a terminal the host types into: N_TTY's line editing and echo,
# and output processing with and without ONLCR, as the host receives them.
set_property(GLOBAL APPEND PROPERTY VORIX_KTEST_REGISTERED serial_host)
vorix_console_check(NAME serial_host TEST_IMAGE TAP APPEND "ktest=serial_host ktest_serial_input"
  SEND_AFTER [=[^serial_host: type the line now$]=] [=[ab\x7fc\n]=]
  EXPECT_RAW [=[ab\x08 \x08c\r\n]=] [=[x\r\ny]=] [=[p\nq]=]
  REJECT ${VORIX_SERIAL_REJECT})
