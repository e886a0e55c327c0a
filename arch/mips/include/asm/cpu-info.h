/*
 * The probed description of each processor. Every processor-dependent
 * decision reads it: feature options from the boot processor's record, TLB
 * size, caches, watch registers and numbers from the record of the processor
 * concerned.
 */
#pragma once

#include <asm/cpu.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

#ifndef NR_CPUS
#define NR_CPUS 2
#endif

/* cache_desc.flags */
#define MIPS_CACHE_NOT_PRESENT 0x00000001
#define MIPS_CACHE_VTAG        0x00000002 /* virtually tagged */
#define MIPS_CACHE_ALIASES     0x00000004 /* may alias */
#define MIPS_CACHE_IC_F_DC     0x00000008 /* instruction fills come from the data cache */
#define MIPS_CACHE_PINDEX      0x00000020 /* physically indexed */

struct cache_desc {
	u32 waysize; /* bytes per way */
	u16 sets;
	u8 ways;
	u8 linesz;   /* bytes */
	u8 waybit;   /* log2 of waysize */
	u8 flags;
};

/* What the virtualisation probe learns about the guest context. */
struct guest_info {
	u32 ases;
	u32 ases_dyn;
	u64 options;
	u64 options_dyn;
	int tlbsize;
	u8 conf;
	u8 kscratch_mask;
};

struct cpuinfo_mips {
	u64 asid_cache;
	u32 ases;
	u64 options;
	unsigned int udelay_val;
	unsigned int processor_id;
	unsigned int fpu_id;
	unsigned int fpu_csr31;
	unsigned int fpu_msk31;
	unsigned int msa_id;
	unsigned int cputype;
	int isa_level;
	int tlbsize;
	int tlbsizevtlb;
	int tlbsizeftlbsets;
	int tlbsizeftlbways;
	struct cache_desc icache;
	struct cache_desc dcache;
	struct cache_desc vcache;
	struct cache_desc scache;
	struct cache_desc tcache;
	int srsets;
	int package;
	unsigned int globalnumber; /* VP 7..0, core 15..8, cluster 19..16 */
	int vmbits;
	void *data;
	unsigned int watch_reg_count;
	unsigned int watch_reg_use_cnt;
#define NUM_WATCH_REGS 4
	u16 watch_reg_masks[NUM_WATCH_REGS];
	unsigned int kscratch_mask;
	unsigned int writecombine;
	unsigned int htw_seq;
	struct guest_info guest;
	unsigned int gtoffset_mask;
	unsigned int guestid_mask;
	unsigned int guestid_cache;
};

EXTERN_C struct cpuinfo_mips cpu_data[NR_CPUS];
EXTERN_C const char *__cpu_name[NR_CPUS];

/* The processor number, from the high bits of Context where the entry code
 * keeps it. */
static inline unsigned int cpu_probe_cpu_number(void)
{
	unsigned int ctx;
	__asm__ __volatile__("mfc0 %0, $4" : "=r"(ctx));
	return (ctx >> 25) % NR_CPUS;
}

#define current_cpu_data cpu_data[cpu_probe_cpu_number()]
#define boot_cpu_data    cpu_data[0]
#define current_cpu_type() (current_cpu_data.cputype)
#define cpu_name_string()  __cpu_name[cpu_probe_cpu_number()]

#define MIPS_GLOBALNUMBER_VP_SHF      0
#define MIPS_GLOBALNUMBER_VP          (0xffu << MIPS_GLOBALNUMBER_VP_SHF)
#define MIPS_GLOBALNUMBER_CORE_SHF    8
#define MIPS_GLOBALNUMBER_CORE        (0xffu << MIPS_GLOBALNUMBER_CORE_SHF)
#define MIPS_GLOBALNUMBER_CLUSTER_SHF 16
#define MIPS_GLOBALNUMBER_CLUSTER     (0xfu << MIPS_GLOBALNUMBER_CLUSTER_SHF)

static inline unsigned int cpu_cluster(const struct cpuinfo_mips *c)
{
	return (c->globalnumber & MIPS_GLOBALNUMBER_CLUSTER) >> MIPS_GLOBALNUMBER_CLUSTER_SHF;
}
static inline unsigned int cpu_core(const struct cpuinfo_mips *c)
{
	return (c->globalnumber & MIPS_GLOBALNUMBER_CORE) >> MIPS_GLOBALNUMBER_CORE_SHF;
}
static inline unsigned int cpu_vpe_id(const struct cpuinfo_mips *c)
{
	return (c->globalnumber & MIPS_GLOBALNUMBER_VP) >> MIPS_GLOBALNUMBER_VP_SHF;
}

EXTERN_C void cpu_set_cluster(struct cpuinfo_mips *cpuinfo, unsigned int cluster);
EXTERN_C void cpu_set_core(struct cpuinfo_mips *cpuinfo, unsigned int core);
EXTERN_C void cpu_set_vpe_id(struct cpuinfo_mips *cpuinfo, unsigned int vpe);

/* The NaN-encoding policy chosen with "ieee754=". */
enum {
	IEEE754_STRICT = 0,
	IEEE754_LEGACY = 1,
	IEEE754_2008 = 2,
	IEEE754_RELAXED = 3,
};

EXTERN_C unsigned int elf_hwcap;
EXTERN_C const char *__elf_platform;
EXTERN_C const char *__elf_base_platform;
EXTERN_C int mips_fpu_disabled;
EXTERN_C int mips_dsp_disabled;
EXTERN_C int mips_htw_disabled;
EXTERN_C int mips_ftlb_disabled;
EXTERN_C int mips_has_ftlb_configured;
EXTERN_C int ieee754;
EXTERN_C u8 mips_use_nan_legacy;
EXTERN_C u8 mips_use_nan_2008;
EXTERN_C unsigned int mips_nofpu_msk31;

EXTERN_C void cpu_probe(void);
EXTERN_C void cpu_report(void);
EXTERN_C void check_bugs32(void);
EXTERN_C int __cpu_has_fpu(void);
EXTERN_C void cpu_set_fpu_opts(struct cpuinfo_mips *c);
EXTERN_C void cpu_set_nofpu_opts(struct cpuinfo_mips *c);
EXTERN_C void cpu_set_nan_2008(void);

/* Boot-option handlers: "nofpu", "nodsp", "nohtw", "noftlb" and "ieee754=". */
EXTERN_C int fpu_disable(char *s);
EXTERN_C int dsp_disable(char *s);
EXTERN_C int htw_disable(char *s);
EXTERN_C int ftlb_disable(char *s);
EXTERN_C int ieee754_setup(char *s);
