/*
 * Processor identification: the fields of PRId, the processor types, and the
 * ISA, option and ASE flags that the probe records in cpuinfo_mips.
 */
#pragma once

#include <vorix/types.h>

/* PRId: company options 31..24, company 23..16, implementation 15..8,
 * revision 7..0. */
#define PRID_OPT_MASK     0xff000000
#define PRID_COMP_MASK    0x00ff0000
#define PRID_IMP_MASK     0x0000ff00
#define PRID_REV_MASK     0x000000ff

#define PRID_COMP_LEGACY   0x000000
#define PRID_COMP_MIPS     0x010000
#define PRID_COMP_BROADCOM 0x020000
#define PRID_COMP_ALCHEMY  0x030000
#define PRID_COMP_SIBYTE   0x040000
#define PRID_COMP_SANDCRAFT 0x050000
#define PRID_COMP_NXP      0x060000
#define PRID_COMP_ALCHEMY2 0x0c0000
#define PRID_COMP_CAVIUM   0x0d0000
#define PRID_COMP_INGENIC_13 0x130000
#define PRID_COMP_INGENIC_D0 0xd00000
#define PRID_COMP_INGENIC_D1 0xd10000
#define PRID_COMP_INGENIC_E1 0xe10000

/* Processor types; the numbers are fixed because tables and switches key on them. */
enum cpu_type_enum : u32 {
	CPU_UNKNOWN = 0,
	CPU_R2000, CPU_R3000, CPU_R3000A, CPU_R3041, CPU_R3051, CPU_R3052, CPU_R3081, CPU_R3081E,
	CPU_R4000PC, CPU_R4000SC, CPU_R4000MC, CPU_R4200, CPU_R4300, CPU_R4310,
	CPU_R4400PC, CPU_R4400SC, CPU_R4400MC, CPU_R4600, CPU_R4640, CPU_R4650, CPU_R4700,
	CPU_R5000, CPU_R5500, CPU_NEVADA, CPU_R10000, CPU_R12000, CPU_R14000, CPU_R16000,
	CPU_RM7000, CPU_SR71000, CPU_TX49XX,
	CPU_4KC, CPU_4KEC, CPU_4KSC, CPU_24K, CPU_34K, CPU_1004K, CPU_74K, CPU_ALCHEMY,
	CPU_PR4450, CPU_BMIPS32, CPU_BMIPS3300, CPU_BMIPS4350, CPU_BMIPS4380, CPU_BMIPS5000,
	CPU_XBURST, CPU_LOONGSON32, CPU_M14KC, CPU_M14KEC, CPU_INTERAPTIV, CPU_P5600,
	CPU_PROAPTIV, CPU_1074K, CPU_M5150, CPU_I6400, CPU_P6600, CPU_M6250,
	CPU_5KC, CPU_5KE, CPU_20KC, CPU_25KF, CPU_SB1, CPU_SB1A,
	CPU_LOONGSON2EF, CPU_LOONGSON64,
	CPU_CAVIUM_OCTEON, CPU_CAVIUM_OCTEON_PLUS, CPU_CAVIUM_OCTEON2, CPU_CAVIUM_OCTEON3,
	CPU_I6500, CPU_QEMU_GENERIC,
	CPU_LAST,
};
static_assert(CPU_NEVADA == 24 && CPU_RM7000 == 29 && CPU_4KC == 32 && CPU_24K == 35);
static_assert(CPU_XBURST == 46 && CPU_M14KC == 48 && CPU_SB1A == 63 && CPU_LOONGSON64 == 65);
static_assert(CPU_I6500 == 70 && CPU_QEMU_GENERIC == 71 && CPU_LAST == 72);

