/*
 * The vDSO image: one page holding one loadable segment from offset 0
 * (headers included), the trampolines at fixed offsets at the end of the
 * text, and the version the functions are exported under.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)

SECTIONS
{
	. = SIZEOF_HEADERS;

	.MIPS.abiflags	: { *(.MIPS.abiflags) }		:text
	.reginfo	: { *(.reginfo) }		:text
	.hash		: { *(.hash) }			:text
	.dynsym		: { *(.dynsym) }
	.dynstr		: { *(.dynstr) }
	.gnu.version	: { *(.gnu.version) }
	.gnu.version_d	: { *(.gnu.version_d) }
	.gnu.version_r	: { *(.gnu.version_r) }

	.note		: { *(.note.*) }		:text :note

	.text		: {
		*(.text .text.[!s]*)
		ASSERT(. <= 0xa40, "vDSO text runs into the signal trampolines");
		. = 0xa40;
		*(.text.sigreturn)
	}						:text

	.dynamic	: { *(.dynamic) }		:text :dynamic
	.got		: { *(.got) }			:text

	/DISCARD/	: {
		*(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* .MIPS.options .gnu.attributes)
		*(.eh_frame .eh_frame_hdr .comment .note.GNU-stack)
	}
}

PHDRS
{
	text		PT_LOAD		FLAGS(5) FILEHDR PHDRS;
	dynamic		PT_DYNAMIC	FLAGS(4);
	note		PT_NOTE		FLAGS(4);
}

VERSION
{
	VORIX_2.6 {
	global:
		__vdso_clock_gettime;
		__vdso_gettimeofday;
		__vdso_clock_getres;
		__vdso_clock_gettime64;
		VORIX_2.6;
	local: *;
	};
}
