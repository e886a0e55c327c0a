/*
 * The micro-assembler: one table of instruction encodings and a single
 * encoder that places each operand into its field, warning (and masking)
 * when a value does not fit, so a generator bug shows on the console rather
 * than as silently wrong code.
 */
#include <asm/uasm.h>
#include <vorix/panic.h>
#include <vorix/printk.h>

#include <stdarg.h>

#define UASM_TABLE_ROW(id, fn, m, flds, form) {m, flds},
extern "C" constinit const struct insn insn_table[insn_invalid] = {UASM_INSNS(UASM_TABLE_ROW)};
#undef UASM_TABLE_ROW

namespace {

constexpr u32 RS_MASK = 0x1f, RS_SH = 21;
constexpr u32 RT_MASK = 0x1f, RT_SH = 16;
constexpr u32 RD_MASK = 0x1f, RD_SH = 11;
constexpr u32 RE_MASK = 0x1f, RE_SH = 6;
constexpr u32 IMM_MASK = 0xffff;
constexpr u32 JIMM_MASK = 0x3ffffff;
constexpr u32 FUNC_MASK = 0x3f;
constexpr u32 SET_MASK = 0x7;
constexpr u32 SCIMM_MASK = 0xfffff, SCIMM_SH = 6;
constexpr u32 SIMM9_MASK = 0x1ff, SIMM9_SH = 7;

void field_overflow()
{
	printk(KERN_WARNING "Micro-assembler field overflow\n");
}

u32 build_field(u32 arg, u32 mask, u32 shift)
{
	if (arg & ~mask)
		field_overflow();
	return (arg & mask) << shift;
}

u32 build_simm(s32 arg)
{
	if (arg > 0x7fff || arg < -0x8000)
		field_overflow();
	return static_cast<u32>(arg) & IMM_MASK;
}

u32 build_bimm(s32 arg)
{
	if (arg > 0x1ffff || arg < -0x20000)
		field_overflow();
	if (arg & 0x3)
		printk(KERN_WARNING "Invalid micro-assembler branch target\n");
	return (arg < 0 ? (1u << 15) : 0) | ((static_cast<u32>(arg) >> 2) & 0x7fff);
}

u32 build_jimm(u32 arg)
{
	if (arg & ~(JIMM_MASK << 2))
		field_overflow();
	return (arg >> 2) & JIMM_MASK;
}

u32 build_simm9(s32 arg)
{
	if (arg > 0xff || arg < -0x100)
		field_overflow();
	return (static_cast<u32>(arg) & SIMM9_MASK) << SIMM9_SH;
}

/* Operands arrive in field order: RS, RT, RD, RE, SIMM, UIMM, BIMM, JIMM,
 * FUNC, SET, SCIMM, SIMM9. */
void build_insn(u32 **buf, u32 opc, ...)
{
	const struct insn *ip;
	va_list ap;
	u32 op;

	if (opc >= insn_invalid || (!insn_table[opc].match && !insn_table[opc].fields))
		panic("Unsupported Micro-assembler instruction %d", static_cast<int>(opc));
	ip = &insn_table[opc];
	op = ip->match;

	va_start(ap, opc);
	if (ip->fields & RS)
		op |= build_field(va_arg(ap, u32), RS_MASK, RS_SH);
	if (ip->fields & RT)
		op |= build_field(va_arg(ap, u32), RT_MASK, RT_SH);
	if (ip->fields & RD)
		op |= build_field(va_arg(ap, u32), RD_MASK, RD_SH);
	if (ip->fields & RE)
		op |= build_field(va_arg(ap, u32), RE_MASK, RE_SH);
	if (ip->fields & SIMM)
		op |= build_simm(va_arg(ap, s32));
	if (ip->fields & UIMM)
		op |= build_field(va_arg(ap, u32), IMM_MASK, 0);
	if (ip->fields & BIMM)
		op |= build_bimm(va_arg(ap, s32));
	if (ip->fields & JIMM)
		op |= build_jimm(va_arg(ap, u32));
	if (ip->fields & FUNC)
		op |= build_field(va_arg(ap, u32), FUNC_MASK, 0);
	if (ip->fields & SET)
		op |= build_field(va_arg(ap, u32), SET_MASK, 0);
	if (ip->fields & SCIMM)
		op |= build_field(va_arg(ap, u32), SCIMM_MASK, SCIMM_SH);
	if (ip->fields & SIMM9)
		op |= build_simm9(va_arg(ap, s32));
	va_end(ap);

	**buf = op;
	(*buf)++;
}

} // namespace

