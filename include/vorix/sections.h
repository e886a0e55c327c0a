/* Boundaries of the kernel image's sections, set by the linker script. */
#pragma once

#include <vorix/compiler.h>

EXTERN_C char _text[], _stext[], _etext[];
EXTERN_C char __start_rodata[], __end_rodata[];
EXTERN_C char _sdata[], _edata[];
/* The idle routines (__cpuidle). */
EXTERN_C char __cpuidle_text_start[], __cpuidle_text_end[];
EXTERN_C char __init_begin[], __init_end[], _sinittext[], _einittext[];
EXTERN_C char __bss_start[], __bss_stop[], _end[];
/* The flags of every "once" warning and message, cleared together. */
EXTERN_C char __start_once[], __end_once[];

/* The address lies in the kernel's read-only data (constant strings). */
static inline bool is_kernel_rodata(const void *p)
{
	auto *c = static_cast<const char *>(p);

	return c >= __start_rodata && c < __end_rodata;
}
