/* Exception tables: sorted by instruction address, searched on a fault. */
#pragma once

#include <asm/extable.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

/* The kernel's own table, bounded by the linker script. */
EXTERN_C struct exception_table_entry __start___ex_table[];
EXTERN_C struct exception_table_entry __stop___ex_table[];

/* The entry whose insn is value, or null; base must be sorted. */
EXTERN_C const struct exception_table_entry *search_extable(const struct exception_table_entry *base,
							     size_t num, unsigned long value);
EXTERN_C void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);

/* Start-up: puts the kernel's table in order once. */
EXTERN_C void sort_main_extable(void);
EXTERN_C const struct exception_table_entry *search_kernel_exception_table(unsigned long addr);
/* Every table: the kernel's, then those of modules and BPF programs. */
EXTERN_C const struct exception_table_entry *search_exception_tables(unsigned long addr);