/* Builders: reorder the assembly-order operands into field order. */
#define UASM_BODY_RT_RS_IMM(id) build_insn(buf, id, rs, rt, imm)
#define UASM_BODY_RD_RS_RT(id)  build_insn(buf, id, rs, rt, rd)
#define UASM_BODY_RD_RT_RS(id)  build_insn(buf, id, rs, rt, rd)
#define UASM_BODY_RD_RT_SA(id)  build_insn(buf, id, rt, rd, sa)
#define UASM_BODY_RS_RT_OFF(id) build_insn(buf, id, rs, rt, off)
#define UASM_BODY_RS_OFF(id)    build_insn(buf, id, rs, off)
#define UASM_BODY_CODE(id)      build_insn(buf, id, code)
#define UASM_BODY_MEM(id)       build_insn(buf, id, base, rt, off)
#define UASM_BODY_RT_RD(id)     build_insn(buf, id, rt, rd)
#define UASM_BODY_MSA(id)       build_insn(buf, id, b, a)
#define UASM_BODY_RS_RT(id)     build_insn(buf, id, rs, rt)
#define UASM_BODY_ONE_RT(id)    build_insn(buf, id, rt)
#define UASM_BODY_INS(id)       build_insn(buf, id, rs, rt, pos + size - 1, pos)
#define UASM_BODY_DINSM(id)     build_insn(buf, id, rs, rt, pos + size - 33, pos)
#define UASM_BODY_DINSU(id)     build_insn(buf, id, rs, rt, pos + size - 33, pos - 32)
#define UASM_BODY_EXT(id)       build_insn(buf, id, rs, rt, size - 1, pos)
#define UASM_BODY_CP0(id)       build_insn(buf, id, rt, rd, sel)
#define UASM_BODY_RD_RT(id)     build_insn(buf, id, rt, rd)
#define UASM_BODY_NONE(id)      build_insn(buf, id)
#define UASM_BODY_TARGET(id)    build_insn(buf, id, target)
#define UASM_BODY_RD_RS(id)     build_insn(buf, id, rs, rd)
#define UASM_BODY_ONE_RS(id)    build_insn(buf, id, rs)
#define UASM_BODY_RT_RS_RD(id)  build_insn(buf, id, rs, rt, rd)
#define UASM_BODY_RS_RD(id)     build_insn(buf, id, rs, rd)
#define UASM_BODY_RT_IMM(id)    build_insn(buf, id, rt, imm)
#define UASM_BODY_ONE_RD(id)    build_insn(buf, id, rd)
#define UASM_BODY_ONE_RE(id)    build_insn(buf, id, stype)

#define UASM_DEF_ROW(id, fn, match, flds, form) \
	extern "C" UASM_PROTO_##form(fn) { UASM_BODY_##form(id); }
UASM_INSNS(UASM_DEF_ROW)
#undef UASM_DEF_ROW

extern "C" int uasm_in_compat_space_p(long)
{
	return 1;
}

extern "C" int uasm_rel_hi(long val)
{
	return static_cast<int>((((static_cast<unsigned long>(val) + 0x8000) >> 16) ^ 0x8000)) - 0x8000;
}

extern "C" int uasm_rel_lo(long val)
{
	return static_cast<int>(((static_cast<unsigned long>(val) & 0xffff) ^ 0x8000)) - 0x8000;
}

extern "C" void UASM_i_LA_mostly(u32 **buf, unsigned int rs, long addr)
{
	uasm_i_lui(buf, rs, uasm_rel_hi(addr));
}

