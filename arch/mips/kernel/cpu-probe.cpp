/*
 * Processor probe: identify the running processor from PRId, decode its
 * Config registers and fill its cpuinfo_mips record, once per processor,
 * before anything reads a probed value. Also the boot options that switch
 * features off and the processor report printed at start-up.
 */
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/cpu.h>
#include <asm/hazards.h>
#include <asm/mipsregs.h>
#include <asm/traps.h>
#include <vorix/bug.h>
#include <vorix/init.h>
#include <vorix/printk.h>
#include <vorix/panic.h>
#include <vorix/string.h>

#include "cpu-probe.h"

extern "C" {

struct cpuinfo_mips cpu_data[NR_CPUS];
const char *__cpu_name[NR_CPUS];

unsigned int elf_hwcap;
const char *__elf_platform;
const char *__elf_base_platform;

int mips_fpu_disabled;
int mips_dsp_disabled;
int mips_htw_disabled;
int mips_ftlb_disabled;
int mips_has_ftlb_configured;

int ieee754 = IEEE754_STRICT;
u8 mips_use_nan_legacy;
u8 mips_use_nan_2008;
unsigned int mips_nofpu_msk31;

} // extern "C"

/* Config register fields. */
#define MIPS_CONF_M        (1u << 31)
#define MIPS_CONF_MT       (7u << 7)
#define MIPS_CONF_MT_TLB   (1u << 7)
#define MIPS_CONF_MT_FTLB  (4u << 7)
#define MIPS_CONF_AR       (7u << 10)
#define MIPS_CONF_AT       (3u << 13)
#define MIPS_CONF_MM       (3u << 17)
#define MIPS_CONF_MM_SYSAD (1u << 17)
#define MIPS_CONF_MM_FULL  (2u << 17)

#define MIPS_CONF1_FP  (1u << 0)
#define MIPS_CONF1_EP  (1u << 1)
#define MIPS_CONF1_CA  (1u << 2)
#define MIPS_CONF1_WR  (1u << 3)
#define MIPS_CONF1_PC  (1u << 4)
#define MIPS_CONF1_MD  (1u << 5)
#define MIPS_CONF1_TLBS_SHIFT 25
#define MIPS_CONF1_TLBS (0x3fu << MIPS_CONF1_TLBS_SHIFT)

#define MIPS_CONF2_SL (0xfu << 4)

#define MIPS_CONF3_SM    (1u << 1)
#define MIPS_CONF3_MT    (1u << 2)
#define MIPS_CONF3_CDMM  (1u << 3)
#define MIPS_CONF3_SP    (1u << 4)
#define MIPS_CONF3_VINT  (1u << 5)
#define MIPS_CONF3_VEIC  (1u << 6)
#define MIPS_CONF3_LPA   (1u << 7)
#define MIPS_CONF3_CTXTC (1u << 9)
#define MIPS_CONF3_DSP   (1u << 10)
#define MIPS_CONF3_DSP2P (1u << 11)
#define MIPS_CONF3_RXI   (1u << 12)
#define MIPS_CONF3_ULRI  (1u << 13)
#define MIPS_CONF3_ISA   (3u << 14)
#define MIPS_CONF3_VZ    (1u << 23)
#define MIPS_CONF3_PW    (1u << 24)
#define MIPS_CONF3_SC    (1u << 25)
#define MIPS_CONF3_BI    (1u << 26)
#define MIPS_CONF3_BP    (1u << 27)
#define MIPS_CONF3_MSA   (1u << 28)

#define MIPS_CONF4_MMUSIZEEXT        0xffu
#define MIPS_CONF4_FTLBSETS          0xfu
#define MIPS_CONF4_FTLBWAYS_SHIFT    4
#define MIPS_CONF4_FTLBWAYS          (0xfu << MIPS_CONF4_FTLBWAYS_SHIFT)
#define MIPS_CONF4_FTLBPAGESIZE_SHIFT 8
#define MIPS_CONF4_FTLBPAGESIZE      (7u << MIPS_CONF4_FTLBPAGESIZE_SHIFT)
#define MIPS_CONF4_VFTLBPAGESIZE     (0x1fu << MIPS_CONF4_FTLBPAGESIZE_SHIFT)
#define MIPS_CONF4_MMUEXTDEF         (3u << 14)
#define MIPS_CONF4_MMUEXTDEF_MMUSIZEEXT  (1u << 14)
#define MIPS_CONF4_MMUEXTDEF_FTLBSIZEEXT (2u << 14)
#define MIPS_CONF4_MMUEXTDEF_VTLBSIZEEXT (3u << 14)
#define MIPS_CONF4_KSCREXIST_SHIFT   16
#define MIPS_CONF4_KSCREXIST         (0xffu << MIPS_CONF4_KSCREXIST_SHIFT)
#define MIPS_CONF4_VTLBSIZEEXT_SHIFT 24
#define MIPS_CONF4_VTLBSIZEEXT       (0xfu << MIPS_CONF4_VTLBSIZEEXT_SHIFT)
#define MIPS_CONF4_AE                (1u << 28)
#define MIPS_CONF4_IE                (3u << 29)
#define MIPS_CONF4_TLBINV            (2u << 29)

#define MIPS_CONF5_UFR  (1u << 2)
#define MIPS_CONF5_MRP  (1u << 3)
#define MIPS_CONF5_LLB  (1u << 4)
#define MIPS_CONF5_MVH  (1u << 5)
#define MIPS_CONF5_VP   (1u << 7)
#define MIPS_CONF5_UFE  (1u << 9)
#define MIPS_CONF5_CA2  (1u << 14)
#define MIPS_CONF5_MI   (1u << 17)
#define MIPS_CONF5_CRCP (1u << 18)
#define MIPS_CONF5_EVA  (1u << 28)

#define MIPS_CONF6_FTLBEN         (1u << 15)
#define MIPS_CONF6_FTLBP_SHIFT    16
#define MIPS_CONF6_FTLBP          (3u << MIPS_CONF6_FTLBP_SHIFT)
#define MIPS_CONF6_FTLBDIS        (1u << 22)

#define MIPS_CONF7_WII (1u << 31)
#define MIPS_CONF7_PTC (1u << 19)
#define MIPS_CONF7_AR  (1u << 16)
#define MIPS_CONF7_RPS (1u << 2)

#define MIPS_EBASE_WG     (1u << 11)
#define MIPS_EBASE_CPUNUM 0x3ffu
#define PG_IEC            (1u << 27)
#define MIPS_PWCTL_PWEN   (1u << 31)

/* FIR */
#define MIPS_FPIR_3D   (1u << 19)
#define MIPS_FPIR_HAS2008 (1u << 23)
#define MIPS_FPIR_UFRP (1u << 28)
#define MIPS_FPIR_FREP (1u << 29)
#define FPIR_IMP_MASK  0xff00u
#define FPIR_IMP_NONE  0

/* FCSR */
#define FPU_CSR_MAC2008 (1u << 20)
#define FPU_CSR_ABS2008 (1u << 19)
#define FPU_CSR_NAN2008 (1u << 18)

/* GuestCtl0 */
#define MIPS_GCTL0_G0E (1u << 19)
#define MIPS_GCTL0_G1  (1u << 22)
#define MIPS_GCTL0_G2  (1u << 7)
#define MIPS_GCTL0_RAD (1u << 9)
#define MIPS_GCTL0_DRG (1u << 8)
#define MIPS_GCTL1_ID  0xffu

/* The processor types the rest of the system has code paths for. */
bool cpu_type_supported(unsigned int type)
{
	switch (type) {
	case CPU_NEVADA:
	case CPU_RM7000:
	case CPU_SR71000:
	case CPU_4KC ... CPU_BMIPS3300:
	case CPU_XBURST:
	case CPU_M14KC ... CPU_SB1A:
	case CPU_I6500:
	case CPU_QEMU_GENERIC:
		return true;
	default:
		return false;
	}
}

/* Start-up cannot go on: the processor is one this system has no code for. */
static __noreturn void __init cpu_cannot_run(void)
{
	panic("Unknown CPU type");
}

static inline bool isa_r2_or_later(int isa)
{
	return ((isa & MIPS_CPU_ISA_64BIT) && (isa & (MIPS_CPU_ISA_M64R2 | MIPS_CPU_ISA_M64R5))) ||
	       (isa & (MIPS_CPU_ISA_M32R2 | MIPS_CPU_ISA_M32R6)) || (isa & MIPS_CPU_ISA_M32R5);
}
static inline bool isa_is_mips_r(int isa) { return isa & 0xff0; }
static inline bool isa_is_r6(int isa) { return isa & (MIPS_CPU_ISA_M32R6 | MIPS_CPU_ISA_M64R6); }
static inline bool isa_fpu_r2_or_later(int isa) { return isa & 0xfa0; }

