/*
 * MIPS REL relocations of a module's sections, and the registry of the
 * modules' bus-error fix-up tables that the bus-error handler searches.
 */
#include <asm/extable.h>
#include <asm/module.h>
#include <uapi/vorix/elf.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/extable.h>
#include <vorix/module.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>

namespace {

constexpr unsigned int R_MIPS_NONE = 0;
constexpr unsigned int R_MIPS_32 = 2;
constexpr unsigned int R_MIPS_26 = 4;
constexpr unsigned int R_MIPS_HI16 = 5;
constexpr unsigned int R_MIPS_LO16 = 6;
constexpr unsigned int R_MIPS_PC16 = 10;
constexpr unsigned int R_MIPS_64 = 18;
constexpr unsigned int R_MIPS_HIGHER = 28;
constexpr unsigned int R_MIPS_HIGHEST = 29;
constexpr unsigned int R_MIPS_PC21_S2 = 60;
constexpr unsigned int R_MIPS_PC26_S2 = 61;

LIST_HEAD(dbe_list);
DEFINE_SPINLOCK(dbe_lock);

int apply_r_mips_32(u32 *location, u32 v) { *location += v; return 0; }

int apply_r_mips_26(struct module *me, u32 *location, u32 v)
{
	if (v % 4) {
		pr_err("module %s: dangerous R_MIPS_26 relocation\n", me->name);
		return -ENOEXEC;
	}
	if ((v & 0xf0000000) != ((reinterpret_cast<unsigned long>(location) + 4) & 0xf0000000)) {
		pr_err("module %s: relocation overflow\n", me->name);
		return -ENOEXEC;
	}
	*location = (*location & ~0x03ffffffu) | ((*location + (v >> 2)) & 0x03ffffffu);
	return 0;
}

int apply_r_mips_hi16(struct module *me, u32 *location, u32 v)
{
	struct mips_hi16 *n = static_cast<struct mips_hi16 *>(kmalloc(sizeof(*n), GFP_KERNEL));

	if (!n)
		return -ENOMEM;
	n->addr = location;
	n->value = v;
	n->next = me->arch.r_mips_hi16_list;
	me->arch.r_mips_hi16_list = n;
	return 0;
}

void free_relocation_chain(struct mips_hi16 *l)
{
	while (l) {
		struct mips_hi16 *next = l->next;

		kfree(l);
		l = next;
	}
}

int apply_r_mips_lo16(struct module *me, u32 *location, u32 v)
{
	u32 vallo = *location & 0xffff;
	struct mips_hi16 *l;

	/* The signed low half decides the rounding of every pending high
	 * half. */
	vallo = ((vallo & 0xffff) ^ 0x8000) - 0x8000;

	l = me->arch.r_mips_hi16_list;
	while (l) {
		struct mips_hi16 *next;
		u32 insn, val;

		if (v != l->value)
			goto out_danger;

		insn = *l->addr;
		val = ((insn & 0xffff) << 16) + vallo;
		val += v;
		val = ((val >> 16) + ((val & 0x8000) != 0)) & 0xffff;
		insn = (insn & ~0xffffu) | val;
		*l->addr = insn;

		next = l->next;
		kfree(l);
		l = next;
	}
	me->arch.r_mips_hi16_list = nullptr;

	*location = (*location & ~0xffffu) | ((v + vallo) & 0xffff);
	return 0;

out_danger:
	free_relocation_chain(l);
	me->arch.r_mips_hi16_list = nullptr;
	pr_err("module %s: dangerous R_MIPS_LO16 relocation\n", me->name);
	return -ENOEXEC;
}

int apply_r_mips_pc(struct module *me, u32 *location, u32 base, unsigned int bits)
{
	unsigned long mask = (1UL << bits) - 1;
	unsigned long se_bits;
	long offset;

	if (base % 4) {
		pr_err("module %s: dangerous R_MIPS_PC%u relocation\n", me->name, bits);
		return -ENOEXEC;
	}

	/* The field sign-extended, plus the distance in words. */
	offset = static_cast<long>(*location & mask);
	offset = (offset ^ static_cast<long>(1UL << (bits - 1))) - static_cast<long>(1UL << (bits - 1));
	offset += (static_cast<long>(base) - static_cast<long>(reinterpret_cast<unsigned long>(location))) >> 2;

	/* What lies above the field must repeat its sign bit. */
	se_bits = (offset & static_cast<long>(1UL << (bits - 1))) ? ~0UL : 0;
	if ((static_cast<unsigned long>(offset) & ~mask) != (se_bits & ~mask)) {
		pr_err("module %s: relocation overflow\n", me->name);
		return -ENOEXEC;
	}

	*location = (*location & ~static_cast<u32>(mask)) | (static_cast<u32>(offset) & static_cast<u32>(mask));
	return 0;
}

int reloc_handler(u32 type, struct module *me, u32 *location, u32 v)
{
	switch (type) {
	case R_MIPS_NONE:
		return 0;
	case R_MIPS_32:
		return apply_r_mips_32(location, v);
	case R_MIPS_26:
		return apply_r_mips_26(me, location, v);
	case R_MIPS_HI16:
		return apply_r_mips_hi16(me, location, v);
	case R_MIPS_LO16:
		return apply_r_mips_lo16(me, location, v);
	case R_MIPS_PC16:
		return apply_r_mips_pc(me, location, v, 16);
	case R_MIPS_PC21_S2:
		return apply_r_mips_pc(me, location, v, 21);
	case R_MIPS_PC26_S2:
		return apply_r_mips_pc(me, location, v, 26);
	case R_MIPS_64:
	case R_MIPS_HIGHER:
	case R_MIPS_HIGHEST:
		/* 64-bit relocations have no place in a 32-bit kernel. */
		WARN_ON(1);
		return -EINVAL;
	default:
		pr_err("%s: Unknown relocation type %u\n", me->name, type);
		return -EINVAL;
	}
}

} // namespace

