/*
 * The micro-assembler: builders that append one MIPS32 instruction word at a
 * caller-owned output pointer, plus labels and branch relocations so that
 * generated code can branch forward and be moved before it is resolved.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Operand fields an instruction carries. */
enum fields : u32 {
	RS = 1, RT = 2, RD = 4, RE = 8, SIMM = 16, UIMM = 32, BIMM = 64, JIMM = 128,
	FUNC = 256, SET = 512, SCIMM = 1024, SIMM9 = 2048,
};

/*
 * One row per instruction: enumerator, builder, match word, fields, and the
 * builder's operand form (see UASM_FORM_* in uasm.cpp).
 */
#define UASM_INSNS(X)                                                                   \
	X(insn_addiu, uasm_i_addiu, 0x24000000, RS | RT | SIMM, RT_RS_IMM)              \
	X(insn_addu, uasm_i_addu, 0x00000021, RS | RT | RD, RD_RS_RT)                   \
	X(insn_and, uasm_i_and, 0x00000024, RS | RT | RD, RD_RS_RT)                     \
	X(insn_andi, uasm_i_andi, 0x30000000, RS | RT | UIMM, RT_RS_IMM)                \
	X(insn_bbit0, uasm_i_bbit0, 0xc8000000, RS | RT | BIMM, RS_RT_OFF)              \
	X(insn_bbit1, uasm_i_bbit1, 0xe8000000, RS | RT | BIMM, RS_RT_OFF)              \
	X(insn_beq, uasm_i_beq, 0x10000000, RS | RT | BIMM, RS_RT_OFF)                  \
	X(insn_beql, uasm_i_beql, 0x50000000, RS | RT | BIMM, RS_RT_OFF)                \
	X(insn_bgez, uasm_i_bgez, 0x04010000, RS | BIMM, RS_OFF)                        \
	X(insn_bgezl, uasm_i_bgezl, 0x04030000, RS | BIMM, RS_OFF)                      \
	X(insn_bgtz, uasm_i_bgtz, 0x1c000000, RS | BIMM, RS_OFF)                        \
	X(insn_blez, uasm_i_blez, 0x18000000, RS | BIMM, RS_OFF)                        \
	X(insn_bltz, uasm_i_bltz, 0x04000000, RS | BIMM, RS_OFF)                        \
	X(insn_bltzl, uasm_i_bltzl, 0x04020000, RS | BIMM, RS_OFF)                      \
	X(insn_bne, uasm_i_bne, 0x14000000, RS | RT | BIMM, RS_RT_OFF)                  \
	X(insn_break, uasm_i_break, 0x0000000d, SCIMM, CODE)                            \
	X(insn_cache, uasm_i_cache, 0xbc000000, RS | RT | SIMM, MEM)                    \
	X(insn_cfc1, uasm_i_cfc1, 0x44400000, RT | RD, RT_RD)                           \
	X(insn_cfcmsa, uasm_i_cfcmsa, 0x787e0019, RD | RE, MSA)                         \
	X(insn_ctc1, uasm_i_ctc1, 0x44c00000, RT | RD, RT_RD)                           \
	X(insn_ctcmsa, uasm_i_ctcmsa, 0x783e0019, RD | RE, MSA)                         \
	X(insn_daddiu, uasm_i_daddiu, 0x64000000, RS | RT | SIMM, RT_RS_IMM)            \
	X(insn_daddu, uasm_i_daddu, 0x0000002d, RS | RT | RD, RD_RS_RT)                 \
	X(insn_ddivu, uasm_i_ddivu, 0x0000001f, RS | RT, RS_RT)                         \
	X(insn_ddivu_r6, uasm_i_ddivu_r6, 0x0000009f, RS | RT | RD, RD_RS_RT)           \
	X(insn_di, uasm_i_di, 0x41606000, RT, ONE_RT)                                   \
	X(insn_dins, uasm_i_dins, 0x7c000007, RS | RT | RD | RE, INS)                   \
	X(insn_dinsm, uasm_i_dinsm, 0x7c000005, RS | RT | RD | RE, DINSM)               \
	X(insn_dinsu, uasm_i_dinsu, 0x7c000006, RS | RT | RD | RE, DINSU)               \
	X(insn_divu, uasm_i_divu, 0x0000001b, RS | RT, RS_RT)                           \
	X(insn_divu_r6, uasm_i_divu_r6, 0x0000009b, RS | RT | RD, RD_RS_RT)             \
	X(insn_dmfc0, uasm_i_dmfc0, 0x40200000, RT | RD | SET, CP0)                     \
	X(insn_dmodu, uasm_i_dmodu, 0x000000df, RS | RT | RD, RD_RS_RT)                 \
	X(insn_dmtc0, uasm_i_dmtc0, 0x40a00000, RT | RD | SET, CP0)                     \
	X(insn_dmultu, uasm_i_dmultu, 0x0000001d, RS | RT, RS_RT)                       \
	X(insn_dmulu, uasm_i_dmulu, 0x0000009d, RS | RT | RD, RD_RS_RT)                 \
	X(insn_drotr, uasm_i_drotr, 0x0020003a, RT | RD | RE, RD_RT_SA)                 \
	X(insn_drotr32, uasm_i_drotr32, 0x0020003e, RT | RD | RE, RD_RT_SA)             \
	X(insn_dsbh, uasm_i_dsbh, 0x7c0000a4, RT | RD, RD_RT)                           \
	X(insn_dshd, uasm_i_dshd, 0x7c000164, RT | RD, RD_RT)                           \
	X(insn_dsll, uasm_i_dsll, 0x00000038, RT | RD | RE, RD_RT_SA)                   \
	X(insn_dsll32, uasm_i_dsll32, 0x0000003c, RT | RD | RE, RD_RT_SA)               \
	X(insn_dsllv, uasm_i_dsllv, 0x00000014, RS | RT | RD, RD_RT_RS)                 \
	X(insn_dsra, uasm_i_dsra, 0x0000003b, RT | RD | RE, RD_RT_SA)                   \
	X(insn_dsra32, uasm_i_dsra32, 0x0000003f, RT | RD | RE, RD_RT_SA)               \
	X(insn_dsrav, uasm_i_dsrav, 0x00000017, RS | RT | RD, RD_RT_RS)                 \
	X(insn_dsrl, uasm_i_dsrl, 0x0000003a, RT | RD | RE, RD_RT_SA)                   \
	X(insn_dsrl32, uasm_i_dsrl32, 0x0000003e, RT | RD | RE, RD_RT_SA)               \
	X(insn_dsrlv, uasm_i_dsrlv, 0x00000016, RS | RT | RD, RD_RT_RS)                 \
	X(insn_dsubu, uasm_i_dsubu, 0x0000002f, RS | RT | RD, RD_RS_RT)                 \
	X(insn_eret, uasm_i_eret, 0x42000018, 0, NONE)                                  \
	X(insn_ext, uasm_i_ext, 0x7c000000, RS | RT | RD | RE, EXT)                     \
	X(insn_ins, uasm_i_ins, 0x7c000004, RS | RT | RD | RE, INS)                     \
	X(insn_j, uasm_i_j, 0x08000000, JIMM, TARGET)                                   \
	X(insn_jal, uasm_i_jal, 0x0c000000, JIMM, TARGET)                               \
	X(insn_jalr, uasm_i_jalr, 0x00000009, RS | RD, RD_RS)                           \
	X(insn_jr, uasm_i_jr, 0x00000008, RS, ONE_RS)                                   \
	X(insn_lb, uasm_i_lb, 0x80000000, RS | RT | SIMM, MEM)                          \
	X(insn_lbu, uasm_i_lbu, 0x90000000, RS | RT | SIMM, MEM)                        \
	X(insn_ld, uasm_i_ld, 0xdc000000, RS | RT | SIMM, MEM)                          \
	X(insn_lddir, uasm_i_lddir, 0xc8000098, RS | RT | RD, RT_RS_RD)                 \
	X(insn_ldpte, uasm_i_ldpte, 0xc80000d8, RS | RD, RS_RD)                         \
	X(insn_ldx, uasm_i_ldx, 0x7c00020a, RS | RT | RD, RD_RS_RT)                     \
	X(insn_lh, uasm_i_lh, 0x84000000, RS | RT | SIMM, MEM)                          \
	X(insn_lhu, uasm_i_lhu, 0x94000000, RS | RT | SIMM, MEM)                        \
	X(insn_ll, uasm_i_ll, 0xc0000000, RS | RT | SIMM, MEM)                          \
	X(insn_lld, uasm_i_lld, 0xd0000000, RS | RT | SIMM, MEM)                        \
	X(insn_lui, uasm_i_lui, 0x3c000000, RT | SIMM, RT_IMM)                          \
	X(insn_lw, uasm_i_lw, 0x8c000000, RS | RT | SIMM, MEM)                          \
	X(insn_lwu, uasm_i_lwu, 0x9c000000, RS | RT | SIMM, MEM)                        \
	X(insn_lwx, uasm_i_lwx, 0x7c00000a, RS | RT | RD, RD_RS_RT)                     \
	X(insn_mfc0, uasm_i_mfc0, 0x40000000, RT | RD | SET, CP0)                       \
	X(insn_mfhc0, uasm_i_mfhc0, 0x40400000, RT | RD | SET, CP0)                     \
	X(insn_mfhi, uasm_i_mfhi, 0x00000010, RD, ONE_RD)                               \
	X(insn_mflo, uasm_i_mflo, 0x00000012, RD, ONE_RD)                               \
	X(insn_modu, uasm_i_modu, 0x000000db, RS | RT | RD, RD_RS_RT)                   \
	X(insn_movn, uasm_i_movn, 0x0000000b, RS | RT | RD, RD_RS_RT)                   \
	X(insn_movz, uasm_i_movz, 0x0000000a, RS | RT | RD, RD_RS_RT)                   \
	X(insn_mtc0, uasm_i_mtc0, 0x40800000, RT | RD | SET, CP0)                       \
	X(insn_mthc0, uasm_i_mthc0, 0x40c00000, RT | RD | SET, CP0)                     \
	X(insn_mthi, uasm_i_mthi, 0x00000011, RS, ONE_RS)                               \
	X(insn_mtlo, uasm_i_mtlo, 0x00000013, RS, ONE_RS)                               \
	X(insn_mul, uasm_i_mul, 0x70000002, RS | RT | RD, RD_RS_RT)                     \
	X(insn_multu, uasm_i_multu, 0x00000019, RS | RT, RS_RT)                         \
	X(insn_mulu, uasm_i_mulu, 0x00000099, RS | RT | RD, RD_RS_RT)                   \
	X(insn_muhu, uasm_i_muhu, 0x000000d9, RS | RT | RD, RD_RS_RT)                   \
	X(insn_nor, uasm_i_nor, 0x00000027, RS | RT | RD, RD_RS_RT)                     \
	X(insn_or, uasm_i_or, 0x00000025, RS | RT | RD, RD_RS_RT)                       \
	X(insn_ori, uasm_i_ori, 0x34000000, RS | RT | UIMM, RT_RS_IMM)                  \
	X(insn_pref, uasm_i_pref, 0xcc000000, RS | RT | SIMM, MEM)                      \
	X(insn_rfe, uasm_i_rfe, 0x42000010, 0, NONE)                                    \
	X(insn_rotr, uasm_i_rotr, 0x00200002, RT | RD | RE, RD_RT_SA)                   \
	X(insn_sb, uasm_i_sb, 0xa0000000, RS | RT | SIMM, MEM)                          \
	X(insn_sc, uasm_i_sc, 0xe0000000, RS | RT | SIMM, MEM)                          \
	X(insn_scd, uasm_i_scd, 0xf0000000, RS | RT | SIMM, MEM)                        \
	X(insn_seleqz, uasm_i_seleqz, 0x00000035, RS | RT | RD, RD_RS_RT)               \
	X(insn_selnez, uasm_i_selnez, 0x00000037, RS | RT | RD, RD_RS_RT)               \
	X(insn_sd, uasm_i_sd, 0xfc000000, RS | RT | SIMM, MEM)                          \
	X(insn_sh, uasm_i_sh, 0xa4000000, RS | RT | SIMM, MEM)                          \
	X(insn_sll, uasm_i_sll, 0x00000000, RT | RD | RE, RD_RT_SA)                     \
	X(insn_sllv, uasm_i_sllv, 0x00000004, RS | RT | RD, RD_RT_RS)                   \
	X(insn_slt, uasm_i_slt, 0x0000002a, RS | RT | RD, RD_RS_RT)                     \
	X(insn_slti, uasm_i_slti, 0x28000000, RS | RT | SIMM, RT_RS_IMM)                \
	X(insn_sltiu, uasm_i_sltiu, 0x2c000000, RS | RT | SIMM, RT_RS_IMM)              \
	X(insn_sltu, uasm_i_sltu, 0x0000002b, RS | RT | RD, RD_RS_RT)                   \
	X(insn_sra, uasm_i_sra, 0x00000003, RT | RD | RE, RD_RT_SA)                     \
	X(insn_srav, uasm_i_srav, 0x00000007, RS | RT | RD, RD_RT_RS)                   \
	X(insn_srl, uasm_i_srl, 0x00000002, RT | RD | RE, RD_RT_SA)                     \
	X(insn_srlv, uasm_i_srlv, 0x00000006, RS | RT | RD, RD_RT_RS)                   \
	X(insn_subu, uasm_i_subu, 0x00000023, RS | RT | RD, RD_RS_RT)                   \
	X(insn_sw, uasm_i_sw, 0xac000000, RS | RT | SIMM, MEM)                          \
	X(insn_sync, uasm_i_sync, 0x0000000f, RE, ONE_RE)                               \
	X(insn_syscall, uasm_i_syscall, 0x0000000c, SCIMM, CODE)                        \
	X(insn_tlbp, uasm_i_tlbp, 0x42000008, 0, NONE)                                  \
	X(insn_tlbr, uasm_i_tlbr, 0x42000001, 0, NONE)                                  \
	X(insn_tlbwi, uasm_i_tlbwi, 0x42000002, 0, NONE)                                \
	X(insn_tlbwr, uasm_i_tlbwr, 0x42000006, 0, NONE)                                \
	X(insn_wait, uasm_i_wait, 0x42000020, SCIMM, CODE)                              \
	X(insn_wsbh, uasm_i_wsbh, 0x7c0000a0, RT | RD, RD_RT)                           \
	X(insn_xor, uasm_i_xor, 0x00000026, RS | RT | RD, RD_RS_RT)                     \
	X(insn_xori, uasm_i_xori, 0x38000000, RS | RT | UIMM, RT_RS_IMM)                \
	X(insn_yield, uasm_i_yield, 0x7c000009, RS | RD, RD_RS)