static void set_elf_base_platform(const char *plat)
{
	if (!__elf_base_platform)
		__elf_base_platform = plat;
}

static void set_elf_platform(unsigned int cpu, const char *plat)
{
	if (cpu == 0)
		__elf_platform = plat;
}

/* Setting a level sets the levels it implies. */
void set_isa(struct cpuinfo_mips *c, unsigned int isa)
{
	switch (isa) {
	case MIPS_CPU_ISA_III:
		c->isa_level |= MIPS_CPU_ISA_II | MIPS_CPU_ISA_III;
		set_elf_base_platform("mips3");
		break;
	case MIPS_CPU_ISA_IV:
		c->isa_level |= MIPS_CPU_ISA_II | MIPS_CPU_ISA_III | MIPS_CPU_ISA_IV;
		set_elf_base_platform("mips4");
		break;
	case MIPS_CPU_ISA_M32R1:
		c->isa_level |= MIPS_CPU_ISA_II | MIPS_CPU_ISA_M32R1;
		set_elf_base_platform("mips32");
		break;
	case MIPS_CPU_ISA_M32R2:
		c->isa_level |= MIPS_CPU_ISA_II | MIPS_CPU_ISA_M32R1 | MIPS_CPU_ISA_M32R2;
		set_elf_base_platform("mips32r2");
		break;
	case MIPS_CPU_ISA_M32R5:
		c->isa_level |= MIPS_CPU_ISA_II | MIPS_CPU_ISA_M32R1 | MIPS_CPU_ISA_M32R2 |
				MIPS_CPU_ISA_M32R5;
		set_elf_base_platform("mips32r5");
		break;
	case MIPS_CPU_ISA_M32R6:
		c->isa_level |= MIPS_CPU_ISA_M32R6;
		set_elf_base_platform("mips32r6");
		break;
	case MIPS_CPU_ISA_M64R1:
		c->isa_level |= MIPS_CPU_ISA_II | MIPS_CPU_ISA_III | MIPS_CPU_ISA_IV |
				MIPS_CPU_ISA_M32R1 | MIPS_CPU_ISA_M64R1;
		set_elf_base_platform("mips64");
		break;
	case MIPS_CPU_ISA_M64R2:
		c->isa_level |= 0xff;
		set_elf_base_platform("mips64r2");
		break;
	case MIPS_CPU_ISA_M64R6:
		c->isa_level |= MIPS_CPU_ISA_M32R6 | MIPS_CPU_ISA_M64R6;
		set_elf_base_platform("mips64r6");
		break;
	}
}

/* ---- Processor numbers ---- */

extern "C" void cpu_set_cluster(struct cpuinfo_mips *cpuinfo, unsigned int cluster)
{
	/* A number too wide keeps its low bits: the other fields never change. */
	WARN_ON(cluster > (MIPS_GLOBALNUMBER_CLUSTER >> MIPS_GLOBALNUMBER_CLUSTER_SHF));
	cpuinfo->globalnumber &= ~MIPS_GLOBALNUMBER_CLUSTER;
	cpuinfo->globalnumber |= (cluster << MIPS_GLOBALNUMBER_CLUSTER_SHF) & MIPS_GLOBALNUMBER_CLUSTER;
}

extern "C" void cpu_set_core(struct cpuinfo_mips *cpuinfo, unsigned int core)
{
	WARN_ON(core > (MIPS_GLOBALNUMBER_CORE >> MIPS_GLOBALNUMBER_CORE_SHF));
	cpuinfo->globalnumber &= ~MIPS_GLOBALNUMBER_CORE;
	cpuinfo->globalnumber |= (core << MIPS_GLOBALNUMBER_CORE_SHF) & MIPS_GLOBALNUMBER_CORE;
}

extern "C" void cpu_set_vpe_id(struct cpuinfo_mips *cpuinfo, unsigned int vpe)
{
	WARN_ON(vpe > (MIPS_GLOBALNUMBER_VP >> MIPS_GLOBALNUMBER_VP_SHF));
	cpuinfo->globalnumber &= ~MIPS_GLOBALNUMBER_VP;
	cpuinfo->globalnumber |= (vpe << MIPS_GLOBALNUMBER_VP_SHF) & MIPS_GLOBALNUMBER_VP;
}

/* ---- FTLB ---- */

/* How often the replacement picks the VTLB: from the ratio of all entries
 * to the VTLB's. */
unsigned int ftlb_probability(const struct cpuinfo_mips *c)
{
	unsigned int ratio = c->tlbsizevtlb ? c->tlbsize / c->tlbsizevtlb : 0;
	if (ratio >= 12)
		return 1;
	if (ratio >= 6)
		return 2;
	return 3;
}

enum ftlb_flags {
	FTLB_EN = 1 << 0,
	FTLB_SET_PROB = 1 << 1,
};

static int set_ftlb_enable(struct cpuinfo_mips *c, unsigned int flags)
{
	unsigned int config;

	switch (c->cputype) {
	case CPU_PROAPTIV:
	case CPU_P5600:
	case CPU_P6600:
		config = read_c0_config6();
		if (flags & FTLB_EN)
			config |= MIPS_CONF6_FTLBEN;
		else
			config &= ~MIPS_CONF6_FTLBEN;
		if (flags & FTLB_SET_PROB) {
			config &= ~MIPS_CONF6_FTLBP;
			config |= ftlb_probability(c) << MIPS_CONF6_FTLBP_SHIFT;
		}
		write_c0_config6(config);
		return 0;
	case CPU_I6400:
	case CPU_I6500:
		/* The FTLB of these cores cannot be switched off. */
		return (flags & FTLB_EN) ? 0 : 1;
	case CPU_LOONGSON64:
		write_c0_diag(0x300c);
		config = read_c0_config6();
		if (flags & FTLB_EN)
			config &= ~MIPS_CONF6_FTLBDIS;
		else
			config |= MIPS_CONF6_FTLBDIS;
		write_c0_config6(config);
		return 0;
	default:
		return 1;
	}
}

/* Ask for 4 KiB FTLB pages and size the FTLB if the core accepts them. */
static void configure_ftlb(struct cpuinfo_mips *c, unsigned int config4, unsigned int pagesize_mask)
{
	unsigned int newcf4 = (config4 & ~pagesize_mask) | (1u << MIPS_CONF4_FTLBPAGESIZE_SHIFT);
	write_c0_config4(newcf4);
	unsigned int readback = read_c0_config4();
	if (readback != newcf4) {
		printk(KERN_ERR "PAGE_SIZE 0x%lx is not supported by FTLB (config4=0x%x)\n",
		       4096ul, readback);
		set_ftlb_enable(c, 0);
		mips_ftlb_disabled = 1;
		return;
	}
	c->tlbsizeftlbways = ((readback & MIPS_CONF4_FTLBWAYS) >> MIPS_CONF4_FTLBWAYS_SHIFT) + 2;
	c->tlbsizeftlbsets = 1 << (readback & MIPS_CONF4_FTLBSETS);
	c->tlbsize += c->tlbsizeftlbways * c->tlbsizeftlbsets;
	mips_has_ftlb_configured = 1;
}

/* ---- Configuration decode ---- */

/* Config0: MMU type and ISA. Returns false for an architecture/release pair
 * the system does not know. */
bool decode_config0_value(struct cpuinfo_mips *c, unsigned int config0)
{
	unsigned int mt = config0 & MIPS_CONF_MT;
	if (mt == MIPS_CONF_MT_TLB)
		c->options |= MIPS_CPU_TLB;
	if (mt == MIPS_CONF_MT_FTLB)
		c->options |= MIPS_CPU_TLB | MIPS_CPU_FTLB;

	unsigned int isa = (config0 & MIPS_CONF_AT) >> 13;
	unsigned int rel = (config0 & MIPS_CONF_AR) >> 10;
	static constexpr unsigned int levels32[] = {MIPS_CPU_ISA_M32R1, MIPS_CPU_ISA_M32R2,
						    MIPS_CPU_ISA_M32R6};
	static constexpr unsigned int levels64[] = {MIPS_CPU_ISA_M64R1, MIPS_CPU_ISA_M64R2,
						    MIPS_CPU_ISA_M64R6};
	if (rel > 2 || (isa != 0 && isa != 2))
		return false;
	set_isa(c, isa == 0 ? levels32[rel] : levels64[rel]);
	return true;
}