extern "C" {

int apply_relocate(struct elf32_shdr *sechdrs, const char *strtab, unsigned int symindex, unsigned int relsec,
		   struct module *me)
{
	struct elf32_rel *rel = reinterpret_cast<struct elf32_rel *>(sechdrs[relsec].sh_addr);
	struct elf32_sym *sym;
	u32 *location;
	unsigned int i, type;
	u32 v;
	int err = 0;
	size_t r_size = sizeof(struct elf32_rel);

	me->arch.r_mips_hi16_list = nullptr;
	for (i = 0; i < sechdrs[relsec].sh_size / r_size; i++) {
		location = reinterpret_cast<u32 *>(sechdrs[sechdrs[relsec].sh_info].sh_addr + rel[i].r_offset);
		sym = reinterpret_cast<struct elf32_sym *>(sechdrs[symindex].sh_addr) + ELF32_R_SYM(rel[i].r_info);
		if (sym->st_value >= static_cast<u32>(-MAX_ERRNO)) {
			/* An unresolved weak symbol is left alone. */
			if (ELF_ST_BIND(sym->st_info) == STB_WEAK)
				continue;
			pr_warn("%s: Unknown symbol %s\n", me->name, strtab + sym->st_name);
			err = -ENOENT;
			goto out;
		}

		type = ELF32_R_TYPE(rel[i].r_info);
		v = sym->st_value;
		err = reloc_handler(type, me, location, v);
		if (err)
			goto out;
	}

out:
	/* A HI16 never completed by its LO16 fails the whole section. */
	if (me->arch.r_mips_hi16_list) {
		free_relocation_chain(me->arch.r_mips_hi16_list);
		me->arch.r_mips_hi16_list = nullptr;
		err = err ?: -ENOEXEC;
	}
	return err;
}

int module_finalize(const struct elf32_hdr *hdr, const struct elf32_shdr *sechdrs, struct module *me)
{
	const char *secstrings = reinterpret_cast<const char *>(sechdrs[hdr->e_shstrndx].sh_addr);
	unsigned long flags;

	INIT_LIST_HEAD(&me->arch.dbe_list);
	for (const struct elf32_shdr *s = sechdrs; s < sechdrs + hdr->e_shnum; s++) {
		if (strcmp("__dbe_table", secstrings + s->sh_name) != 0)
			continue;
		me->arch.dbe_start = reinterpret_cast<const struct exception_table_entry *>(s->sh_addr);
		me->arch.dbe_end = reinterpret_cast<const struct exception_table_entry *>(s->sh_addr + s->sh_size);
		spin_lock_irqsave(&dbe_lock, flags);
		list_add(&me->arch.dbe_list, &dbe_list);
		spin_unlock_irqrestore(&dbe_lock, flags);
	}
	return 0;
}

void module_arch_cleanup(struct module *mod)
{
	unsigned long flags;

	spin_lock_irqsave(&dbe_lock, flags);
	list_del(&mod->arch.dbe_list);
	spin_unlock_irqrestore(&dbe_lock, flags);
}

const struct exception_table_entry *search_module_dbetables(unsigned long addr)
{
	unsigned long flags;
	const struct exception_table_entry *e = nullptr;
	struct mod_arch_specific *dbe;

	spin_lock_irqsave(&dbe_lock, flags);
	list_for_each_entry(dbe, &dbe_list, dbe_list) {
		e = search_extable(dbe->dbe_start, static_cast<size_t>(dbe->dbe_end - dbe->dbe_start), addr);
		if (e)
			break;
	}
	spin_unlock_irqrestore(&dbe_lock, flags);
	return e;
}

} // extern "C"
