/*
 * The image's table of its own text symbols: address to name, name to
 * address, and iteration. Addresses outside the image's text are passed on
 * to the module and BPF symbol tables.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Every symbol-name buffer holds this much, terminating NUL included. */
constexpr size_t KSYM_NAME_LEN = 512;
constexpr size_t MODULE_NAME_LEN = 60;
/* A formatted symbol: name "+0x" offset "/0x" size " [" module "]" and a NUL. */
constexpr size_t KSYM_SYMBOL_LEN =
	(KSYM_NAME_LEN - 1) + 3 + 2 * sizeof(unsigned long) + 3 + 2 * sizeof(unsigned long) + 2 +
	(MODULE_NAME_LEN - 1) + 1 + 1;

/* Expands the record at byte offset off of the names into result (at most
 * maxlen bytes with the NUL, type letter dropped); returns the offset of the
 * next record. */
EXTERN_C unsigned int kallsyms_expand_symbol(unsigned int off, char *result, size_t maxlen);
/* The type letter of the record at byte offset off. */
EXTERN_C char kallsyms_get_symbol_type(unsigned int off);
/* Byte offset of record pos in the names. */
EXTERN_C unsigned int get_symbol_offset(unsigned long pos);
/* Address of symbol idx. */
EXTERN_C unsigned long kallsyms_sym_address(unsigned int idx);
/* Index of the symbol containing addr, which must be an address of the
 * image's text; size and offset are optional. */
EXTERN_C unsigned long get_symbol_pos(unsigned long addr, unsigned long *symbolsize,
				      unsigned long *offset);
/* Whether addr lies in the image's text or start-up text. */
EXTERN_C bool is_ksym_addr(unsigned long addr);

EXTERN_C int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize,
					 unsigned long *offset);
/* The name of the symbol containing addr in namebuf (KSYM_NAME_LEN bytes),
 * or null; size, offset and modname are optional. */
EXTERN_C const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize,
				     unsigned long *offset, char **modname, char *namebuf);
/* 0 and the name in symname (KSYM_NAME_LEN bytes), or -ERANGE. */
EXTERN_C int lookup_symbol_name(unsigned long addr, char *symname);

/* The name-sorted run of symbols called name: its first and (optionally)
 * last position in kallsyms_seqs_of_names; 0 or -ESRCH. */
EXTERN_C int kallsyms_lookup_names(const char *name, unsigned int *start, unsigned int *end);
/* Address of the symbol called exactly name (no type letter), or 0. */
EXTERN_C unsigned long kallsyms_lookup_name(const char *name);

/* fn(data, name, address) for every symbol in table order; stops at and
 * returns the first non-zero result. */
EXTERN_C int kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, unsigned long addr),
				     void *data);
/* fn(data, address) for every symbol called name, in name-sorted order;
 * stops at and returns the first non-zero result. */
EXTERN_C int kallsyms_on_each_match_symbol(int (*fn)(void *data, unsigned long addr),
					   const char *name, void *data);

/* Format an address as "name+0xoff/0xsize" (or "0x..." when no symbol holds
 * it) into buffer (KSYM_SYMBOL_LEN bytes); return the length written. The
 * backtrace form attributes a return address to the call before it. */
EXTERN_C int sprint_symbol(char *buffer, unsigned long address);
EXTERN_C int sprint_symbol_no_offset(char *buffer, unsigned long address);
EXTERN_C int sprint_backtrace(char *buffer, unsigned long address);
