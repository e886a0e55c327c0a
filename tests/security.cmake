# The security framework: module ordering, the wrappers' walks and the
# capability module's rules; the start-up line on a plain boot and with
# "lsm=", "security=" and "lsm.debug".
vorix_ktest_group(NAME security SUITES lsm capability)

vorix_acceptance_row(NAME lsm_default APPEND "panic=1" CRASH
  IN_ORDER [=[^LSM: initializing lsm=capability,integrity$]=]
           [=[^Kernel panic - not syncing: ]=]
  REJECT [=[^LSM: .*ordered]=])

# Landlock is not built: named by "lsm=" it is passed over, and "lsm="
# wins over "security=".
vorix_acceptance_row(NAME lsm_cmdline APPEND "lsm=landlock,integrity security=landlock lsm.debug panic=1" CRASH
  IN_ORDER [=[^LSM: legacy security=landlock$]=]
           [=[^LSM: boot arg lsm=landlock,integrity$]=]
           [=[^LSM: security=landlock is ignored because it is superseded by lsm=landlock,integrity$]=]
           [=[^LSM:   first ordered: capability \(enabled\)$]=]
           [=[^LSM: cmdline ignored: landlock \(not built into kernel\)$]=]
           [=[^LSM:    last ordered: integrity \(enabled\)$]=]
           [=[^LSM: initializing lsm=capability,integrity$]=]
           [=[^LSM: inode blob size      = 0$]=]
           [=[^LSM: initializing capability$]=]
           [=[^LSM: initializing integrity$]=]
  REJECT [=[Unknown kernel command line parameters]=])