/* Config1: ASEs, options and the VTLB size. */
void decode_config1_value(struct cpuinfo_mips *c, unsigned int config1)
{
	if (config1 & MIPS_CONF1_MD)
		c->ases |= MIPS_ASE_MDMX;
	if (config1 & MIPS_CONF1_PC)
		c->options |= MIPS_CPU_PERF;
	if (config1 & MIPS_CONF1_WR)
		c->options |= MIPS_CPU_WATCH;
	if (config1 & MIPS_CONF1_CA)
		c->ases |= MIPS_ASE_MIPS16;
	if (config1 & MIPS_CONF1_EP)
		c->options |= MIPS_CPU_EJTAG;
	if (config1 & MIPS_CONF1_FP)
		c->options |= MIPS_CPU_FPU | MIPS_CPU_32FPR;
	c->tlbsize = ((config1 & MIPS_CONF1_TLBS) >> MIPS_CONF1_TLBS_SHIFT) + 1;
	c->tlbsizevtlb = c->tlbsize;
	c->tlbsizeftlbsets = 0;
}

/* Config3: ASEs and options. */
void decode_config3_value(struct cpuinfo_mips *c, unsigned int config3)
{
	if (config3 & MIPS_CONF3_SM) {
		c->ases |= MIPS_ASE_SMARTMIPS;
		c->options |= MIPS_CPU_RIXI | MIPS_CPU_CTXTC;
	}
	if (config3 & MIPS_CONF3_RXI)
		c->options |= MIPS_CPU_RIXI;
	if (config3 & MIPS_CONF3_CTXTC)
		c->options |= MIPS_CPU_CTXTC;
	if (config3 & MIPS_CONF3_DSP)
		c->ases |= MIPS_ASE_DSP;
	if (config3 & MIPS_CONF3_DSP2P) {
		c->ases |= MIPS_ASE_DSP2P;
		if (isa_is_r6(boot_cpu_data.isa_level))
			c->ases |= MIPS_ASE_DSP3;
	}
	if (config3 & MIPS_CONF3_VINT)
		c->options |= MIPS_CPU_VINT;
	if (config3 & MIPS_CONF3_VEIC)
		c->options |= MIPS_CPU_VEIC;
	if (config3 & MIPS_CONF3_LPA)
		c->options |= MIPS_CPU_LPA;
	if (config3 & MIPS_CONF3_MT)
		c->ases |= MIPS_ASE_MIPSMT;
	if (config3 & MIPS_CONF3_SP)
		c->options |= MIPS_CPU_SP;
	if (config3 & MIPS_CONF3_CDMM)
		c->options |= MIPS_CPU_CDMM;
	if (config3 & MIPS_CONF3_ULRI)
		c->options |= MIPS_CPU_ULRI;
	if (config3 & MIPS_CONF3_ISA)
		c->options |= MIPS_CPU_MICROMIPS;
	if (config3 & MIPS_CONF3_VZ)
		c->ases |= MIPS_ASE_VZ;
	if (config3 & MIPS_CONF3_PW) {
		c->htw_seq = 0;
		c->options |= MIPS_CPU_HTW;
	}
	if (config3 & MIPS_CONF3_SC)
		c->options |= MIPS_CPU_SEGMENTS;
	if (config3 & MIPS_CONF3_BI)
		c->options |= MIPS_CPU_BADINSTR;
	if (config3 & MIPS_CONF3_BP)
		c->options |= MIPS_CPU_BADINSTRP;
	if (config3 & MIPS_CONF3_MSA)
		c->ases |= MIPS_ASE_MSA;
}

static unsigned int decode_config4(struct cpuinfo_mips *c)
{
	unsigned int config4 = read_c0_config4();

	if ((config4 & MIPS_CONF4_IE) == MIPS_CONF4_TLBINV)
		c->options |= MIPS_CPU_TLBINV;

	unsigned int mmuextdef = config4 & MIPS_CONF4_MMUEXTDEF;
	bool r6 = isa_is_r6(boot_cpu_data.isa_level);
	if (r6 || mmuextdef == MIPS_CONF4_MMUEXTDEF_VTLBSIZEEXT) {
		/* Release 6 fields always describe the FTLB. */
		if (c->options & MIPS_CPU_FTLB) {
			c->tlbsize = c->tlbsizevtlb =
				c->tlbsize + ((config4 & MIPS_CONF4_VTLBSIZEEXT) >> MIPS_CONF4_VTLBSIZEEXT_SHIFT) * 64;
			if (!mips_ftlb_disabled)
				configure_ftlb(c, config4, MIPS_CONF4_VFTLBPAGESIZE);
		}
	} else if (mmuextdef == MIPS_CONF4_MMUEXTDEF_MMUSIZEEXT) {
		c->tlbsize += (config4 & MIPS_CONF4_MMUSIZEEXT) * 64;
		c->tlbsizevtlb = c->tlbsize;
	} else if (mmuextdef == MIPS_CONF4_MMUEXTDEF_FTLBSIZEEXT) {
		if (!mips_ftlb_disabled)
			configure_ftlb(c, config4, MIPS_CONF4_FTLBPAGESIZE);
	}

	c->kscratch_mask = (config4 & MIPS_CONF4_KSCREXIST) >> MIPS_CONF4_KSCREXIST_SHIFT;
	WARN(config4 & MIPS_CONF4_AE, "10-bit ASIDs are not used: the ASID width is fixed at 8 bits\n");
	return config4 & MIPS_CONF_M;
}

static unsigned int decode_config5(struct cpuinfo_mips *c)
{
	bool r6 = isa_is_r6(c->isa_level);
	unsigned int config5 = read_c0_config5();
	config5 &= ~(MIPS_CONF5_UFR | MIPS_CONF5_UFE);
	if (r6)
		config5 &= ~MIPS_CONF5_MI;
	write_c0_config5(config5);

	if (config5 & MIPS_CONF5_EVA)
		c->options |= MIPS_CPU_EVA;
	if (config5 & MIPS_CONF5_MRP)
		c->options |= MIPS_CPU_MAAR;
	if (config5 & MIPS_CONF5_LLB)
		c->options |= MIPS_CPU_RW_LLB;
	if (config5 & MIPS_CONF5_MVH)
		c->options |= MIPS_CPU_MVH;
	if (r6 && (config5 & MIPS_CONF5_VP))
		c->options |= MIPS_CPU_VP;
	if (config5 & MIPS_CONF5_CA2)
		c->ases |= MIPS_ASE_MIPS16E2;
	if (config5 & MIPS_CONF5_CRCP)
		elf_hwcap |= HWCAP_MIPS_CRC32;
	if (r6 && (read_c0_config5() & MIPS_CONF5_MI)) {
		c->options |= MIPS_CPU_MMID;
		WARN(1, "Memory map identifiers are not used by this system\n");
	}
	return config5 & MIPS_CONF_M;
}

static void __init decode_configs(struct cpuinfo_mips *c)
{
	c->options = MIPS_CPU_DEFAULT_OPTIONS;
	c->scache.flags = MIPS_CACHE_NOT_PRESENT;
	set_ftlb_enable(c, mips_ftlb_disabled ? 0 : FTLB_EN);

	unsigned int config0 = read_c0_config();
	if (!decode_config0_value(c, config0)) {
		printk(KERN_EMERG "Unsupported ISA type, c0.config0: %d.\n", config0);
		cpu_cannot_run();
	}
	if (!(config0 & MIPS_CONF_M)) {
		printk(KERN_EMERG "No Config1 register on this processor, c0.config0: %08x\n", config0);
		cpu_cannot_run();
	}

	bool more;
	unsigned int config1 = read_c0_config1();
	decode_config1_value(c, config1);
	more = config1 & MIPS_CONF_M;
	if (more) {
		unsigned int config2 = read_c0_config2();
		if (config2 & MIPS_CONF2_SL)
			c->scache.flags &= ~MIPS_CACHE_NOT_PRESENT;
		more = config2 & MIPS_CONF_M;
	}
	if (more) {
		unsigned int config3 = read_c0_config3();
		decode_config3_value(c, config3);
		more = config3 & MIPS_CONF_M;
	}
	if (more)
		more = decode_config4(c);
	if (more)
		decode_config5(c);

	if (isa_r2_or_later(c->isa_level)) {
		/* Can the EBase bits above the 512 MiB windows be written? */
		unsigned int ebase = read_c0_ebase();
		if (ebase & MIPS_EBASE_WG) {
			c->options |= MIPS_CPU_EBASE_WG;
		} else {
			unsigned int status = read_c0_status();
			write_c0_status(status | ST0_BEV);
			write_c0_ebase(ebase | MIPS_EBASE_WG);
			if (read_c0_ebase() & MIPS_EBASE_WG) {
				c->options |= MIPS_CPU_EBASE_WG;
				write_c0_ebase(ebase);
			}
			write_c0_status(status);
		}
	}

	set_ftlb_enable(c, mips_ftlb_disabled ? FTLB_SET_PROB : FTLB_EN | FTLB_SET_PROB);

	/* CALL SITE: mips_probe_watch_registers(c) once the watch-register support exists. */

	if (isa_r2_or_later(c->isa_level))
		cpu_set_core(c, read_c0_ebase() & MIPS_EBASE_CPUNUM);
}