extern "C" void UASM_i_LA(u32 **buf, unsigned int rs, long addr)
{
	UASM_i_LA_mostly(buf, rs, addr);
	if (uasm_rel_lo(addr))
		uasm_i_addiu(buf, rs, rs, uasm_rel_lo(addr));
}

extern "C" void uasm_build_label(struct uasm_label **lab, u32 *addr, int lid)
{
	(*lab)->addr = addr;
	(*lab)->lab = lid;
	(*lab)++;
}

extern "C" void uasm_r_mips_pc16(struct uasm_reloc **rel, u32 *addr, int lid)
{
	(*rel)->addr = addr;
	(*rel)->type = R_MIPS_PC16;
	(*rel)->lab = lid;
	(*rel)++;
}

static void uasm_resolve_reloc(struct uasm_reloc *rel, struct uasm_label *lab)
{
	long laddr = reinterpret_cast<long>(lab->addr);
	long raddr = reinterpret_cast<long>(rel->addr);

	if (rel->type != R_MIPS_PC16)
		panic("Unsupported Micro-assembler relocation %d", static_cast<int>(rel->type));
	*rel->addr |= build_bimm(static_cast<s32>(laddr - (raddr + 4)));
}

extern "C" void uasm_resolve_relocs(struct uasm_reloc *rel, struct uasm_label *lab)
{
	for (; rel->lab; rel++)
		for (struct uasm_label *l = lab; l->lab; l++)
			if (rel->lab == l->lab)
				uasm_resolve_reloc(rel, l);
}

extern "C" void uasm_move_relocs(struct uasm_reloc *rel, u32 *first, u32 *end, long off)
{
	for (; rel->lab; rel++)
		if (rel->addr >= first && rel->addr < end)
			rel->addr += off;
}

extern "C" void uasm_move_labels(struct uasm_label *lab, u32 *first, u32 *end, long off)
{
	for (; lab->lab; lab++)
		if (lab->addr >= first && lab->addr < end)
			lab->addr += off;
}

extern "C" void uasm_copy_handler(struct uasm_reloc *rel, struct uasm_label *lab, u32 *first,
				  u32 *end, u32 *target)
{
	long off = target - first;

	for (u32 *s = first, *d = target; s < end; s++, d++)
		*d = *s;
	uasm_move_relocs(rel, first, end, off);
	uasm_move_labels(lab, first, end, off);
}

extern "C" int uasm_insn_has_bdelay(struct uasm_reloc *rel, u32 *addr)
{
	for (; rel->lab; rel++)
		if (rel->addr == addr && (rel->type == R_MIPS_PC16 || rel->type == R_MIPS_26))
			return 1;
	return 0;
}

extern "C" void uasm_il_b(u32 **p, struct uasm_reloc **r, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_b(p, 0);
}

extern "C" void uasm_il_beq(u32 **p, struct uasm_reloc **r, unsigned int r1, unsigned int r2, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_beq(p, r1, r2, 0);
}

extern "C" void uasm_il_bne(u32 **p, struct uasm_reloc **r, unsigned int r1, unsigned int r2, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_bne(p, r1, r2, 0);
}

extern "C" void uasm_il_beqz(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_beqz(p, reg, 0);
}

extern "C" void uasm_il_beqzl(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_beqzl(p, reg, 0);
}

extern "C" void uasm_il_bnez(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_bnez(p, reg, 0);
}

extern "C" void uasm_il_bltz(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_bltz(p, reg, 0);
}

extern "C" void uasm_il_bgez(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_bgez(p, reg, 0);
}

extern "C" void uasm_il_bgezl(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_bgezl(p, reg, 0);
}

extern "C" void uasm_il_bbit0(u32 **p, struct uasm_reloc **r, unsigned int reg, unsigned int bit, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_bbit0(p, reg, bit, 0);
}

extern "C" void uasm_il_bbit1(u32 **p, struct uasm_reloc **r, unsigned int reg, unsigned int bit, int lid)
{
	uasm_r_mips_pc16(r, *p, lid);
	uasm_i_bbit1(p, reg, bit, 0);
}