#define UASM_ENUM_ROW(id, fn, match, flds, form) id,
enum opcode : u32 { UASM_INSNS(UASM_ENUM_ROW) insn_invalid };
#undef UASM_ENUM_ROW
static_assert(insn_yield == 121 && insn_invalid == 122);

struct insn {
	u32 match;
	u32 fields;
};

struct uasm_label {
	u32 *addr;
	int lab;
};

struct uasm_reloc {
	u32 *addr;
	unsigned int type;
	int lab;
};

#define R_MIPS_26   4
#define R_MIPS_PC16 10

/* Builder prototypes, by operand form (assembly operand order). */
#define UASM_PROTO_RT_RS_IMM(fn) void fn(u32 **buf, unsigned int rt, unsigned int rs, int imm)
#define UASM_PROTO_RD_RS_RT(fn)  void fn(u32 **buf, unsigned int rd, unsigned int rs, unsigned int rt)
#define UASM_PROTO_RD_RT_RS(fn)  void fn(u32 **buf, unsigned int rd, unsigned int rt, unsigned int rs)
#define UASM_PROTO_RD_RT_SA(fn)  void fn(u32 **buf, unsigned int rd, unsigned int rt, unsigned int sa)
#define UASM_PROTO_RS_RT_OFF(fn) void fn(u32 **buf, unsigned int rs, unsigned int rt, int off)
#define UASM_PROTO_RS_OFF(fn)    void fn(u32 **buf, unsigned int rs, int off)
#define UASM_PROTO_CODE(fn)      void fn(u32 **buf, unsigned int code)
#define UASM_PROTO_MEM(fn)       void fn(u32 **buf, unsigned int rt, int off, unsigned int base)
#define UASM_PROTO_RT_RD(fn)     void fn(u32 **buf, unsigned int rt, unsigned int rd)
#define UASM_PROTO_MSA(fn)       void fn(u32 **buf, unsigned int a, unsigned int b)
#define UASM_PROTO_RS_RT(fn)     void fn(u32 **buf, unsigned int rs, unsigned int rt)
#define UASM_PROTO_ONE_RT(fn)    void fn(u32 **buf, unsigned int rt)
#define UASM_PROTO_INS(fn)       void fn(u32 **buf, unsigned int rt, unsigned int rs, unsigned int pos, unsigned int size)
#define UASM_PROTO_DINSM(fn)     UASM_PROTO_INS(fn)
#define UASM_PROTO_DINSU(fn)     UASM_PROTO_INS(fn)
#define UASM_PROTO_EXT(fn)       UASM_PROTO_INS(fn)
#define UASM_PROTO_CP0(fn)       void fn(u32 **buf, unsigned int rt, unsigned int rd, unsigned int sel)
#define UASM_PROTO_RD_RT(fn)     void fn(u32 **buf, unsigned int rd, unsigned int rt)
#define UASM_PROTO_NONE(fn)      void fn(u32 **buf)
#define UASM_PROTO_TARGET(fn)    void fn(u32 **buf, unsigned int target)
#define UASM_PROTO_RD_RS(fn)     void fn(u32 **buf, unsigned int rd, unsigned int rs)
#define UASM_PROTO_ONE_RS(fn)    void fn(u32 **buf, unsigned int rs)
#define UASM_PROTO_RT_RS_RD(fn)  void fn(u32 **buf, unsigned int rt, unsigned int rs, unsigned int rd)
#define UASM_PROTO_RS_RD(fn)     void fn(u32 **buf, unsigned int rs, unsigned int rd)
#define UASM_PROTO_RT_IMM(fn)    void fn(u32 **buf, unsigned int rt, int imm)
#define UASM_PROTO_ONE_RD(fn)    void fn(u32 **buf, unsigned int rd)
#define UASM_PROTO_ONE_RE(fn)    void fn(u32 **buf, unsigned int stype)