/* ---- FPU ---- */

/* Runs with coprocessor 1 enabled; Status is put back afterwards. */
static unsigned int cpu_get_fpu_id(void)
{
	unsigned int status = read_c0_status();
	write_c0_status(status | ST0_CU1);
	unsigned int fpu_id = 0;
	/* A processor without an FPU keeps CU1 clear; reading FIR there would
	 * raise a coprocessor-unusable exception. */
	if (read_c0_status() & ST0_CU1)
		fpu_id = read_32bit_cp1_register(CP1_REVISION);
	write_c0_status(status);
	return fpu_id;
}

extern "C" int __cpu_has_fpu(void)
{
	return (cpu_get_fpu_id() & FPIR_IMP_MASK) != FPIR_IMP_NONE;
}

/* The FCSR bits user code cannot change, by writing zeros and ones. */
static void cpu_set_fpu_fcsr_mask(struct cpuinfo_mips *c)
{
	unsigned int status = read_c0_status();
	write_c0_status(status | ST0_CU1);

	unsigned int fcsr = read_32bit_cp1_register(CP1_STATUS);
	unsigned int fcsr0 = c->fpu_csr31 & 0x3ffff;
	write_32bit_cp1_register(CP1_STATUS, fcsr0);
	fcsr0 = read_32bit_cp1_register(CP1_STATUS);
	unsigned int fcsr1 = (c->fpu_csr31 & 0x3ffff) | 0xfffc0000u;
	write_32bit_cp1_register(CP1_STATUS, fcsr1);
	fcsr1 = read_32bit_cp1_register(CP1_STATUS);
	write_32bit_cp1_register(CP1_STATUS, fcsr);

	write_c0_status(status);
	c->fpu_msk31 = ~(fcsr0 ^ fcsr1) & 0xfffc0000u;
}

/* Which NaN encodings the FPU supports, and whether user code may choose. */
static void cpu_set_fpu_2008(struct cpuinfo_mips *c)
{
	if (!isa_is_mips_r(c->isa_level)) {
		c->options |= MIPS_CPU_NAN_LEGACY;
		return;
	}
	if (!(c->fpu_id & MIPS_FPIR_HAS2008)) {
		c->options |= MIPS_CPU_NAN_LEGACY;
		return;
	}

	unsigned int status = read_c0_status();
	write_c0_status(status | ST0_CU1);
	unsigned int fcsr = read_32bit_cp1_register(CP1_STATUS);
	unsigned int fcsr0 = fcsr & ~(FPU_CSR_MAC2008 | FPU_CSR_ABS2008 | FPU_CSR_NAN2008);
	write_32bit_cp1_register(CP1_STATUS, fcsr0);
	fcsr0 = read_32bit_cp1_register(CP1_STATUS);
	unsigned int fcsr1 = fcsr | FPU_CSR_ABS2008 | FPU_CSR_NAN2008;
	write_32bit_cp1_register(CP1_STATUS, fcsr1);
	fcsr1 = read_32bit_cp1_register(CP1_STATUS);
	write_32bit_cp1_register(CP1_STATUS, fcsr);
	write_c0_status(status);

	if (c->isa_level & (MIPS_CPU_ISA_M32R2 | MIPS_CPU_ISA_M64R2)) {
		if (fcsr0 & FPU_CSR_MAC2008)
			c->options |= MIPS_CPU_MAC_2008_ONLY;
	}
	if (!(fcsr0 & FPU_CSR_NAN2008))
		c->options |= MIPS_CPU_NAN_LEGACY;
	if (fcsr1 & FPU_CSR_NAN2008)
		c->options |= MIPS_CPU_NAN_2008;

	static constexpr unsigned int nan_bits[] = {FPU_CSR_ABS2008, FPU_CSR_NAN2008};
	for (unsigned int bit : nan_bits) {
		if ((fcsr0 ^ fcsr1) & bit)
			c->fpu_msk31 &= ~bit;
		else
			c->fpu_csr31 |= fcsr & bit;
	}
}

/* The NaN encodings user programs may ask for, by the ieee754= policy. */
extern "C" void cpu_set_nan_2008(void)
{
	bool legacy = boot_cpu_data.options & MIPS_CPU_NAN_LEGACY;
	bool nan2008 = boot_cpu_data.options & MIPS_CPU_NAN_2008;

	switch (ieee754) {
	case IEEE754_STRICT:
		mips_use_nan_legacy = legacy;
		mips_use_nan_2008 = nan2008;
		break;
	case IEEE754_LEGACY:
		mips_use_nan_legacy = legacy;
		mips_use_nan_2008 = !legacy;
		break;
	case IEEE754_2008:
		mips_use_nan_legacy = !nan2008;
		mips_use_nan_2008 = nan2008;
		break;
	case IEEE754_RELAXED:
		mips_use_nan_legacy = 1;
		mips_use_nan_2008 = 1;
		break;
	}
}

/* Without an FPU the emulator implements whichever NaN encodings the policy
 * allows. */
static void cpu_set_nofpu_2008(struct cpuinfo_mips *c)
{
	c->options &= ~(MIPS_CPU_NAN_LEGACY | MIPS_CPU_NAN_2008);
	c->fpu_csr31 &= ~(FPU_CSR_ABS2008 | FPU_CSR_NAN2008);
	c->fpu_msk31 &= ~(FPU_CSR_ABS2008 | FPU_CSR_NAN2008);

	switch (ieee754) {
	case IEEE754_STRICT:
		if (isa_is_mips_r(c->isa_level)) {
			c->options |= MIPS_CPU_NAN_LEGACY | MIPS_CPU_NAN_2008;
			break;
		}
		[[fallthrough]];
	case IEEE754_LEGACY:
		c->options |= MIPS_CPU_NAN_LEGACY;
		c->fpu_msk31 |= FPU_CSR_ABS2008 | FPU_CSR_NAN2008;
		break;
	case IEEE754_2008:
		c->options |= MIPS_CPU_NAN_2008;
		c->fpu_csr31 |= FPU_CSR_ABS2008 | FPU_CSR_NAN2008;
		c->fpu_msk31 |= FPU_CSR_ABS2008 | FPU_CSR_NAN2008;
		break;
	case IEEE754_RELAXED:
		c->options |= MIPS_CPU_NAN_LEGACY | MIPS_CPU_NAN_2008;
		break;
	}
}

static unsigned int cpu_nofpu_id(const struct cpuinfo_mips *c)
{
	unsigned int value = 0;
	if (isa_is_mips_r(c->isa_level))
		value = isa_fpu_r2_or_later(c->isa_level) ? 0x730000 : 0x30000;
	if (c->options & MIPS_CPU_NAN_2008)
		value |= 0x800000;
	return value;
}

extern "C" void cpu_set_fpu_opts(struct cpuinfo_mips *c)
{
	c->fpu_id = cpu_get_fpu_id();
	mips_nofpu_msk31 = c->fpu_msk31;

	if (isa_is_mips_r(c->isa_level)) {
		if (c->fpu_id & MIPS_FPIR_3D)
			c->ases |= MIPS_ASE_MIPS3D;
		if (c->fpu_id & MIPS_FPIR_UFRP)
			c->options |= MIPS_CPU_UFR;
		if (c->fpu_id & MIPS_FPIR_FREP)
			c->options |= MIPS_CPU_FRE;
	}

	cpu_set_fpu_fcsr_mask(c);
	cpu_set_fpu_2008(c);
	cpu_set_nan_2008();
}

extern "C" void cpu_set_nofpu_opts(struct cpuinfo_mips *c)
{
	c->options &= ~MIPS_CPU_FPU;
	c->fpu_msk31 = mips_nofpu_msk31;
	cpu_set_nofpu_2008(c);
	cpu_set_nan_2008();
	c->fpu_id = cpu_nofpu_id(c);
}

/* ---- Boot options ---- */

extern "C" int __init fpu_disable(char *)
{
	cpu_set_nofpu_opts(&boot_cpu_data);
	mips_fpu_disabled = 1;
	return 1;
}
__setup("nofpu", fpu_disable);