/* isa_level */
#define MIPS_CPU_ISA_II    0x00000001
#define MIPS_CPU_ISA_III   0x00000002
#define MIPS_CPU_ISA_IV    0x00000004
#define MIPS_CPU_ISA_V     0x00000008
#define MIPS_CPU_ISA_M32R1 0x00000010
#define MIPS_CPU_ISA_M32R2 0x00000020
#define MIPS_CPU_ISA_M64R1 0x00000040
#define MIPS_CPU_ISA_M64R2 0x00000080
#define MIPS_CPU_ISA_M32R5 0x00000100
#define MIPS_CPU_ISA_M64R5 0x00000200
#define MIPS_CPU_ISA_M32R6 0x00000400
#define MIPS_CPU_ISA_M64R6 0x00000800

#define MIPS_CPU_ISA_32BIT (MIPS_CPU_ISA_II | MIPS_CPU_ISA_M32R1 | MIPS_CPU_ISA_M32R2 | \
			    MIPS_CPU_ISA_M32R5 | MIPS_CPU_ISA_M32R6)
#define MIPS_CPU_ISA_64BIT (MIPS_CPU_ISA_III | MIPS_CPU_ISA_IV | MIPS_CPU_ISA_V |          \
			    MIPS_CPU_ISA_M64R1 | MIPS_CPU_ISA_M64R2 | MIPS_CPU_ISA_M64R5 | \
			    MIPS_CPU_ISA_M64R6)
static_assert(MIPS_CPU_ISA_64BIT == 0xace);

/* options: feature bits, 64 of them. */
#define MIPS_CPU_TLB          (1ull << 0)
#define MIPS_CPU_4KEX         (1ull << 1)
#define MIPS_CPU_3K_CACHE     (1ull << 2)
#define MIPS_CPU_4K_CACHE     (1ull << 3)
#define MIPS_CPU_FPU          (1ull << 5)
#define MIPS_CPU_32FPR        (1ull << 6)
#define MIPS_CPU_COUNTER      (1ull << 7)
#define MIPS_CPU_WATCH        (1ull << 8)
#define MIPS_CPU_DIVEC        (1ull << 9)
#define MIPS_CPU_VCE          (1ull << 10)
#define MIPS_CPU_CACHE_CDEX_P (1ull << 11)
#define MIPS_CPU_CACHE_CDEX_S (1ull << 12)
#define MIPS_CPU_MCHECK       (1ull << 13)
#define MIPS_CPU_EJTAG        (1ull << 14)
#define MIPS_CPU_NOFPUEX      (1ull << 15)
#define MIPS_CPU_LLSC         (1ull << 16)
#define MIPS_CPU_INCLUSIVE_CACHES (1ull << 17)
#define MIPS_CPU_PREFETCH     (1ull << 18)
#define MIPS_CPU_VINT         (1ull << 19)
#define MIPS_CPU_VEIC         (1ull << 20)
#define MIPS_CPU_ULRI         (1ull << 21)
#define MIPS_CPU_PCI          (1ull << 22)
#define MIPS_CPU_RIXI         (1ull << 23)
#define MIPS_CPU_MICROMIPS    (1ull << 24)
#define MIPS_CPU_TLBINV       (1ull << 25)
#define MIPS_CPU_SEGMENTS     (1ull << 26)
#define MIPS_CPU_EVA          (1ull << 27)
#define MIPS_CPU_HTW          (1ull << 28)
#define MIPS_CPU_RIXIEX       (1ull << 29)
#define MIPS_CPU_MAAR         (1ull << 30)
#define MIPS_CPU_FRE          (1ull << 31)
#define MIPS_CPU_RW_LLB       (1ull << 32)
#define MIPS_CPU_LPA          (1ull << 33)
#define MIPS_CPU_CDMM         (1ull << 34)
#define MIPS_CPU_SP           (1ull << 36)
#define MIPS_CPU_FTLB         (1ull << 37)
#define MIPS_CPU_NAN_LEGACY   (1ull << 38)
#define MIPS_CPU_NAN_2008     (1ull << 39)
#define MIPS_CPU_VP           (1ull << 40)
#define MIPS_CPU_LDPTE        (1ull << 41)
#define MIPS_CPU_MVH          (1ull << 42)
#define MIPS_CPU_EBASE_WG     (1ull << 43)
#define MIPS_CPU_BADINSTR     (1ull << 44)
#define MIPS_CPU_BADINSTRP    (1ull << 45)
#define MIPS_CPU_CTXTC        (1ull << 46)
#define MIPS_CPU_PERF         (1ull << 47)
#define MIPS_CPU_GUESTCTL0EXT (1ull << 48)
#define MIPS_CPU_GUESTCTL1    (1ull << 49)
#define MIPS_CPU_GUESTCTL2    (1ull << 50)
#define MIPS_CPU_GUESTID      (1ull << 51)
#define MIPS_CPU_DRG          (1ull << 52)
#define MIPS_CPU_UFR          (1ull << 53)
#define MIPS_CPU_SHARED_FTLB_RAM     (1ull << 54)
#define MIPS_CPU_SHARED_FTLB_ENTRIES (1ull << 55)
#define MIPS_CPU_MT_PER_TC_PERF_COUNTERS (1ull << 56)
#define MIPS_CPU_MMID         (1ull << 57)
#define MIPS_CPU_MM_SYSAD     (1ull << 58)
#define MIPS_CPU_MM_FULL      (1ull << 59)
#define MIPS_CPU_MAC_2008_ONLY (1ull << 60)
#define MIPS_CPU_FTLBPAREX    (1ull << 61)
#define MIPS_CPU_GSEXCEX      (1ull << 62)

