/*
 * Exception-table entries: an instruction allowed to fault (a user-memory
 * access) and the address at which execution resumes when it does.
 */
#pragma once

#include <vorix/types.h>

struct exception_table_entry {
	unsigned long insn;     /* absolute address of the instruction that may fault */
	unsigned long nextinsn; /* absolute address of its fix-up */
};

static_assert(sizeof(exception_table_entry) == 8);
static_assert(__builtin_offsetof(exception_table_entry, insn) == 0);
static_assert(__builtin_offsetof(exception_table_entry, nextinsn) == 4);