extern "C" int __init dsp_disable(char *)
{
	boot_cpu_data.ases &= ~(MIPS_ASE_DSP | MIPS_ASE_DSP2P);
	mips_dsp_disabled = 1;
	return 1;
}
__setup("nodsp", dsp_disable);

/* Only a processor that has the walker has its control register. */
static void cpu_htw_off(struct cpuinfo_mips *c)
{
	if (c->options & MIPS_CPU_HTW) {
		c->options &= ~MIPS_CPU_HTW;
		write_c0_pwctl(read_c0_pwctl() & ~MIPS_PWCTL_PWEN);
	}
}

extern "C" int __init htw_disable(char *)
{
	mips_htw_disabled = 1;
	cpu_htw_off(&boot_cpu_data);
	return 1;
}
__setup("nohtw", htw_disable);

extern "C" int __init ftlb_disable(char *)
{
	struct cpuinfo_mips *c = &boot_cpu_data;

	if (!mips_has_ftlb_configured)
		return 1;

	if (set_ftlb_enable(c, 0)) {
		printk(KERN_WARNING "Can't turn FTLB off\n");
		return 1;
	}
	if ((read_c0_config4() & MIPS_CONF4_MMUEXTDEF) == MIPS_CONF4_MMUEXTDEF_FTLBSIZEEXT) {
		printk(KERN_WARNING "FTLB could not be disabled!\n");
		return 1;
	}

	mips_ftlb_disabled = 1;
	mips_has_ftlb_configured = 0;
	printk(KERN_INFO "FTLB has been disabled\n");

	c->tlbsize -= c->tlbsizeftlbways * c->tlbsizeftlbsets;
	c->tlbsizeftlbsets = 0;
	c->tlbsizeftlbways = 0;
	return 1;
}
__setup("noftlb", ftlb_disable);

extern "C" int __init ieee754_setup(char *s)
{
	static const char *const policies[] = {
		"strict", "legacy", "2008", "relaxed", /* IEEE754_STRICT .. IEEE754_RELAXED */
	};
	if (!s)
		return -1;
	unsigned int i;
	for (i = 0; i < ARRAY_SIZE(policies); i++)
		if (!strcmp(s, policies[i]))
			break;
	if (i == ARRAY_SIZE(policies))
		return -1;
	ieee754 = static_cast<int>(i);

	if (!(boot_cpu_data.options & MIPS_CPU_FPU))
		cpu_set_nofpu_2008(&boot_cpu_data);
	cpu_set_nan_2008();
	return 0;
}
early_param("ieee754", ieee754_setup);

/* ---- Identification tables ---- */

static void __init cpu_probe_legacy(struct cpuinfo_mips *c, unsigned int cpu)
{
	unsigned int prid = c->processor_id;
	unsigned int rev = prid & PRID_REV_MASK;

	switch (prid & PRID_IMP_MASK) {
	case 0x0100:
	case 0x0200:
		if ((prid & PRID_IMP_MASK) == 0x0100) {
			c->cputype = CPU_R2000;
			__cpu_name[cpu] = "R2000";
		} else if (rev == 0x30) {
			c->cputype = CPU_R3000A;
			__cpu_name[cpu] = "R3000A";
		} else {
			c->cputype = CPU_R3000;
			__cpu_name[cpu] = "R3000";
		}
		c->fpu_msk31 |= 0xff000000u;
		c->options = MIPS_CPU_TLB | MIPS_CPU_3K_CACHE | MIPS_CPU_NOFPUEX;
		if (__cpu_has_fpu())
			c->options |= MIPS_CPU_FPU;
		c->tlbsize = 64;
		break;
	case 0x0400: {
		bool r4400 = (prid & 0xc0) != 0;
		unsigned int config0 = read_c0_config();
		if (config0 & (1u << 17)) {
			c->cputype = r4400 ? CPU_R4400PC : CPU_R4000PC;
			__cpu_name[cpu] = r4400 ? "R4400PC" : "R4000PC";
		} else {
			unsigned int cm = config0 & 7;
			bool mc = cm >= 4 && cm <= 6;
			if (mc) {
				c->cputype = r4400 ? CPU_R4400MC : CPU_R4000MC;
				__cpu_name[cpu] = r4400 ? "R4400MC" : "R4000MC";
			} else {
				c->cputype = r4400 ? CPU_R4400SC : CPU_R4000SC;
				__cpu_name[cpu] = r4400 ? "R4400SC" : "R4000SC";
			}
		}
		set_isa(c, MIPS_CPU_ISA_III);
		c->fpu_msk31 |= 0xfe000000u;
		c->options = 0x105eb;
		c->tlbsize = 48;
		break;
	}
	case 0x0900:
	case 0x0e00:
	case 0x0f00: {
		unsigned int imp = prid & PRID_IMP_MASK;
		if (imp == 0x0900) {
			c->cputype = CPU_R10000;
			__cpu_name[cpu] = "R10000";
		} else if (imp == 0x0e00) {
			c->cputype = CPU_R12000;
			__cpu_name[cpu] = "R12000";
		} else if (((prid >> 4) & 0xf) < 3) {
			c->cputype = CPU_R14000;
			__cpu_name[cpu] = "R14000";
		} else {
			c->cputype = CPU_R16000;
			__cpu_name[cpu] = "R16000";
		}
		set_isa(c, MIPS_CPU_ISA_IV);
		c->options = 0x101eb;
		c->tlbsize = 64;
		break;
	}
	case 0x0b00:
		c->cputype = CPU_R4300;
		__cpu_name[cpu] = "R4300";
		set_isa(c, MIPS_CPU_ISA_III);
		c->fpu_msk31 |= 0xfe000000u;
		c->options = 0x100eb;
		c->tlbsize = 32;
		break;
	case 0x2000:
	case 0x2100:
		if ((prid & PRID_IMP_MASK) == 0x2000) {
			c->cputype = CPU_R4600;
			__cpu_name[cpu] = "R4600";
		} else {
			c->cputype = CPU_R4700;
			__cpu_name[cpu] = "R4700";
		}
		set_isa(c, MIPS_CPU_ISA_III);
		c->fpu_msk31 |= 0xfe000000u;
		c->options = 0x100eb;
		c->tlbsize = 48;
		break;
	case 0x2300:
		c->cputype = CPU_R5000;
		__cpu_name[cpu] = "R5000";
		set_isa(c, MIPS_CPU_ISA_IV);
		c->options = 0x100eb;
		c->tlbsize = 48;
		break;
	case 0x2700:
		c->cputype = CPU_RM7000;
		__cpu_name[cpu] = "RM7000";
		set_isa(c, MIPS_CPU_ISA_IV);
		c->options = 0x100eb;
		/* The Info register tells the 64-entry TLB variant apart. */
		c->tlbsize = (read_c0_info() & (1u << 29)) ? 64 : 48;
		break;
	case 0x2800:
		c->cputype = CPU_NEVADA;
		__cpu_name[cpu] = "Nevada";
		set_isa(c, MIPS_CPU_ISA_IV);
		c->options = 0x102eb;
		c->tlbsize = 48;
		break;
	case 0x2d00:
		c->cputype = CPU_TX49XX;
		__cpu_name[cpu] = "R49XX";
		set_isa(c, MIPS_CPU_ISA_III);
		c->fpu_msk31 |= 0xfe000000u;
		c->options = (prid & 0x08) ? 0x1008b : 0x100eb;
		c->tlbsize = 48;
		break;
	case 0x4200:
		if (rev == 0x20) {
			c->cputype = CPU_LOONGSON32;
			__cpu_name[cpu] = "Loongson 1B";
			decode_configs(c);
		}
		break;
	case 0x5500:
		c->cputype = CPU_R5500;
		__cpu_name[cpu] = "R5500";
		set_isa(c, MIPS_CPU_ISA_IV);
		c->options = 0x101eb;
		c->tlbsize = 48;
		break;
	case 0x6300:
		switch (rev) {
		case 0x02:
		case 0x03:
			c->cputype = CPU_LOONGSON2EF;
			__cpu_name[cpu] = "ICT Loongson-2";
			set_elf_platform(cpu, rev == 0x02 ? "loongson2e" : "loongson2f");
			set_isa(c, MIPS_CPU_ISA_III);
			c->fpu_msk31 |= 0xfe000000u;
			break;
		case 0x05:
		case 0x06:
		case 0x07:
			c->cputype = CPU_LOONGSON64;
			__cpu_name[cpu] = "ICT Loongson-3";
			set_elf_platform(cpu, rev == 0x05 ? "loongson3a" : "loongson3b");
			set_isa(c, MIPS_CPU_ISA_M64R1);
			c->ases |= MIPS_ASE_LOONGSON_MMI | MIPS_ASE_LOONGSON_CAM | MIPS_ASE_LOONGSON_EXT;
			break;
		default:
			return;
		}
		c->options = 0x100eb;
		c->writecombine = 0xe00;
		c->tlbsize = 64;
		break;
	}
}

