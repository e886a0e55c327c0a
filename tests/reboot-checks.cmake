# The stop paths as the serial console shows them, started by the test
# image's "ktest_stop=" option once every initialisation level has run.

# A halt prints its line and leaves the board running (halted).
vorix_console_check(NAME stop_halt TEST_IMAGE APPEND "ktest_stop=halt"
  UNTIL [=[^reboot: System halted$]=]
  REJECT [=[^reboot: Power down$]=] [=[^reboot: Restarting system]=])
# A restart resets the board through its restart handler; the emulator,
# told not to reboot, exits.
vorix_console_check(NAME stop_restart TEST_IMAGE APPEND "ktest_stop=restart" EXITS
  EXPECT [=[^reboot: Restarting system$]=]
  REJECT [=[^reboot: Power down$]=] [=[Reboot failed]=])
# A power-off goes through the south bridge's driver: the emulator exits
# by itself with status 0, even when a restart would restart the board.
vorix_console_check(NAME stop_poweroff TEST_IMAGE APPEND "ktest_stop=poweroff" EXITS REBOOT
  EXPECT [=[^reboot: Power down$]=]
  REJECT [=[^Unable to poweroff system$]=] [=[^reboot: Restarting system]=])
# The orderly power-off cannot start its command yet and is forced.
vorix_console_check(NAME stop_orderly TEST_IMAGE APPEND "ktest_stop=orderly" EXITS REBOOT
  EXPECT [=[^reboot: Failed to start orderly shutdown: forcing the issue$]=] [=[^reboot: Power down$]=]
  REJECT [=[^Unable to poweroff system$]=])
# Hardware protection reports every call but powers off once.
vorix_console_check(NAME stop_hw_protection TEST_IMAGE APPEND "ktest_stop=hw_protection" EXITS REBOOT
  EXPECT [=[^reboot: HARDWARE PROTECTION shutdown \(ktest\)$]=]
         [=[^reboot: HARDWARE PROTECTION shutdown \(ktest again\)$]=]
         [=[^reboot: Power down$]=]
  REJECT [=[^Unable to poweroff system$]=])
