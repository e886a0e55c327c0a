/*
 * One load or store at an address that may fault. A fault is caught through
 * the exception table: the fix-up sets the result to -EFAULT (and a loaded
 * value to 0) and resumes after the access.
 */
#pragma once

#include <vorix/errno.h>
#include <vorix/types.h>

#define __NOFAULT_FIXUP(fixup_body)                 \
	"2:\n"                                      \
	"	.section .text.fixup, \"ax\"\n"     \
	"3:	li	%0, %3\n"                  \
	fixup_body                                  \
	"	.set	push\n"                    \
	"	.set	noreorder\n"               \
	"	j	2b\n"                      \
	"	 nop\n"                            \
	"	.set	pop\n"                     \
	"	.previous\n"                       \
	"	.section __ex_table, \"a\"\n"      \
	"	.word	1b, 3b\n"                  \
	"	.previous\n"

/* err = 0 or -EFAULT; val = the loaded word, or 0 after a fault. */
#define __nofault_load(insn, addr, val, err)                                          \
	__asm__ __volatile__("1:	" insn "	%1, 0(%2)\n"                        \
			     "	move	%0, $0\n" __NOFAULT_FIXUP("	move	%1, $0\n") \
			     : "=&r"(err), "=&r"(val)                                  \
			     : "r"(addr), "i"(-EFAULT)                                 \
			     : "memory")

#define __nofault_store(insn, addr, val, err)                                  \
	__asm__ __volatile__("1:	" insn "	%1, 0(%2)\n"                 \
			     "	move	%0, $0\n" __NOFAULT_FIXUP("")               \
			     : "=&r"(err)                                       \
			     : "r"(val), "r"(addr), "i"(-EFAULT)                \
			     : "memory")