struct mips_core_entry {
	u8 imp;
	u8 type;
	u16 writecombine;
	const char *name;
};

static constexpr mips_core_entry mips_cores[] = {
	{0x00, CPU_QEMU_GENERIC, 0x400, "MIPS GENERIC QEMU"},
	{0x80, CPU_4KC, 0x400, "MIPS 4Kc"},
	{0x81, CPU_5KC, 0x400, "MIPS 5Kc"},
	{0x82, CPU_20KC, 0x400, "MIPS 20Kc"},
	{0x84, CPU_4KEC, 0x400, "MIPS 4KEc"},
	{0x90, CPU_4KEC, 0x400, "MIPS 4KEc"},
	{0x86, CPU_4KSC, 0x400, "MIPS 4KSc"},
	{0x92, CPU_4KSC, 0x400, "MIPS 4KSc"},
	{0x88, CPU_25KF, 0x400, "MIPS 25Kc"},
	{0x89, CPU_5KE, 0x400, "MIPS 5KE"},
	{0x93, CPU_24K, 0x400, "MIPS 24Kc"},
	{0x95, CPU_34K, 0x400, "MIPS 34Kc"},
	{0x96, CPU_24K, 0x400, "MIPS 24KEc"},
	{0x97, CPU_74K, 0x400, "MIPS 74Kc"},
	{0x99, CPU_1004K, 0x400, "MIPS 1004Kc"},
	{0x9a, CPU_1074K, 0x400, "MIPS 1074Kc"},
	{0x9c, CPU_M14KC, 0x400, "MIPS M14Kc"},
	{0x9e, CPU_M14KEC, 0x400, "MIPS M14KEc"},
	{0xa0, CPU_INTERAPTIV, 0xe00, "MIPS interAptiv"},
	{0xa1, CPU_INTERAPTIV, 0xe00, "MIPS interAptiv (multi)"},
	{0xa2, CPU_PROAPTIV, 0xe00, "MIPS proAptiv"},
	{0xa3, CPU_PROAPTIV, 0xe00, "MIPS proAptiv (multi)"},
	{0xa4, CPU_P6600, 0xe00, "MIPS P6600"},
	{0xa7, CPU_M5150, 0xe00, "MIPS M5150"},
	{0xa8, CPU_P5600, 0xe00, "MIPS P5600"},
	{0xa9, CPU_I6400, 0xe00, "MIPS I6400"},
	{0xab, CPU_M6250, 0xe00, "MIPS M6250"},
	{0xb0, CPU_I6500, 0xe00, "MIPS I6500"},
};

/* The MIPS company's cores, by implementation code; null if unknown. */
const struct mips_core_entry *mips_core_lookup(unsigned int imp)
{
	for (const auto &e : mips_cores)
		if (e.imp == imp)
			return &e;
	return nullptr;
}

const char *mips_core_name(unsigned int imp, unsigned int *type, unsigned int *writecombine)
{
	const mips_core_entry *e = mips_core_lookup(imp);
	if (!e)
		return nullptr;
	*type = e->type;
	*writecombine = e->writecombine;
	return e->name;
}

static void __init cpu_probe_mips(struct cpuinfo_mips *c, unsigned int cpu)
{
	c->writecombine = 0xe00;
	const mips_core_entry *e = mips_core_lookup((c->processor_id & PRID_IMP_MASK) >> 8);
	if (!e)
		return;
	c->cputype = e->type;
	c->writecombine = e->writecombine;
	__cpu_name[cpu] = e->name;

	/* Read before the decode, which starts the options afresh, and
	 * applied after it so that the bit survives. */
	bool per_tc_counters = false;
	if (c->cputype == CPU_34K || c->cputype == CPU_1004K || c->cputype == CPU_INTERAPTIV)
		per_tc_counters = read_c0_config7() & MIPS_CONF7_PTC;

	decode_configs(c);

	if (per_tc_counters)
		c->options |= MIPS_CPU_MT_PER_TC_PERF_COUNTERS;

	switch (c->cputype) {
	case CPU_24K:
	case CPU_34K:
	case CPU_74K:
	case CPU_P5600:
	case CPU_P6600:
		/* These cores merge writes fully; say so in Config0. */
		write_c0_config((read_c0_config() & ~MIPS_CONF_MM) | MIPS_CONF_MM_FULL);
		c->options |= MIPS_CPU_MM_FULL;
		break;
	case CPU_1004K:
	case CPU_INTERAPTIV:
	case CPU_PROAPTIV:
	case CPU_1074K:
		break;
	default:
		switch (read_c0_config() & MIPS_CONF_MM) {
		case MIPS_CONF_MM_SYSAD:
			c->options |= MIPS_CPU_MM_SYSAD;
			break;
		case MIPS_CONF_MM_FULL:
			c->options |= MIPS_CPU_MM_FULL;
			break;
		}
		break;
	}

	switch (c->cputype) {
	case CPU_P5600:
	case CPU_M5150:
		set_isa(c, MIPS_CPU_ISA_M32R5);
		break;
	case CPU_I6500:
		c->options |= MIPS_CPU_SHARED_FTLB_ENTRIES;
		[[fallthrough]];
	case CPU_I6400:
		c->options |= MIPS_CPU_SHARED_FTLB_RAM;
		break;
	default:
		break;
	}

	switch (c->cputype) {
	case CPU_P5600:
	case CPU_PROAPTIV:
	case CPU_P6600:
	case CPU_I6400:
	case CPU_I6500:
		c->options |= MIPS_CPU_FTLBPAREX;
		break;
	default:
		break;
	}
}

static void __init cpu_probe_broadcom(struct cpuinfo_mips *c, unsigned int cpu)
{
	decode_configs(c);
	unsigned int imp = (c->processor_id & PRID_IMP_MASK) >> 8;
	unsigned int rev = c->processor_id & PRID_REV_MASK;
	switch (imp) {
	case 0x40:
	case 0x80:
		c->cputype = CPU_BMIPS32;
		__cpu_name[cpu] = "Broadcom BMIPS32";
		set_elf_platform(cpu, "bmips32");
		break;
	case 0x00:
	case 0x90:
	case 0x91:
		c->cputype = CPU_BMIPS3300;
		__cpu_name[cpu] = "Broadcom BMIPS3300";
		set_elf_platform(cpu, "bmips3300");
		reserve_exception_space(0x400, 0x4000);
		break;
	case 0xa0:
		if (rev >= 0x40 && rev <= 0x6f) {
			c->cputype = CPU_BMIPS4380;
			__cpu_name[cpu] = "Broadcom BMIPS4380";
			set_elf_platform(cpu, "bmips4380");
			c->options |= MIPS_CPU_RIXI;
			reserve_exception_space(0x400, 0x4000);
		} else {
			c->cputype = CPU_BMIPS4350;
			__cpu_name[cpu] = "Broadcom BMIPS4350";
			set_elf_platform(cpu, "bmips4350");
		}
		break;
	case 0x5a:
	case 0x5b:
		c->cputype = CPU_BMIPS5000;
		__cpu_name[cpu] = imp == 0x5a ? "Broadcom BMIPS5000" : "Broadcom BMIPS5200";
		set_elf_platform(cpu, "bmips5000");
		c->options |= MIPS_CPU_ULRI | MIPS_CPU_RIXI;
		reserve_exception_space(0x1000, 0x4000);
		break;
	}
}

static void __init cpu_probe_alchemy(struct cpuinfo_mips *c, unsigned int cpu)
{
	decode_configs(c);
	switch ((c->processor_id & PRID_IMP_MASK) >> 8) {
	case 0x01:
	case 0x02: {
		static const char *const names[] = {"Au1000", "Au1500", "Au1100", "Au1550", "Au1200",
						    "Au1210"};
		unsigned int opt = c->processor_id >> 24;
		c->cputype = CPU_ALCHEMY;
		__cpu_name[cpu] = opt < ARRAY_SIZE(names) ? names[opt] : "Au1xxx";
		if (opt == 4 && (c->processor_id & PRID_REV_MASK) == 2)
			__cpu_name[cpu] = "Au1250";
		break;
	}
	case 0x80:
		c->cputype = CPU_ALCHEMY;
		__cpu_name[cpu] = "Au1300";
		break;
	}
}

