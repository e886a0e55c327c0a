# Boot options as the serial console shows them: one row per command line,
# each booted on every CPU model as console.<row>.<cpu> (vorix_console_check,
# console-checks.cmake). A row names the lines its options must print and
# the lines they must not; an option that is consumed is never reported as
# passed to user space. Their effects are checked in the test image's
# boot_options suite.

# A command line of well-formed options: none is refused or passed on.
set(VORIX_OPTION_ERRORS
  [=[Unknown kernel command line parameters]=]
  [=[^Booting kernel: ]=]
  [=[^Malformed early option]=])

# The board's SMP operations make one processor possible, so the per-CPU
# areas hold one unit and the slab allocator counts one CPU.
vorix_console_check(NAME possible_cpus APPEND "loglevel=8"
  EXPECT [=[^pcpu-alloc: \[0\] 0 $]=]
         [=[^SLUB: HWalign=64, Order=0-3, MinObjects=0, CPUs=1, Nodes=1$]=]
  REJECT [=[^pcpu-alloc: \[0\] 0 \[0\] 1]=])

# ---- Start-up ---------------------------------------------------------------
vorix_console_check(NAME options_startup
  APPEND "reset_devices init=/bin/sh rdinit=/init bootconfig hostname=malta lpj=100000 initcall_debug initcall_blacklist=none loglevel=8"
  EXPECT [=[^WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set\.$]=]
         [=[^blacklisting initcall none$]=]
         [=[^calling  \S+\+0x0/0x[0-9a-f]+ @ 1$]=]
         [=[^initcall \S+\+0x0/0x[0-9a-f]+ returned 0 after 0 usecs$]=]
         [=[^Calibrating delay loop \(skipped\) preset value\.\. 20\.00 BogoMIPS \(lpj=100000\)$]=]
  REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_hostname_long
  APPEND "hostname=h234567890123456789012345678901234567890123456789012345678901234567"
  EXPECT [=[^hostname parameter exceeds 64 characters and will be truncated$]=]
  REJECT ${VORIX_OPTION_ERRORS})
# Early options that are given no usable value say so, one line each.
vorix_console_check(NAME options_malformed_early
  APPEND "loglevel=x ieee754=bogus percpu_alloc init_on_alloc=x kernelcore log_buf_len oops panic_on_taint=0 smt hostname cca"
  EXPECT [=[^Malformed early option 'loglevel'$]=] [=[^Malformed early option 'ieee754'$]=]
         [=[^Malformed early option 'percpu_alloc'$]=] [=[^Malformed early option 'init_on_alloc'$]=]
         [=[^Malformed early option 'kernelcore'$]=] [=[^Malformed early option 'log_buf_len'$]=]
         [=[^Malformed early option 'oops'$]=] [=[^Malformed early option 'panic_on_taint'$]=]
         [=[^Malformed early option 'smt'$]=] [=[^Malformed early option 'hostname'$]=]
         [=[^Malformed early option 'cca'$]=]
  REJECT [=[Unknown kernel command line parameters]=])
