/*
 * Finds a vDSO symbol: the image's program headers give its dynamic
 * section, whose hash table's chain count is the number of symbols.
 */
#include <elf.h>
#include <stdint.h>
#include <string.h>
#include <sys/auxv.h>

#include "vdso_sym.h"

void *vdso_sym(const char *name)
{
	const uintptr_t base = (uintptr_t)getauxval(AT_SYSINFO_EHDR);
	const Elf32_Ehdr *eh = (const Elf32_Ehdr *)base;
	const Elf32_Phdr *ph;
	const Elf32_Dyn *dyn = NULL;
	const Elf32_Sym *syms = NULL;
	const uint32_t *hash = NULL;
	const char *strs = NULL;
	uintptr_t load = 0;

	if (!base)
		return NULL;
	ph = (const Elf32_Phdr *)(base + eh->e_phoff);
	for (int i = 0; i < eh->e_phnum; i++) {
		if (ph[i].p_type == PT_LOAD && !load)
			load = base + ph[i].p_offset - ph[i].p_vaddr;
		else if (ph[i].p_type == PT_DYNAMIC)
			dyn = (const Elf32_Dyn *)(base + ph[i].p_offset);
	}
	if (!dyn)
		return NULL;
	for (; dyn->d_tag != DT_NULL; dyn++) {
		if (dyn->d_tag == DT_SYMTAB)
			syms = (const Elf32_Sym *)(load + dyn->d_un.d_ptr);
		else if (dyn->d_tag == DT_STRTAB)
			strs = (const char *)(load + dyn->d_un.d_ptr);
		else if (dyn->d_tag == DT_HASH)
			hash = (const uint32_t *)(load + dyn->d_un.d_ptr);
	}
	if (!syms || !strs || !hash)
		return NULL;
	for (uint32_t i = 0; i < hash[1]; i++) {
		if (syms[i].st_shndx != SHN_UNDEF && !strcmp(strs + syms[i].st_name, name))
			return (void *)(load + syms[i].st_value);
	}
	return NULL;
}