static void __init cpu_probe_sibyte(struct cpuinfo_mips *c, unsigned int cpu)
{
	decode_configs(c);
	c->writecombine = 0xe00;
	switch ((c->processor_id & PRID_IMP_MASK) >> 8) {
	case 0x01:
		c->cputype = CPU_SB1;
		__cpu_name[cpu] = "SiByte SB1";
		/* The first passes have no usable FPU. */
		if ((c->processor_id & 0xfe) == 0)
			c->options &= ~(MIPS_CPU_FPU | MIPS_CPU_32FPR);
		break;
	case 0x11:
		c->cputype = CPU_SB1A;
		__cpu_name[cpu] = "SiByte SB1A";
		break;
	}
}

static void __init cpu_probe_sandcraft(struct cpuinfo_mips *c, unsigned int cpu)
{
	decode_configs(c);
	if ((c->processor_id & PRID_IMP_MASK) == 0x0400) {
		c->cputype = CPU_SR71000;
		__cpu_name[cpu] = "Sandcraft SR71000";
		c->scache.ways = 8;
		c->tlbsize = 64;
	}
}

static void __init cpu_probe_nxp(struct cpuinfo_mips *c, unsigned int cpu)
{
	decode_configs(c);
	if ((c->processor_id & PRID_IMP_MASK) == 0x1200) {
		c->cputype = CPU_PR4450;
		__cpu_name[cpu] = "Philips PR4450";
		set_isa(c, MIPS_CPU_ISA_M32R1);
	}
}

static void __init cpu_probe_cavium(struct cpuinfo_mips *c, unsigned int cpu)
{
	decode_configs(c);
	c->options &= ~MIPS_CPU_4K_CACHE;
	unsigned int imp = (c->processor_id & PRID_IMP_MASK) >> 8;
	switch (imp) {
	case 0x00:
	case 0x01:
	case 0x02:
		c->cputype = CPU_CAVIUM_OCTEON;
		__cpu_name[cpu] = "Cavium Octeon";
		set_elf_platform(cpu, "octeon");
		break;
	case 0x03:
	case 0x04:
	case 0x06:
	case 0x07:
		c->cputype = CPU_CAVIUM_OCTEON_PLUS;
		__cpu_name[cpu] = "Cavium Octeon+";
		set_elf_platform(cpu, "octeon");
		break;
	case 0x90 ... 0x94:
		c->cputype = CPU_CAVIUM_OCTEON2;
		__cpu_name[cpu] = "Cavium Octeon II";
		set_elf_platform(cpu, "octeon2");
		break;
	case 0x95 ... 0x98:
		c->cputype = CPU_CAVIUM_OCTEON3;
		__cpu_name[cpu] = "Cavium Octeon III";
		set_elf_platform(cpu, "octeon3");
		break;
	default:
		printk(KERN_INFO "Unknown Octeon chip!\n");
		c->cputype = CPU_UNKNOWN;
		break;
	}
}

/* No member of this family is supported; the decode only records what it is. */
static void __init cpu_probe_ingenic(struct cpuinfo_mips *c, unsigned int)
{
	decode_configs(c);
	if (read_c0_config() & MIPS_CONF_M) {
		unsigned int config1 = read_c0_config1();
		if (config1 & MIPS_CONF_M && read_c0_config2() & MIPS_CONF_M)
			decode_config3_value(c, read_c0_config3());
	}
	c->options &= ~MIPS_CPU_COUNTER;
}

/* ---- Virtualisation ---- */

/* Guest coprocessor-0 moves of the virtualisation ASE, which the assembler
 * does not know for this ISA level: encoded by hand. */
#define __read_gc0(rd, sel) ({                                                     \
	u32 __v;                                                                   \
	__asm__ __volatile__("move $8, $0\n\t"                                     \
			     ".word 0x40680000 | (" #rd " << 11) | " #sel "\n\t"    \
			     "move %0, $8" : "=r"(__v) :: "$8");                    \
	__v; })
#define __write_gc0(rd, sel, val)                                                  \
	__asm__ __volatile__("move $8, %0\n\t"                                     \
			     ".word 0x40680200 | (" #rd " << 11) | " #sel "\n\t"    \
			     "sll $0, $0, 3" :: "r"((u32)(val)) : "$8", "memory")

#define GUEST_CONFIG_PROBE(n, rd, sel)                                   \
	static u32 read_gc0_config##n(void) { return __read_gc0(rd, sel); } \
	static void write_gc0_config##n(u32 v) { __write_gc0(rd, sel, v); }
GUEST_CONFIG_PROBE(0, 16, 0)
GUEST_CONFIG_PROBE(1, 16, 1)
GUEST_CONFIG_PROBE(2, 16, 2)
GUEST_CONFIG_PROBE(3, 16, 3)
GUEST_CONFIG_PROBE(4, 16, 4)
GUEST_CONFIG_PROBE(5, 16, 5)

/* Forcing probe: which of the bits can be set. */
#define probe_gc0_config(n, bits) ({                 \
	u32 __t = read_gc0_config##n();              \
	write_gc0_config##n(__t | (bits));           \
	u32 __m = read_gc0_config##n();              \
	write_gc0_config##n(__t);                    \
	__m; })
/* Toggling probe: which of the bits the root can change, and their maximum. */
#define probe_gc0_config_dyn(n, bits, maxp, dynp) do { \
	u32 __t = read_gc0_config##n();              \
	write_gc0_config##n(__t ^ (bits));           \
	u32 __r = read_gc0_config##n();              \
	write_gc0_config##n(__t);                    \
	*(dynp) = __r ^ __t;                         \
	*(maxp) = __t | __r; } while (0)

static void __init decode_guest_configs(struct cpuinfo_mips *c)
{
	u32 m, d;

	m = probe_gc0_config(0, MIPS_CONF_M);
	if (m & MIPS_CONF_M)
		c->guest.conf |= 1 << 1;
	else
		return;

	probe_gc0_config_dyn(1, MIPS_CONF_M | MIPS_CONF1_PC | MIPS_CONF1_WR | MIPS_CONF1_FP, &m, &d);
	static_assert((MIPS_CONF_M | MIPS_CONF1_PC | MIPS_CONF1_WR | MIPS_CONF1_FP) == 0x80000019);
	const struct {
		u32 value;
		u64 *opts;
	} conf1[] = {{m, &c->guest.options}, {d, &c->guest.options_dyn}};
	for (const auto &e : conf1) {
		if (e.value & MIPS_CONF1_FP)
			*e.opts |= MIPS_CPU_FPU;
		if (e.value & MIPS_CONF1_WR)
			*e.opts |= MIPS_CPU_WATCH;
		if (e.value & MIPS_CONF1_PC)
			*e.opts |= MIPS_CPU_PERF;
	}
	if (!(m & MIPS_CONF_M))
		return;
	c->guest.conf |= 1 << 2;

	m = probe_gc0_config(2, MIPS_CONF_M);
	if (!(m & MIPS_CONF_M))
		return;
	c->guest.conf |= 1 << 3;

	probe_gc0_config_dyn(3, MIPS_CONF_M | MIPS_CONF3_MSA | MIPS_CONF3_ULRI | MIPS_CONF3_CTXTC,
			     &m, &d);
	static_assert((MIPS_CONF_M | MIPS_CONF3_MSA | MIPS_CONF3_ULRI | MIPS_CONF3_CTXTC) == 0x90002200);
	if (m & MIPS_CONF3_CTXTC)
		c->guest.options |= MIPS_CPU_CTXTC;
	if (m & MIPS_CONF3_PW)
		c->guest.options |= MIPS_CPU_HTW;
	if (m & MIPS_CONF3_ULRI)
		c->guest.options |= MIPS_CPU_ULRI;
	if (m & MIPS_CONF3_SC)
		c->guest.options |= MIPS_CPU_SEGMENTS;
	if (m & MIPS_CONF3_BI)
		c->guest.options |= MIPS_CPU_BADINSTR;
	if (m & MIPS_CONF3_BP)
		c->guest.options |= MIPS_CPU_BADINSTRP;
	if (m & MIPS_CONF3_MSA)
		c->guest.ases |= MIPS_ASE_MSA;
	if (d & MIPS_CONF3_CTXTC)
		c->guest.options_dyn |= MIPS_CPU_CTXTC;
	if (d & MIPS_CONF3_MSA)
		c->guest.ases_dyn |= MIPS_ASE_MSA;
	if (!(m & MIPS_CONF_M))
		return;
	c->guest.conf |= 1 << 4;

	m = probe_gc0_config(4, MIPS_CONF_M | MIPS_CONF4_KSCREXIST);
	c->guest.kscratch_mask = (m & MIPS_CONF4_KSCREXIST) >> MIPS_CONF4_KSCREXIST_SHIFT;
	if (!(m & MIPS_CONF_M))
		return;
	c->guest.conf |= 1 << 5;

	probe_gc0_config_dyn(5, MIPS_CONF_M | MIPS_CONF5_MVH | MIPS_CONF5_MRP, &m, &d);
	static_assert((MIPS_CONF_M | MIPS_CONF5_MVH | MIPS_CONF5_MRP) == 0x80000028);
	if (m & MIPS_CONF5_MRP)
		c->guest.options |= MIPS_CPU_MAAR;
	if (m & MIPS_CONF5_LLB)
		c->guest.options |= MIPS_CPU_RW_LLB;
	if (m & MIPS_CONF5_MVH)
		c->guest.options |= MIPS_CPU_MVH;
	if (d & MIPS_CONF5_MRP)
		c->guest.options_dyn |= MIPS_CPU_MAAR;
	if (m & MIPS_CONF_M)
		c->guest.conf |= 1 << 6;
}

