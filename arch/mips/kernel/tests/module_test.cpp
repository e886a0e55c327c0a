/*
 * The processor's module relocations over a crafted section (HI16/LO16
 * pairing and rounding, jumps across 256 MiB regions, PC-relative range,
 * unresolved weak symbols, unknown types) and the NaN rules the ELF
 * loader applies to a program and its interpreter.
 */
#include <asm/cpu-info.h>
#include <asm/elf.h>
#include <asm/module.h>
#include <uapi/vorix/elf.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/module.h>
#include <vorix/string.h>

namespace {

constexpr unsigned int R_MIPS_32 = 2, R_MIPS_26 = 4, R_MIPS_HI16 = 5, R_MIPS_LO16 = 6, R_MIPS_PC16 = 10;

/* Section 0 unused, 1 the words, 2 the symbols, 3 the relocations. */
struct reloc_fixture {
	u32 text[16];
	struct elf32_sym syms[4];
	struct elf32_rel rels[8];
	struct elf32_shdr sh[4];
	struct module mod;
	unsigned int nrel;

	void init()
	{
		memset(this, 0, sizeof(*this));
		strcpy(mod.name, "reloc_test");
		sh[1].sh_addr = reinterpret_cast<Elf32_Addr>(text);
		sh[2].sh_addr = reinterpret_cast<Elf32_Addr>(syms);
		sh[3].sh_addr = reinterpret_cast<Elf32_Addr>(rels);
		sh[3].sh_info = 1;
	}
	void sym(unsigned int i, u32 value, bool weak = false)
	{
		syms[i].st_value = value;
		syms[i].st_info = static_cast<unsigned char>(weak ? STB_WEAK << 4 : 0);
	}
	void rel(unsigned int word, unsigned int symi, unsigned int type)
	{
		rels[nrel].r_offset = word * 4;
		rels[nrel].r_info = (symi << 8) | type;
		nrel++;
	}
	u32 addr_of(unsigned int word) { return reinterpret_cast<u32>(&text[word]); }
	int apply()
	{
		sh[3].sh_size = nrel * sizeof(struct elf32_rel);
		return apply_relocate(sh, "", 2, 3, &mod);
	}
};

reloc_fixture f;

void hi16_lo16_pair_rounds_for_the_signed_low_half(ktest *t)
{
	f.init();
	f.sym(1, 0x12348000);
	f.text[0] = 0x3c010000; /* lui at, 0 */
	f.text[1] = 0x24210000; /* addiu at, at, 0 */
	f.rel(0, 1, R_MIPS_HI16);
	f.rel(1, 1, R_MIPS_LO16);
	KEXPECT_EQ(t, f.apply(), 0);
	KEXPECT_EQ(t, f.text[0], 0x3c011235u);
	KEXPECT_EQ(t, f.text[1], 0x24218000u);

	/* Two high halves, one low half: both are patched. */
	f.init();
	f.sym(1, 0x12348000);
	f.rel(0, 1, R_MIPS_HI16);
	f.rel(1, 1, R_MIPS_HI16);
	f.rel(2, 1, R_MIPS_LO16);
	KEXPECT_EQ(t, f.apply(), 0);
	KEXPECT_EQ(t, f.text[0], 0x1235u);
	KEXPECT_EQ(t, f.text[1], 0x1235u);
	KEXPECT_EQ(t, f.text[2], 0x8000u);
}

void unpaired_or_mismatched_hi16_fails(ktest *t)
{
	f.init();
	f.sym(1, 0x1000);
	f.rel(0, 1, R_MIPS_HI16);
	KEXPECT_EQ(t, f.apply(), -ENOEXEC);

	f.init();
	f.sym(1, 0x1000);
	f.sym(2, 0x2000);
	f.rel(0, 1, R_MIPS_HI16);
	f.rel(1, 2, R_MIPS_LO16);
	KEXPECT_EQ(t, f.apply(), -ENOEXEC);
	KEXPECT_TRUE(t, f.mod.arch.r_mips_hi16_list == nullptr);
}

void jumps_and_branches_stay_in_range(ktest *t)
{
	static const struct {
		unsigned int type;
		long delta; /* target minus the relocated word */
		bool other_region;
		int result;
	} cases[] = {
		{R_MIPS_26, 0x100, false, 0},
		{R_MIPS_26, 0, true, -ENOEXEC},   /* another 256 MiB region */
		{R_MIPS_26, 2, false, -ENOEXEC},  /* not word aligned */
		{R_MIPS_PC16, 0x20000, false, -ENOEXEC},
		{R_MIPS_PC16, -0x20000, false, 0},
		{R_MIPS_PC16, 0x1fffc, false, 0},
	};

	for (const auto &c : cases) {
		f.init();
		u32 target = c.other_region ? (f.addr_of(0) ^ 0x10000000) & ~3u
					    : static_cast<u32>(static_cast<long>(f.addr_of(0)) + c.delta);
		f.sym(1, target);
		f.rel(0, 1, c.type);
		int got = f.apply();
		if (got != c.result)
			ktest_fail(t, __FILE__, __LINE__, "type %u delta %ld: %d, expected %d", c.type, c.delta, got,
				   c.result);
	}
	/* A branch 0x20000 bytes back holds the most negative offset. */
	f.init();
	f.sym(1, f.addr_of(0) - 0x20000);
	f.rel(0, 1, R_MIPS_PC16);
	KEXPECT_EQ(t, f.apply(), 0);
	KEXPECT_EQ(t, f.text[0] & 0xffff, 0x8000u);
}

void weak_unresolved_symbol_is_skipped(ktest *t)
{
	f.init();
	f.sym(1, static_cast<u32>(-ENOENT), true);
	f.sym(2, 0x40);
	f.text[1] = 2;
	f.rel(0, 1, R_MIPS_32);
	f.rel(1, 2, R_MIPS_32);
	KEXPECT_EQ(t, f.apply(), 0);
	KEXPECT_EQ(t, f.text[0], 0u);
	KEXPECT_EQ(t, f.text[1], 0x42u);

	/* The same symbol, not weak, fails the section. */
	f.init();
	f.sym(1, static_cast<u32>(-ENOENT));
	f.rel(0, 1, R_MIPS_32);
	KEXPECT_EQ(t, f.apply(), -ENOENT);

	f.init();
	f.sym(1, 0x40);
	f.rel(0, 1, 200);
	KEXPECT_EQ(t, f.apply(), -EINVAL);
}

void nan_encoding_must_be_allowed_and_agree(ktest *t)
{
	const u8 legacy = mips_use_nan_legacy, nan2008 = mips_use_nan_2008;
	struct elf32_hdr prog, interp;
	struct arch_elf_state st = INIT_ARCH_ELF_STATE;

	memset(&prog, 0, sizeof(prog));
	memset(&interp, 0, sizeof(interp));

	mips_use_nan_legacy = 1;
	mips_use_nan_2008 = 0;
	KEXPECT_EQ(t, arch_check_elf(&prog, false, nullptr, &st), 0);
	KEXPECT_EQ(t, st.nan_2008, 0);
	prog.e_flags = EF_MIPS_NAN2008;
	KEXPECT_EQ(t, arch_check_elf(&prog, false, nullptr, &st), -ENOEXEC);

	mips_use_nan_2008 = 1;
	KEXPECT_EQ(t, arch_check_elf(&prog, false, nullptr, &st), 0);
	KEXPECT_EQ(t, st.nan_2008, 1);
	/* Legacy program, 2008 interpreter. */
	prog.e_flags = 0;
	interp.e_flags = EF_MIPS_NAN2008;
	KEXPECT_EQ(t, arch_check_elf(&prog, true, &interp, &st), -ELIBBAD);
	interp.e_flags = 0;
	KEXPECT_EQ(t, arch_check_elf(&prog, true, &interp, &st), 0);

	mips_use_nan_legacy = legacy;
	mips_use_nan_2008 = nan2008;
}

const ktest_case cases[] = {
	KTEST_CASE(hi16_lo16_pair_rounds_for_the_signed_low_half),
	KTEST_CASE(unpaired_or_mismatched_hi16_fails),
	KTEST_CASE(jumps_and_branches_stay_in_range),
	KTEST_CASE(weak_unresolved_symbol_is_skipped),
	KTEST_CASE(nan_encoding_must_be_allowed_and_agree),
	{},
};

} // namespace

KTEST_SUITE(mips_module, KTEST_LATE, cases);