# Parameters with values their type refuses.
vorix_console_check(NAME options_param_errors APPEND "printk.time=maybe panic=soon"
  EXPECT [=[^Booting kernel: `maybe' invalid for parameter `printk\.time'$]=]
         [=[^Booting kernel: `soon' invalid for parameter `panic'$]=]
  REJECT [=[Unknown kernel command line parameters]=])

# ---- Architecture and processor -------------------------------------------------
vorix_console_check(NAME options_memmap_bad APPEND "memmap=foo"
  EXPECT [=[^"memmap" invalid format!$]=] [=[^Malformed early option 'memmap'$]=]
  REJECT [=[^User-defined physical RAM map overwrite$]=])
vorix_console_check(NAME options_memmap_no_size APPEND "memmap=@1M"
  EXPECT [=[^"memmap" invalid format!$]=] [=[^Malformed early option 'memmap'$]=]
  REJECT [=[^User-defined physical RAM map overwrite$]=])
vorix_console_check(NAME options_memmap_refused APPEND "memmap=exactmap memmap=1M#16M"
  EXPECT [=[^"memmap=exactmap" invalid on MIPS$]=]
         [=[^"memmap=nn#ss" \(force ACPI data\) invalid on MIPS$]=]
         [=[^Malformed early option 'memmap'$]=]
  REJECT [=[^User-defined physical RAM map overwrite$]=] [=[Unknown kernel command line parameters]=])
# A "mem=" that names no size leaves the firmware's memory map alone.
vorix_console_check(NAME options_mem_bad APPEND "mem=lots mem="
  EXPECT [=[^Malformed early option 'mem'$]=] [=[^mem parameter is empty, do nothing$]=]
         [=[^Memory: \d+K/131068K available ]=]
  REJECT [=[^User-defined physical RAM map overwrite$]=])
vorix_console_check(NAME options_mem APPEND "mem=64M mem=16M@96M"
  EXPECT [=[^User-defined physical RAM map overwrite$]=] [=[^Memory: \d+K/81920K available ]=]
  REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_coherentio APPEND "coherentio"
  EXPECT [=[^Hardware DMA cache coherency \(command line\)$]=] REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_nocoherentio APPEND "nocoherentio"
  EXPECT [=[^Software DMA cache coherency \(command line\)$]=] REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_rd APPEND "rd_size=0x100000 rd_start=0x80800000"
  EXPECT [=[^Initial ramdisk at: 0x80800000 \(1048576 bytes\)$]=] REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_rd_unaligned APPEND "rd_start=0x80800001 rd_size=0x100000"
  EXPECT [=[^initrd start must be page aligned$]=] [=[^Initrd not found or empty - disabling initrd$]=]
  REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_processor EVERY_CPU
  APPEND "rdhwr_noopt noulri nol1par nol2par raw_show_trace noxpa nofpu nodsp nohtw noftlb ieee754=relaxed cca=3 smt=2 nosmt"
  REJECT ${VORIX_OPTION_ERRORS})

# ---- Memory ---------------------------------------------------------------------
vorix_console_check(NAME options_mminit APPEND "mminit_loglevel=4 loglevel=8"
  EXPECT [=[^mminit::pageflags_layout_widths Section 0 Node 0 Zone 2 Lastcpupid 0 Kasantag 0 Gen 0 Tier 0 Flags 22$]=]
         [=[^mminit::pageflags_layout_shifts Section 0 Node 0 Zone 2 Lastcpupid 0 Kasantag 0$]=]
         [=[^mminit::pageflags_layout_pgshifts Section 0 Node 0 Zone 30 Lastcpupid 0 Kasantag 0$]=]
         [=[^mminit::pageflags_layout_nodezoneid Node/Zone ID: 32 -> 30$]=]
         [=[^mminit::pageflags_layout_usage location: 32 -> 30 layout 30 -> 22 unused 22 -> 0 page-flags$]=]
         [=[^mminit::memmap_init Initialising map node 0 zone 1 pfns 4096 -> 32767$]=]
         [=[^mminit::zonelist general 0:DMA = 0:DMA $]=]
         [=[^mminit::zonelist general 0:Normal = 0:Normal 0:DMA $]=]
  REJECT ${VORIX_OPTION_ERRORS})
# From level 1 only the zone lists; no map or layout lines.
vorix_console_check(NAME options_mminit_zonelists APPEND "mminit_loglevel=1 loglevel=8"
  EXPECT [=[^mminit::zonelist general 0:Normal = 0:Normal 0:DMA $]=]
  REJECT [=[^mminit::pageflags_layout]=] [=[^mminit::memmap_init]=] ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_memory
  APPEND "memblock=debug percpu_alloc=page init_on_alloc=0 init_on_free=0 kernelcore=32M movablecore=16M"
  EXPECT [=[^MEMBLOCK configuration:$]=] [=[^percpu: unknown allocator page specified$]=]
  REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_slab
  APPEND "slab_nomerge slub_nomerge slab_merge slub_merge slub_debug=O slub_min_order=0 slub_max_order=3 slub_min_objects=0"
  EXPECT [=[^SLUB: HWalign=64, Order=0-3, MinObjects=0, CPUs=1, Nodes=1$]=]
  REJECT ${VORIX_OPTION_ERRORS})

# ---- Kernel services ------------------------------------------------------------
# "printk.ignore_loglevel" shows the debug line of the blacklist that follows it.
vorix_console_check(NAME options_printk
  APPEND "printk.time=0 printk.ignore_loglevel=1 printk.always_kmsg_dump=1 printk.console_suspend=0 printk.console_no_auto_verbose=1 printk.devkmsg=on initcall_blacklist=shown"
  EXPECT [=[^blacklisting initcall shown$]=]
  REJECT [=[^printk: printk\.devkmsg: bad option string]=] ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_devkmsg_bad APPEND "printk.devkmsg=bogus"
  EXPECT [=[^printk: printk\.devkmsg: bad option string 'bogus'$]=]
  REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_log
  APPEND "keep_bootcon ignore_loglevel log_buf_len=256K console_msg_format=default no_console_suspend"
  EXPECT [=[^printk: debug: skip boot console de-registration\.$]=]
         [=[^printk: debug: ignoring loglevel setting\.$]=]
         [=[^printk: log_buf_len: 262144 bytes$]=]
  REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_panic
  APPEND "oops=panic panic_on_taint=0x80,nousertaint panic=0 panic_print=1 pause_on_oops=0 panic_on_warn=0 crash_kexec_post_notifiers clear_warn_once=1"
  EXPECT [=[^panic_on_taint: bitmask=0x80 nousertaint_mode=enabled$]=]
  REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_resources APPEND "reserve=0x100,16,0x30000000,4096 iomem=relaxed"
  REJECT ${VORIX_OPTION_ERRORS})
vorix_console_check(NAME options_reboot APPEND "reboot=s5,panic_w,k,f"
  EXPECT [=[^reboot: Ignoring the CPU number in reboot= option\. CPU 5 exceeds possible cpu number 1$]=]
  REJECT ${VORIX_OPTION_ERRORS})

# The uniprocessor SMP operations stop the system when asked to interrupt
# another processor.
foreach(kind single mask)
  vorix_test_cpus(_cpus OFF)
  foreach(cpu ${_cpus})
    set(test smp_ipi.${kind}.${cpu})
    add_test(NAME ${test} COMMAND ${VORIX_RUNNER_CMD}
      --kernel ${CMAKE_BINARY_DIR}/vorix-test.elf --timeout 30 --no-tap --allow-crash --deterministic
      --append "ktest=smp.uniprocessor_ipi_stops_the_system ktest_smp_ipi=${kind}"
      --until [=[^---. end Kernel panic - not syncing]=]
      --expect "^Kernel panic - not syncing: up_send_ipi_${kind} called$"
      --reject [=[the IPI returned]=]
      --cpu ${cpu} --log ${VORIX_TEST_LOGS}/${test}.log)
    vorix_qemu_test_properties(${test} 30 oops)
  endforeach()
endforeach()
