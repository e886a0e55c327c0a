/*
 * The processor probe on the running processor (run on each QEMU model):
 * identification from PRId, TLB size from Config1, FPU presence and
 * identity, and the configuration decoders and tables on chosen values.
 */
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

#include "../cpu-probe.h"

namespace {

struct model {
	u32 prid;
	const char *name;
	unsigned int type;
	int isa_level;
	const char *base_platform;
};

/* The MIPS32 models QEMU emulates that this system runs on. */
constexpr model models[] = {
	{0x00018000, "MIPS 4Kc", CPU_4KC, 0x11, "mips32"},
	{0x00018400, "MIPS 4KEc", CPU_4KEC, 0x11, "mips32"},
	{0x00019000, "MIPS 4KEc", CPU_4KEC, 0x31, "mips32r2"},
	{0x00019300, "MIPS 24Kc", CPU_24K, 0x31, "mips32r2"},
	{0x00019600, "MIPS 24KEc", CPU_24K, 0x31, "mips32r2"},
	{0x00019500, "MIPS 34Kc", CPU_34K, 0x31, "mips32r2"},
	{0x00019700, "MIPS 74Kc", CPU_74K, 0x31, "mips32r2"},
	{0x00019c00, "MIPS M14Kc", CPU_M14KC, 0x31, "mips32r2"},
	{0x0001a800, "MIPS P5600", CPU_P5600, 0x131, "mips32r2"},
};

const model *running_model()
{
	u32 prid = read_c0_prid() & 0x00ffff00;
	for (const auto &m : models)
		if (m.prid == prid)
			return &m;
	return nullptr;
}

void running_processor_is_identified_from_prid(ktest *t)
{
	const model *m = running_model();
	KASSERT_TRUE(t, m != nullptr);
	KEXPECT_EQ(t, boot_cpu_data.processor_id, read_c0_prid());
	KEXPECT_STREQ(t, __cpu_name[0], m->name);
	KEXPECT_EQ(t, boot_cpu_data.cputype, m->type);
	KEXPECT_EQ(t, boot_cpu_data.isa_level, m->isa_level);
	KEXPECT_EQ(t, boot_cpu_data.writecombine, m->type == CPU_P5600 ? 0xe00u : 0x400u);
	KEXPECT_STREQ(t, __elf_platform, "mips");
	KEXPECT_STREQ(t, __elf_base_platform, m->base_platform);
	KEXPECT_EQ(t, boot_cpu_data.vmbits, 31);
}

void tlb_size_comes_from_config1(ktest *t)
{
	int mmu_size = static_cast<int>((read_c0_config1() >> 25) & 0x3f) + 1;
	KEXPECT_EQ(t, boot_cpu_data.tlbsize, mmu_size);
	KEXPECT_EQ(t, boot_cpu_data.tlbsizevtlb, mmu_size);
	KEXPECT_EQ(t, boot_cpu_data.tlbsizeftlbsets, 0);
	u32 prid = read_c0_prid();
	if (prid == 0x00019300 || prid == 0x00018000)
		KEXPECT_EQ(t, boot_cpu_data.tlbsize, 16);
	KEXPECT_TRUE(t, cpu_has_tlb);
}

void default_options_and_release_features(ktest *t)
{
	u64 opts = boot_cpu_data.options;
	KEXPECT_EQ(t, opts & MIPS_CPU_DEFAULT_OPTIONS, MIPS_CPU_DEFAULT_OPTIONS);
	bool r2 = boot_cpu_data.isa_level & MIPS_CPU_ISA_M32R2;
	KEXPECT_EQ(t, cpu_has_mips_r2_r6, r2);
	KEXPECT_EQ(t, (opts & MIPS_CPU_PCI) != 0, r2);
	KEXPECT_GE(t, boot_cpu_data.srsets, 1);
	if (!r2)
		KEXPECT_EQ(t, boot_cpu_data.srsets, 1);
	KEXPECT_EQ(t, (opts & MIPS_CPU_WATCH) != 0, (read_c0_config1() & 8) != 0);
	/* These cores are set to full write merging. */
	if (boot_cpu_data.cputype == CPU_24K || boot_cpu_data.cputype == CPU_74K)
		KEXPECT_EQ(t, (opts & MIPS_CPU_MM_FULL) != 0, true);
}

void fpu_presence_and_identity_match_the_model(ktest *t)
{
	bool has_fpu = read_c0_config1() & 1;
	KEXPECT_EQ(t, cpu_has_fpu, has_fpu);
	if (has_fpu) {
		u32 status = read_c0_status();
		write_c0_status(status | ST0_CU1);
		u32 fir = read_32bit_cp1_register(CP1_REVISION);
		write_c0_status(status);
		KEXPECT_EQ(t, boot_cpu_data.fpu_id, fir);
		if (read_c0_prid() == 0x00019300)
			KEXPECT_EQ(t, boot_cpu_data.fpu_id, 0x00739300u);
		KEXPECT_TRUE(t, cpu_has_32fpr);
		/* No 2008 NaN support in FIR: legacy encoding only. */
		if (!(fir & (1u << 23))) {
			KEXPECT_TRUE(t, cpu_has_nan_legacy);
			KEXPECT_FALSE(t, cpu_has_nan_2008);
			KEXPECT_EQ(t, mips_use_nan_legacy, 1);
			KEXPECT_EQ(t, mips_use_nan_2008, 0);
		}
		/* Reserved and NaN-mode bits of this FCSR cannot change. */
		KEXPECT_EQ(t, boot_cpu_data.fpu_msk31 & 0x7c0000u, 0x7c0000u);
	} else {
		bool r2 = boot_cpu_data.isa_level & MIPS_CPU_ISA_M32R2;
		/* The emulator's identity: Release 2 or not, and 2008 NaNs. */
		KEXPECT_EQ(t, boot_cpu_data.fpu_id, (r2 ? 0x730000u : 0x30000u) | 0x800000u);
		/* The emulator offers both NaN encodings under the strict policy. */
		KEXPECT_TRUE(t, cpu_has_nan_legacy);
		KEXPECT_TRUE(t, cpu_has_nan_2008);
		KEXPECT_EQ(t, mips_use_nan_legacy, 1);
		KEXPECT_EQ(t, mips_use_nan_2008, 1);
	}
}

void config0_decoding_accepts_only_known_isa_pairs(ktest *t)
{
	static const struct {
		u32 config0;
		bool ok;
		int isa;
		u64 options;
	} cases[] = {
		{0x80000080, true, 0x11, MIPS_CPU_TLB},                   /* MIPS32 R1, TLB */
		{0x80000480, true, 0x31, MIPS_CPU_TLB},                   /* MIPS32 R2 */
		{0x80000800, true, 0x400, 0},                             /* MIPS32 R6, no MMU */
		{0x80000200, true, 0x11, MIPS_CPU_TLB | MIPS_CPU_FTLB},   /* MT 4: VTLB and FTLB */
		{0x80004400, true, 0xff, 0},                              /* MIPS64 R2 */
		{0x80000c80, false, 0, MIPS_CPU_TLB},                     /* AR 3 */
		{0x80002080, false, 0, MIPS_CPU_TLB},                     /* AT 1 */
		{0x80006080, false, 0, MIPS_CPU_TLB},                     /* AT 3 */
	};
	const char *saved = __elf_base_platform;
	for (const auto &c : cases) {
		cpuinfo_mips ci = {};
		KEXPECT_EQ(t, decode_config0_value(&ci, c.config0), c.ok);
		KEXPECT_EQ(t, ci.isa_level, c.isa);
		KEXPECT_EQ(t, ci.options, c.options);
	}
	__elf_base_platform = saved;
}

void config1_gives_tlb_size_and_features(ktest *t)
{
	cpuinfo_mips ci = {};
	ci.tlbsizeftlbsets = 7;
	decode_config1_value(&ci, (15u << 25) | 0x3f);
	KEXPECT_EQ(t, ci.tlbsize, 16);
	KEXPECT_EQ(t, ci.tlbsizevtlb, 16);
	KEXPECT_EQ(t, ci.tlbsizeftlbsets, 0);
	KEXPECT_EQ(t, ci.ases, static_cast<u32>(MIPS_ASE_MDMX | MIPS_ASE_MIPS16));
	KEXPECT_EQ(t, ci.options, MIPS_CPU_PERF | MIPS_CPU_WATCH | MIPS_CPU_EJTAG | MIPS_CPU_FPU |
					  MIPS_CPU_32FPR);

	cpuinfo_mips ci3 = {};
	decode_config3_value(&ci3, (1u << 10) | (1u << 11) | (1u << 13) | (3u << 14) | (1u << 1));
	KEXPECT_EQ(t, ci3.ases, static_cast<u32>(MIPS_ASE_DSP | MIPS_ASE_DSP2P | MIPS_ASE_SMARTMIPS));
	KEXPECT_EQ(t, ci3.options, MIPS_CPU_ULRI | MIPS_CPU_MICROMIPS | MIPS_CPU_RIXI | MIPS_CPU_CTXTC);
}

void mips_core_table_names_types_and_attributes(ktest *t)
{
	static const struct {
		unsigned int imp;
		const char *name;
		unsigned int type;
		unsigned int wc;
	} cases[] = {
		{0x93, "MIPS 24Kc", CPU_24K, 0x400},   {0x96, "MIPS 24KEc", CPU_24K, 0x400},
		{0x00, "MIPS GENERIC QEMU", CPU_QEMU_GENERIC, 0x400},
		{0x80, "MIPS 4Kc", CPU_4KC, 0x400},    {0xa0, "MIPS interAptiv", CPU_INTERAPTIV, 0xe00},
		{0xb0, "MIPS I6500", CPU_I6500, 0xe00}, {0x83, nullptr, 0, 0},
		{0x9b, nullptr, 0, 0},
	};
	for (const auto &c : cases) {
		unsigned int type = 0, wc = 0;
		const char *name = mips_core_name(c.imp, &type, &wc);
		if (!c.name) {
			KEXPECT_TRUE(t, name == nullptr);
			continue;
		}
		KASSERT_TRUE(t, name != nullptr);
		KEXPECT_STREQ(t, name, c.name);
		KEXPECT_EQ(t, type, c.type);
		KEXPECT_EQ(t, wc, c.wc);
	}
	KEXPECT_TRUE(t, cpu_type_supported(CPU_24K));
	KEXPECT_TRUE(t, cpu_type_supported(CPU_QEMU_GENERIC));
	KEXPECT_FALSE(t, cpu_type_supported(CPU_R4000SC));
	KEXPECT_FALSE(t, cpu_type_supported(CPU_LOONGSON64));
	KEXPECT_FALSE(t, cpu_type_supported(CPU_UNKNOWN));
}

void ftlb_probability_follows_the_size_ratio(ktest *t)
{
	static const struct {
		int tlbsize, vtlb;
		unsigned int prob;
	} cases[] = {{576, 64, 2}, {768, 64, 1}, {16, 16, 3}, {320, 64, 3}, {384, 64, 2}};
	for (const auto &c : cases) {
		cpuinfo_mips ci = {};
		ci.tlbsize = c.tlbsize;
		ci.tlbsizevtlb = c.vtlb;
		KEXPECT_EQ(t, ftlb_probability(&ci), c.prob);
	}
}

void nodsp_clears_dsp_and_dsp2_only(ktest *t)
{
	u32 ases = boot_cpu_data.ases;
	int disabled = mips_dsp_disabled;
	boot_cpu_data.ases |= MIPS_ASE_DSP | MIPS_ASE_DSP2P | MIPS_ASE_DSP3;
	KEXPECT_EQ(t, dsp_disable(nullptr), 1);
	KEXPECT_EQ(t, boot_cpu_data.ases & (MIPS_ASE_DSP | MIPS_ASE_DSP2P | MIPS_ASE_DSP3),
		   static_cast<u32>(MIPS_ASE_DSP3));
	KEXPECT_EQ(t, mips_dsp_disabled, 1);
	boot_cpu_data.ases = ases;
	mips_dsp_disabled = disabled;
}

void noftlb_without_an_ftlb_changes_nothing(ktest *t)
{
	KASSERT_EQ(t, mips_has_ftlb_configured, 0);
	cpuinfo_mips before = boot_cpu_data;
	KEXPECT_EQ(t, ftlb_disable(nullptr), 1);
	KEXPECT_EQ(t, mips_ftlb_disabled, 0);
	KEXPECT_TRUE(t, memcmp(&before, &boot_cpu_data, sizeof(before)) == 0);
}

void ieee754_policy_sets_the_nan_encodings(ktest *t)
{
	int policy = ieee754;
	u8 legacy = mips_use_nan_legacy, nan2008 = mips_use_nan_2008;
	cpuinfo_mips boot = boot_cpu_data;

	char bad[] = "ieee";
	KEXPECT_EQ(t, ieee754_setup(bad), -1);
	KEXPECT_EQ(t, ieee754_setup(nullptr), -1);
	KEXPECT_EQ(t, ieee754, policy);

	char relaxed[] = "relaxed";
	KEXPECT_EQ(t, ieee754_setup(relaxed), 0);
	KEXPECT_EQ(t, ieee754, static_cast<int>(IEEE754_RELAXED));
	KEXPECT_EQ(t, mips_use_nan_legacy, 1);
	KEXPECT_EQ(t, mips_use_nan_2008, 1);

	/* "2008" on a processor without an FPU: both NaN bits set and fixed. */
	ieee754 = IEEE754_2008;
	cpuinfo_mips ci = {};
	ci.isa_level = 0x31;
	ci.options = MIPS_CPU_NAN_LEGACY;
	cpu_set_nofpu_opts(&ci);
	KEXPECT_EQ(t, ci.fpu_csr31 & 0xc0000u, 0xc0000u);
	KEXPECT_EQ(t, ci.fpu_msk31 & 0xc0000u, 0xc0000u);
	KEXPECT_TRUE(t, ci.options & MIPS_CPU_NAN_2008);
	KEXPECT_FALSE(t, ci.options & MIPS_CPU_NAN_LEGACY);
	KEXPECT_EQ(t, ci.fpu_id, 0x730000u | 0x800000u);

	/* "legacy" on an older processor: only the legacy encoding. */
	ieee754 = IEEE754_STRICT;
	cpuinfo_mips old = {};
	cpu_set_nofpu_opts(&old);
	KEXPECT_EQ(t, old.options & (MIPS_CPU_NAN_LEGACY | MIPS_CPU_NAN_2008), MIPS_CPU_NAN_LEGACY);
	KEXPECT_EQ(t, old.fpu_msk31 & 0xc0000u, 0xc0000u);
	KEXPECT_EQ(t, old.fpu_id, 0u);

	ieee754 = policy;
	boot_cpu_data = boot;
	mips_use_nan_legacy = legacy;
	mips_use_nan_2008 = nan2008;
}

void processor_numbers_keep_the_other_fields(ktest *t)
{
	cpuinfo_mips ci = {};
	cpu_set_cluster(&ci, 3);
	cpu_set_core(&ci, 0x45);
	cpu_set_vpe_id(&ci, 0x12);
	KEXPECT_EQ(t, ci.globalnumber, 0x34512u);
	cpu_set_core(&ci, 7);
	KEXPECT_EQ(t, ci.globalnumber, 0x30712u);
	KEXPECT_EQ(t, cpu_cluster(&ci), 3u);
	KEXPECT_EQ(t, cpu_core(&ci), 7u);
	KEXPECT_EQ(t, cpu_vpe_id(&ci), 0x12u);
	/* Too wide: warned about, and the other fields stay. */
	cpu_set_cluster(&ci, 0x11);
	KEXPECT_EQ(t, ci.globalnumber & 0xffffu, 0x0712u);
}

const ktest_case cpu_probe_cases[] = {
	KTEST_CASE(running_processor_is_identified_from_prid),
	KTEST_CASE(tlb_size_comes_from_config1),
	KTEST_CASE(default_options_and_release_features),
	KTEST_CASE(fpu_presence_and_identity_match_the_model),
	KTEST_CASE(config0_decoding_accepts_only_known_isa_pairs),
	KTEST_CASE(config1_gives_tlb_size_and_features),
	KTEST_CASE(mips_core_table_names_types_and_attributes),
	KTEST_CASE(ftlb_probability_follows_the_size_ratio),
	KTEST_CASE(nodsp_clears_dsp_and_dsp2_only),
	KTEST_CASE(noftlb_without_an_ftlb_changes_nothing),
	KTEST_CASE(ieee754_policy_sets_the_nan_encodings),
	KTEST_CASE(processor_numbers_keep_the_other_fields),
	{},
};

} // namespace

KTEST_SUITE(cpu_probe, KTEST_EARLY, cpu_probe_cases);
