/*
 * The micro-assembler against machine words an assembler produces, and its
 * label and branch relocation handling.
 */
#include <asm/uasm.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

namespace {

constexpr unsigned int T0 = 8, T1 = 9, T2 = 10, A0 = 4, A1 = 5, A2 = 6, T9 = 25, K0 = 26, K1 = 27,
		       RA = 31;

struct encoding {
	const char *text;
	void (*emit)(u32 **p);
	u32 word;
};

const encoding encodings[] = {
	{"addiu k0, k1, 16", [](u32 **p) { uasm_i_addiu(p, K0, K1, 16); }, 0x277a0010},
	{"addiu k0, k1, -32768", [](u32 **p) { uasm_i_addiu(p, K0, K1, -32768); }, 0x277a8000},
	{"addu k1, k0, k1", [](u32 **p) { uasm_i_addu(p, K1, K0, K1); }, 0x035bd821},
	{"lw k1, 4(k1)", [](u32 **p) { uasm_i_lw(p, K1, 4, K1); }, 0x8f7b0004},
	{"sw a0, -4(a2)", [](u32 **p) { uasm_i_sw(p, A0, -4, A2); }, 0xacc4fffc},
	{"ll k0, 0(k1)", [](u32 **p) { uasm_i_ll(p, K0, 0, K1); }, 0xc37a0000},
	{"sc k0, 0(k1)", [](u32 **p) { uasm_i_sc(p, K0, 0, K1); }, 0xe37a0000},
	{"srl k1, k1, 23", [](u32 **p) { uasm_i_srl(p, K1, K1, 23); }, 0x001bddc2},
	{"sll t0, t1, 2", [](u32 **p) { uasm_i_sll(p, T0, T1, 2); }, 0x00094080},
	{"sllv t0, t1, t2", [](u32 **p) { uasm_i_sllv(p, T0, T1, T2); }, 0x01494004},
	{"rotr t0, t1, 8", [](u32 **p) { uasm_i_rotr(p, T0, T1, 8); }, 0x00294202},
	{"andi k0, k0, 0xff8", [](u32 **p) { uasm_i_andi(p, K0, K0, 0xff8); }, 0x335a0ff8},
	{"ori k1, k1, 4", [](u32 **p) { uasm_i_ori(p, K1, K1, 4); }, 0x377b0004},
	{"xori k1, k1, 4", [](u32 **p) { uasm_i_xori(p, K1, K1, 4); }, 0x3b7b0004},
	{"lui k0, 0x8013", [](u32 **p) { uasm_i_lui(p, K0, -32749); }, 0x3c1a8013},
	{"mfc0 k1, Context", [](u32 **p) { uasm_i_mfc0(p, K1, 4, 0); }, 0x401b2000},
	{"mtc0 k0, EntryLo0", [](u32 **p) { uasm_i_mtc0(p, K0, 2, 0); }, 0x409a1000},
	{"mfc0 k0, KScratch2", [](u32 **p) { uasm_i_mfc0(p, K0, 31, 2); }, 0x401af802},
	{"ext t0, t1, 3, 5", [](u32 **p) { uasm_i_ext(p, T0, T1, 3, 5); }, 0x7d2820c0},
	{"ins t0, t1, 3, 5", [](u32 **p) { uasm_i_ins(p, T0, T1, 3, 5); }, 0x7d2838c4},
	{"wsbh t0, t1", [](u32 **p) { uasm_i_wsbh(p, T0, T1); }, 0x7c0940a0},
	{"multu a0, a1", [](u32 **p) { uasm_i_multu(p, A0, A1); }, 0x00850019},
	{"mflo t0", [](u32 **p) { uasm_i_mflo(p, T0); }, 0x00004012},
	{"mthi t0", [](u32 **p) { uasm_i_mthi(p, T0); }, 0x01000011},
	{"j 0x00400000", [](u32 **p) { uasm_i_j(p, 0x00400000); }, 0x08100000},
	{"jal 0x0ffffffc", [](u32 **p) { uasm_i_jal(p, 0x0ffffffc); }, 0x0fffffff},
	{"jr ra", [](u32 **p) { uasm_i_jr(p, RA); }, 0x03e00008},
	{"jalr ra, t9", [](u32 **p) { uasm_i_jalr(p, RA, T9); }, 0x0320f809},
	{"beq t0, t1, +8", [](u32 **p) { uasm_i_beq(p, T0, T1, 8); }, 0x11090002},
	{"bgez t0, -4", [](u32 **p) { uasm_i_bgez(p, T0, -4); }, 0x0501ffff},
	{"cache 0x15, 0(t0)", [](u32 **p) { uasm_i_cache(p, 0x15, 0, T0); }, 0xbd150000},
	{"pref 0, 32(t0)", [](u32 **p) { uasm_i_pref(p, 0, 32, T0); }, 0xcd000020},
	{"di", [](u32 **p) { uasm_i_di(p, 0); }, 0x41606000},
	{"break 7", [](u32 **p) { uasm_i_break(p, 7); }, 0x000001cd},
	{"syscall", [](u32 **p) { uasm_i_syscall(p, 0); }, 0x0000000c},
	{"sync", [](u32 **p) { uasm_i_sync(p, 0); }, 0x0000000f},
	{"wait", [](u32 **p) { uasm_i_wait(p, 0); }, 0x42000020},
	{"tlbp", [](u32 **p) { uasm_i_tlbp(p); }, 0x42000008},
	{"tlbr", [](u32 **p) { uasm_i_tlbr(p); }, 0x42000001},
	{"tlbwi", [](u32 **p) { uasm_i_tlbwi(p); }, 0x42000002},
	{"tlbwr", [](u32 **p) { uasm_i_tlbwr(p); }, 0x42000006},
	{"eret", [](u32 **p) { uasm_i_eret(p); }, 0x42000018},
	{"nop", [](u32 **p) { uasm_i_nop(p); }, 0x00000000},
	{"ssnop", [](u32 **p) { uasm_i_ssnop(p); }, 0x00000040},
	{"ehb", [](u32 **p) { uasm_i_ehb(p); }, 0x000000c0},
	{"ctcmsa $1, t0", [](u32 **p) { uasm_i_ctcmsa(p, 1, T0); }, 0x783e4059},
};

void uasm_encodes_known_words(ktest *t)
{
	for (const encoding &e : encodings) {
		u32 buf[2] = {0xdeadbeef, 0xdeadbeef};
		u32 *p = buf;

		e.emit(&p);
		if (p != buf + 1 || buf[0] != e.word || buf[1] != 0xdeadbeef)
			ktest_fail(t, __FILE__, __LINE__, "%s: %08x, expected %08x (%d words)", e.text,
				   buf[0], e.word, static_cast<int>(p - buf));
	}
}

void uasm_overflowing_field_is_masked(ktest *t)
{
	u32 buf[3];
	u32 *p = buf;

	uasm_i_addiu(&p, K0, K1, 32768); /* warns, stored as -32768 */
	uasm_i_sll(&p, T0, T1, 33);      /* warns, shift amount masked to 1 */
	uasm_i_beq(&p, 0, 0, 6);         /* warns, misaligned: field 1 */
	KEXPECT_EQ(t, buf[0], 0x277a8000u);
	KEXPECT_EQ(t, buf[1], 0x00094040u);
	KEXPECT_EQ(t, buf[2], 0x10000001u);
}

void uasm_rel_hi_lo_rebuild_address(ktest *t)
{
	KEXPECT_EQ(t, uasm_rel_hi(static_cast<long>(0x80128000)), -32749);
	KEXPECT_EQ(t, uasm_rel_lo(static_cast<long>(0x80128000)), -32768);
	KEXPECT_EQ(t, uasm_rel_hi(0x12345678), 0x1234);
	KEXPECT_EQ(t, uasm_rel_lo(0x12345678), 0x5678);

	u32 buf[4] = {};
	u32 *p = buf;
	UASM_i_LA(&p, K0, static_cast<long>(0x80120000));
	KEXPECT_EQ(t, p - buf, 1);
	KEXPECT_EQ(t, buf[0], 0x3c1a8012u);

	p = buf;
	UASM_i_LA(&p, K0, static_cast<long>(0x80128000));
	KEXPECT_EQ(t, p - buf, 2);
	KEXPECT_EQ(t, buf[0], 0x3c1a8013u);
	KEXPECT_EQ(t, buf[1], 0x275a8000u);
	/* What the two instructions compute. */
	u32 rebuilt = (buf[0] << 16) + static_cast<u32>(static_cast<s32>(static_cast<s16>(buf[1] & 0xffff)));
	KEXPECT_EQ(t, rebuilt, 0x80128000u);
}

void uasm_branches_resolve_to_labels(ktest *t)
{
	u32 buf[8] = {};
	struct uasm_label labels[4] = {};
	struct uasm_reloc relocs[4] = {};
	struct uasm_label *l = labels;
	struct uasm_reloc *r = relocs;
	u32 *p = buf;

	uasm_build_label(&l, p, 1);     /* 0: back target */
	uasm_il_bnez(&p, &r, K0, 2);    /* 0: forward to 3 */
	uasm_i_nop(&p);                 /* 1 */
	uasm_il_beqz(&p, &r, K0, 1);    /* 2: back to 0 */
	uasm_build_label(&l, p, 2);     /* 3: forward target */
	uasm_il_b(&p, &r, 9);           /* 3: label 9 does not exist */

	KEXPECT_TRUE(t, uasm_insn_has_bdelay(relocs, buf + 0));
	KEXPECT_FALSE(t, uasm_insn_has_bdelay(relocs, buf + 1));
	uasm_resolve_relocs(relocs, labels);
	KEXPECT_EQ(t, buf[0], 0x17400002u); /* +8 bytes after the delay slot */
	KEXPECT_EQ(t, buf[2], 0x1340fffdu); /* -12 bytes */
	KEXPECT_EQ(t, buf[3], 0x10000000u); /* unresolved: offset stays 0 */
}

void uasm_copy_handler_moves_relocs_and_labels(ktest *t)
{
	u32 src[4] = {}, dst[8] = {};
	struct uasm_label labels[4] = {};
	struct uasm_reloc relocs[4] = {};
	struct uasm_label *l = labels;
	struct uasm_reloc *r = relocs;
	u32 *p = src;

	uasm_il_bnez(&p, &r, K1, 5);
	uasm_i_nop(&p);
	uasm_i_nop(&p);
	uasm_build_label(&l, p, 5);
	uasm_i_eret(&p);

	uasm_copy_handler(relocs, labels, src, p, dst + 2);
	KEXPECT_TRUE(t, relocs[0].addr == dst + 2);
	KEXPECT_TRUE(t, labels[0].addr == dst + 5);
	uasm_resolve_relocs(relocs, labels);
	KEXPECT_EQ(t, dst[2], 0x17600002u);
	KEXPECT_EQ(t, dst[5], 0x42000018u);
	KEXPECT_EQ(t, src[0], 0x17600000u); /* the scratch copy is untouched */

	/* An in-buffer move of [first, end) by whole words. */
	uasm_move_labels(labels, dst, dst + 8, -2);
	KEXPECT_TRUE(t, labels[0].addr == dst + 3);
	uasm_move_relocs(relocs, dst + 3, dst + 8, 1); /* outside: unchanged */
	KEXPECT_TRUE(t, relocs[0].addr == dst + 2);
}

void uasm_branch_range_edges(ktest *t)
{
	u32 buf[1];
	u32 *p = buf;

	uasm_i_beq(&p, 0, 0, 131068);
	KEXPECT_EQ(t, buf[0], 0x10007fffu);
	p = buf;
	uasm_i_beq(&p, 0, 0, -131072);
	KEXPECT_EQ(t, buf[0], 0x10008000u);
}

const ktest_case uasm_cases[] = {
	KTEST_CASE(uasm_encodes_known_words),
	KTEST_CASE(uasm_overflowing_field_is_masked),
	KTEST_CASE(uasm_rel_hi_lo_rebuild_address),
	KTEST_CASE(uasm_branches_resolve_to_labels),
	KTEST_CASE(uasm_copy_handler_moves_relocs_and_labels),
	KTEST_CASE(uasm_branch_range_edges),
	{},
};

} // namespace

KTEST_SUITE(uasm, KTEST_EARLY, uasm_cases);
