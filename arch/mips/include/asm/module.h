/*
 * The processor's part of a loaded module: its bus-error fix-up table and
 * the HI16 relocations waiting for their LO16.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct exception_table_entry;
struct module;
struct elf32_shdr;
struct elf32_hdr;

/* One R_MIPS_HI16 waiting for the R_MIPS_LO16 that completes it. */
struct mips_hi16 {
	struct mips_hi16 *next;
	u32 *addr;       /* the relocated word */
	unsigned long value; /* the symbol's value */
};

struct mod_arch_specific {
	struct list_head dbe_list; /* on the global list; dbe_lock */
	const struct exception_table_entry *dbe_start;
	const struct exception_table_entry *dbe_end;
	struct mips_hi16 *r_mips_hi16_list;
};

EXTERN_C {
int apply_relocate(struct elf32_shdr *sechdrs, const char *strtab, unsigned int symindex, unsigned int relsec,
		   struct module *me);
int module_finalize(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs, struct module *me);
void module_arch_cleanup(struct module *mod);
const struct exception_table_entry *search_module_dbetables(unsigned long addr);
}
