/* Layout of the kernel image. Linked at the start of KSEG0 + 1 MiB. */
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)

/* The tick counter's low word: this processor is big-endian. */
jiffies = jiffies_64 + 4;

PHDRS
{
	text PT_LOAD FLAGS(7);
}

SECTIONS
{
	. = 0x80100000;
	_text = .;
	_stext = .;

	.head.text : { KEEP(*(.head.text)) } :text
	.text : {
		*(.text.hot .text.hot.*)
		/* The lock operations, together, so profiling can tell them apart. */
		. = ALIGN(8);
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
		/* The scheduler's entry points and sleepers: a sleeping task's
		 * wait channel is the first caller outside this range. */
		. = ALIGN(8);
		__sched_text_start = .;
		*(.sched.text)
		__sched_text_end = .;
		/* The idle loop's wait routines and entry. */
		. = ALIGN(8);
		__cpuidle_text_start = .;
		*(.cpuidle.text)
		__cpuidle_text_end = .;
		*(.text .text.*)
		. = ALIGN(4);
	}
	_etext = .;

	. = ALIGN(16);
	__start_rodata = .;
	__ex_table : {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	}

	/* The build-ID note, so crash reports can name the exact image. */
	.notes : {
		__start_notes = .;
		KEEP(*(.note.gnu.build-id))
		__stop_notes = .;
	}

	.rodata : {
		*(.rodata .rodata.* .rodata1)
		. = ALIGN(4);
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
		. = ALIGN(4);
		__ktest_suites_start = .;
		KEEP(*(SORT(.ktest.suites.*)))
		__ktest_suites_end = .;
		/* PCI fix-up rows, one table per phase, in link order. */
		. = ALIGN(4);
		__start_pci_fixups_early = .;
		KEEP(*(.pci_fixup_early))
		__end_pci_fixups_early = .;
		__start_pci_fixups_header = .;
		KEEP(*(.pci_fixup_header))
		__end_pci_fixups_header = .;
		__start_pci_fixups_final = .;
		KEEP(*(.pci_fixup_final))
		__end_pci_fixups_final = .;
		__start_pci_fixups_enable = .;
		KEEP(*(.pci_fixup_enable))
		__end_pci_fixups_enable = .;
		. = ALIGN(8);
		KEEP(*(.kallsyms))
	}
	__end_rodata = .;

	/* The per-CPU template, copied into every CPU's unit at start-up.
	 * Placed ahead of .data, whose .data.* would otherwise take it. */
	. = ALIGN(4096);
	.data..percpu : {
		__per_cpu_load = .;
		__per_cpu_start = .;
		*(.data..percpu..first)
		. = ALIGN(4096);
		*(.data..percpu..page_aligned)
		. = ALIGN(64);
		*(.data..percpu..read_mostly)
		. = ALIGN(64);
		*(.data..percpu)
		*(.data..percpu..shared_aligned)
		__per_cpu_end = .;
	}

	. = ALIGN(8192);
	_sdata = .;
	.data : {
		KEEP(*(.data..init_task))
		__start_once = .;
		*(.data.once)
		__end_once = .;
		*(.data .data.* .data1)
		*(.sdata .sdata.*)
	}
	_edata = .;

	. = ALIGN(4096);
	__init_begin = .;
	.init.text : {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	}
	.init.data : {
		*(.init.data .init.data.* .init.rodata .init.rodata.*)
		. = ALIGN(4);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init)) KEEP(*(.initcall0s.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init)) KEEP(*(.initcall1s.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init)) KEEP(*(.initcall2s.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init)) KEEP(*(.initcall3s.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init)) KEEP(*(.initcall4s.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init)) KEEP(*(.initcall5s.init))
		KEEP(*(.initcallrootfs.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init)) KEEP(*(.initcall6s.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init)) KEEP(*(.initcall7s.init))
		__initcall_end = .;
		__con_initcall_start = .;
		KEEP(*(.con_initcall.init))
		__con_initcall_end = .;
		. = ALIGN(4096);
	}
	__init_end = .;

	.bss (NOLOAD) : {
		__bss_start = .;
		*(.sbss .sbss.* .bss .bss.* COMMON)
		. = ALIGN(4);
		__bss_stop = .;
	}
	_end = .;

	/DISCARD/ : {
		*(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.pdr) *(.mdebug*)
		*(.comment) *(.note.*) *(.eh_frame) *(.eh_frame_hdr) *(.gnu.attributes)
	}
}