#define UASM_DECL_ROW(id, fn, match, flds, form) UASM_PROTO_##form(fn);
extern "C" {
UASM_INSNS(UASM_DECL_ROW)
}
#undef UASM_DECL_ROW

EXTERN_C const struct insn insn_table[insn_invalid];

/* Pseudo-instructions. */
static inline void uasm_i_nop(u32 **buf) { uasm_i_sll(buf, 0, 0, 0); }
static inline void uasm_i_ssnop(u32 **buf) { uasm_i_sll(buf, 0, 0, 1); }
static inline void uasm_i_ehb(u32 **buf) { uasm_i_sll(buf, 0, 0, 3); }
static inline void uasm_i_b(u32 **buf, int off) { uasm_i_beq(buf, 0, 0, off); }
static inline void uasm_i_beqz(u32 **buf, unsigned int rs, int off) { uasm_i_beq(buf, rs, 0, off); }
static inline void uasm_i_beqzl(u32 **buf, unsigned int rs, int off) { uasm_i_beql(buf, rs, 0, off); }
static inline void uasm_i_bnez(u32 **buf, unsigned int rs, int off) { uasm_i_bne(buf, rs, 0, off); }

EXTERN_C int uasm_in_compat_space_p(long addr);
EXTERN_C int uasm_rel_hi(long val);
EXTERN_C int uasm_rel_lo(long val);
EXTERN_C void UASM_i_LA_mostly(u32 **buf, unsigned int rs, long addr);
EXTERN_C void UASM_i_LA(u32 **buf, unsigned int rs, long addr);