/* The options every configuration-decoded processor starts from. */
#define MIPS_CPU_DEFAULT_OPTIONS (MIPS_CPU_4KEX | MIPS_CPU_4K_CACHE | MIPS_CPU_COUNTER | \
				  MIPS_CPU_DIVEC | MIPS_CPU_MCHECK | MIPS_CPU_LLSC)
static_assert(MIPS_CPU_DEFAULT_OPTIONS == 0x1228a);

/* ases */
#define MIPS_ASE_MIPS16    0x00000001
#define MIPS_ASE_MDMX      0x00000002
#define MIPS_ASE_MIPS3D    0x00000004
#define MIPS_ASE_SMARTMIPS 0x00000008
#define MIPS_ASE_DSP       0x00000010
#define MIPS_ASE_MIPSMT    0x00000020
#define MIPS_ASE_DSP2P     0x00000040
#define MIPS_ASE_VZ        0x00000080
#define MIPS_ASE_MSA       0x00000100
#define MIPS_ASE_DSP3      0x00000200
#define MIPS_ASE_MIPS16E2  0x00000400
#define MIPS_ASE_LOONGSON_MMI  0x00000800
#define MIPS_ASE_LOONGSON_CAM  0x00001000
#define MIPS_ASE_LOONGSON_EXT  0x00002000
#define MIPS_ASE_LOONGSON_EXT2 0x00004000

/* AT_HWCAP bits handed to user space. */
#define HWCAP_MIPS_R6           (1 << 0)
#define HWCAP_MIPS_CRC32        (1 << 2)
#define HWCAP_MIPS_MIPS16       (1 << 3)
#define HWCAP_MIPS_MDMX         (1 << 4)
#define HWCAP_MIPS_MIPS3D       (1 << 5)
#define HWCAP_MIPS_SMARTMIPS    (1 << 6)
#define HWCAP_MIPS_DSP          (1 << 7)
#define HWCAP_MIPS_DSP2         (1 << 8)
#define HWCAP_MIPS_DSP3         (1 << 9)
#define HWCAP_MIPS_MIPS16E2     (1 << 10)
#define HWCAP_LOONGSON_MMI      (1 << 11)
#define HWCAP_LOONGSON_EXT      (1 << 12)
#define HWCAP_LOONGSON_EXT2     (1 << 13)