static void __init cpu_probe_vz(struct cpuinfo_mips *c)
{
	unsigned int guestctl0 = read_c0_guestctl0();
	if (guestctl0 & MIPS_GCTL0_G0E)
		c->options |= MIPS_CPU_GUESTCTL0EXT;
	if (guestctl0 & MIPS_GCTL0_G1)
		c->options |= MIPS_CPU_GUESTCTL1;
	if (guestctl0 & MIPS_GCTL0_G2)
		c->options |= MIPS_CPU_GUESTCTL2;
	if (!(guestctl0 & MIPS_GCTL0_RAD)) {
		c->options |= MIPS_CPU_GUESTID;
		/* Direct root-to-guest writes need the guest ID cleared. */
		write_c0_guestctl1(0);
		write_c0_guestctl0(guestctl0 | MIPS_GCTL0_DRG);
		if (read_c0_guestctl0() & MIPS_GCTL0_DRG)
			c->options |= MIPS_CPU_DRG;
		write_c0_guestctl0(guestctl0);
	}

	if ((boot_cpu_data.options & MIPS_CPU_GUESTCTL1) && (boot_cpu_data.options & MIPS_CPU_GUESTID)) {
		write_c0_guestctl1(MIPS_GCTL1_ID);
		c->guestid_mask = read_c0_guestctl1() & MIPS_GCTL1_ID;
		write_c0_guestctl1(0);
	}

	write_c0_gtoffset(0xffffffffu);
	c->gtoffset_mask = read_c0_gtoffset();
	write_c0_gtoffset(0);

	decode_guest_configs(c);
}

/* ---- Probe ---- */

extern "C" void __init cpu_probe(void)
{
	unsigned int cpu = cpu_probe_cpu_number();
	struct cpuinfo_mips *c = &cpu_data[cpu];

	if (cpu == 0)
		__elf_platform = "mips";

	c->fpu_id = FPIR_IMP_NONE;
	c->cputype = CPU_UNKNOWN;
	c->writecombine = 0x400;
	c->fpu_csr31 = 0;
	c->fpu_msk31 = 0x7c0000;
	c->processor_id = read_c0_prid();

	switch (c->processor_id & PRID_COMP_MASK) {
	case PRID_COMP_LEGACY:
		cpu_probe_legacy(c, cpu);
		break;
	case PRID_COMP_MIPS:
		cpu_probe_mips(c, cpu);
		break;
	case PRID_COMP_BROADCOM:
		cpu_probe_broadcom(c, cpu);
		break;
	case PRID_COMP_ALCHEMY:
	case PRID_COMP_ALCHEMY2:
		cpu_probe_alchemy(c, cpu);
		break;
	case PRID_COMP_SIBYTE:
		cpu_probe_sibyte(c, cpu);
		break;
	case PRID_COMP_SANDCRAFT:
		cpu_probe_sandcraft(c, cpu);
		break;
	case PRID_COMP_NXP:
		cpu_probe_nxp(c, cpu);
		break;
	case PRID_COMP_CAVIUM:
		cpu_probe_cavium(c, cpu);
		break;
	case PRID_COMP_INGENIC_13:
	case PRID_COMP_INGENIC_D0:
	case PRID_COMP_INGENIC_D1:
	case PRID_COMP_INGENIC_E1:
		cpu_probe_ingenic(c, cpu);
		break;
	}

	if (!__cpu_name[cpu] || c->cputype == CPU_UNKNOWN) {
		printk(KERN_EMERG "Unidentified processor, PRId %08x\n", c->processor_id);
		cpu_cannot_run();
	}
	if (!cpu_type_supported(c->cputype)) {
		printk(KERN_EMERG "Unsupported processor %s, PRId %08x\n", __cpu_name[cpu],
		       c->processor_id);
		cpu_cannot_run();
	}

	/* Separate exception codes for read- and execute-inhibit faults. */
	if (boot_cpu_data.options & MIPS_CPU_RIXI) {
		write_c0_pagegrain(read_c0_pagegrain() | PG_IEC);
		if (read_c0_pagegrain() & PG_IEC)
			c->options |= MIPS_CPU_RIXIEX;
	}

	if (mips_fpu_disabled)
		c->options &= ~MIPS_CPU_FPU;
	if (mips_dsp_disabled)
		c->ases &= ~(MIPS_ASE_DSP | MIPS_ASE_DSP2P);
	if (mips_htw_disabled)
		cpu_htw_off(c);

	if (c->options & MIPS_CPU_FPU)
		cpu_set_fpu_opts(c);
	else
		cpu_set_nofpu_opts(c);

	if (isa_r2_or_later(c->isa_level)) {
		c->srsets = ((read_c0_srsctl() >> 26) & 0x0f) + 1;
		c->options |= MIPS_CPU_PCI;
		if (isa_is_r6(boot_cpu_data.isa_level))
			elf_hwcap |= HWCAP_MIPS_R6;
	} else {
		c->srsets = 1;
	}

	static constexpr struct {
		u32 ase;
		u32 hwcap;
	} ase_hwcaps[] = {
		{MIPS_ASE_MIPS16, HWCAP_MIPS_MIPS16},
		{MIPS_ASE_MDMX, HWCAP_MIPS_MDMX},
		{MIPS_ASE_MIPS3D, HWCAP_MIPS_MIPS3D},
		{MIPS_ASE_SMARTMIPS, HWCAP_MIPS_SMARTMIPS},
		{MIPS_ASE_DSP, HWCAP_MIPS_DSP},
		{MIPS_ASE_DSP2P, HWCAP_MIPS_DSP2},
		{MIPS_ASE_DSP3, HWCAP_MIPS_DSP3},
		{MIPS_ASE_MIPS16E2, HWCAP_MIPS_MIPS16E2},
		{MIPS_ASE_LOONGSON_MMI, HWCAP_LOONGSON_MMI},
		{MIPS_ASE_LOONGSON_EXT, HWCAP_LOONGSON_EXT},
		{MIPS_ASE_LOONGSON_EXT2, HWCAP_LOONGSON_EXT2},
	};
	for (const auto &m : ase_hwcaps)
		if (boot_cpu_data.ases & m.ase)
			elf_hwcap |= m.hwcap;

	if (c->ases & MIPS_ASE_VZ)
		cpu_probe_vz(c);

	if (c->isa_level & MIPS_CPU_ISA_64BIT) {
		/* The implemented virtual-address bits stick in EntryHi. This
		 * 32-bit kernel only reaches the low half of the register. */
		write_c0_entryhi(0xffffe000u);
		unsigned int entryhi = read_c0_entryhi();
		c->vmbits = 32 - __builtin_clz(entryhi | 1);
		write_c0_entryhi(0);
	} else {
		c->vmbits = 31;
	}

	reserve_exception_space(0, 0x1000);
}

extern "C" void cpu_report(void)
{
	unsigned int cpu = cpu_probe_cpu_number();
	struct cpuinfo_mips *c = &cpu_data[cpu];

	printk(KERN_INFO "CPU%d revision is: %08x (%s)\n", cpu, c->processor_id, __cpu_name[cpu]);
	if (c->options & MIPS_CPU_FPU)
		printk(KERN_INFO "FPU revision is: %08x\n", c->fpu_id);
}

extern "C" void __init check_bugs32(void)
{
	struct cpuinfo_mips *c = &current_cpu_data;

	/* Early 34K revisions need the return-prediction stack off. */
	if (c->cputype == CPU_34K && (c->processor_id & PRID_REV_MASK) < 0x23)
		write_c0_config7(read_c0_config7() | MIPS_CONF7_RPS);
}