EXTERN_C void uasm_build_label(struct uasm_label **lab, u32 *addr, int lid);
EXTERN_C void uasm_r_mips_pc16(struct uasm_reloc **rel, u32 *addr, int lid);
EXTERN_C void uasm_resolve_relocs(struct uasm_reloc *rel, struct uasm_label *lab);
EXTERN_C void uasm_move_relocs(struct uasm_reloc *rel, u32 *first, u32 *end, long off);
EXTERN_C void uasm_move_labels(struct uasm_label *lab, u32 *first, u32 *end, long off);
EXTERN_C void uasm_copy_handler(struct uasm_reloc *rel, struct uasm_label *lab, u32 *first,
				u32 *end, u32 *target);
EXTERN_C int uasm_insn_has_bdelay(struct uasm_reloc *rel, u32 *addr);

/* Branches to labels: record a relocation, emit the branch with offset 0. */
EXTERN_C void uasm_il_b(u32 **p, struct uasm_reloc **r, int lid);
EXTERN_C void uasm_il_beq(u32 **p, struct uasm_reloc **r, unsigned int r1, unsigned int r2, int lid);
EXTERN_C void uasm_il_bne(u32 **p, struct uasm_reloc **r, unsigned int r1, unsigned int r2, int lid);
EXTERN_C void uasm_il_beqz(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid);
EXTERN_C void uasm_il_beqzl(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid);
EXTERN_C void uasm_il_bnez(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid);
EXTERN_C void uasm_il_bltz(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid);
EXTERN_C void uasm_il_bgez(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid);
EXTERN_C void uasm_il_bgezl(u32 **p, struct uasm_reloc **r, unsigned int reg, int lid);
EXTERN_C void uasm_il_bbit0(u32 **p, struct uasm_reloc **r, unsigned int reg, unsigned int bit, int lid);
EXTERN_C void uasm_il_bbit1(u32 **p, struct uasm_reloc **r, unsigned int reg, unsigned int bit, int lid);
