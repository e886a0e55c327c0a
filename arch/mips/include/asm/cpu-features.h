/*
 * Feature tests over the probed record. Options and ASEs are system-wide
 * decisions and come from the boot processor; per-processor geometry comes
 * from the record of the processor asking.
 */
#pragma once

#include <asm/cpu-info.h>

#define __opt(opt)  ((boot_cpu_data.options & (opt)) != 0)
#define __ase(ase)  ((boot_cpu_data.ases & (ase)) != 0)
#define __isa(isa)  ((boot_cpu_data.isa_level & (isa)) != 0)
#define __isa_ge_and_opt(isa, opt) (__isa(isa) || __opt(opt))

#define cpu_has_tlb          __opt(MIPS_CPU_TLB)
#define cpu_has_ftlb         __opt(MIPS_CPU_FTLB)
#define cpu_has_tlbinv       __opt(MIPS_CPU_TLBINV)
#define cpu_has_segments     __opt(MIPS_CPU_SEGMENTS)
#define cpu_has_eva          __opt(MIPS_CPU_EVA)
#define cpu_has_htw          __opt(MIPS_CPU_HTW)
#define cpu_has_ldpte        __opt(MIPS_CPU_LDPTE)
#define cpu_has_rixiex       __opt(MIPS_CPU_RIXIEX)
#define cpu_has_maar         __opt(MIPS_CPU_MAAR)
#define cpu_has_rw_llb       __opt(MIPS_CPU_RW_LLB)
#define cpu_has_4kex         __opt(MIPS_CPU_4KEX)
#define cpu_has_3k_cache     __opt(MIPS_CPU_3K_CACHE)
#define cpu_has_4k_cache     __opt(MIPS_CPU_4K_CACHE)
#define cpu_has_fpu          ((current_cpu_data.options & MIPS_CPU_FPU) != 0)
#define raw_cpu_has_fpu      cpu_has_fpu
#define cpu_has_32fpr        __opt(MIPS_CPU_32FPR)
#define cpu_has_counter      __opt(MIPS_CPU_COUNTER)
#define cpu_has_watch        __opt(MIPS_CPU_WATCH)
#define cpu_has_divec        __opt(MIPS_CPU_DIVEC)
#define cpu_has_vce          __opt(MIPS_CPU_VCE)
#define cpu_has_cache_cdex_p __opt(MIPS_CPU_CACHE_CDEX_P)
#define cpu_has_cache_cdex_s __opt(MIPS_CPU_CACHE_CDEX_S)
#define cpu_has_prefetch     __opt(MIPS_CPU_PREFETCH)
#define cpu_has_mcheck       __opt(MIPS_CPU_MCHECK)
#define cpu_has_ejtag        __opt(MIPS_CPU_EJTAG)
#define cpu_has_llsc         __opt(MIPS_CPU_LLSC)
#define cpu_has_vint         __opt(MIPS_CPU_VINT)
#define cpu_has_veic         __opt(MIPS_CPU_VEIC)
#define cpu_has_userlocal    __opt(MIPS_CPU_ULRI)
#define cpu_has_rixi         __opt(MIPS_CPU_RIXI)
#define cpu_has_mmips        __opt(MIPS_CPU_MICROMIPS)
#define cpu_has_lpa          __opt(MIPS_CPU_LPA)
#define cpu_has_mvh          __opt(MIPS_CPU_MVH)
#define cpu_has_xpa          (cpu_has_lpa && cpu_has_mvh)
#define cpu_has_cdmm         __opt(MIPS_CPU_CDMM)
#define cpu_has_small_pages  __opt(MIPS_CPU_SP)
#define cpu_has_nan_legacy   __opt(MIPS_CPU_NAN_LEGACY)
#define cpu_has_nan_2008     __opt(MIPS_CPU_NAN_2008)
#define cpu_has_mac2008_only __opt(MIPS_CPU_MAC_2008_ONLY)
#define cpu_has_vp           __opt(MIPS_CPU_VP)
#define cpu_has_ebase_wg     __opt(MIPS_CPU_EBASE_WG)
#define cpu_has_badinstr     __opt(MIPS_CPU_BADINSTR)
#define cpu_has_badinstrp    __opt(MIPS_CPU_BADINSTRP)
#define cpu_has_contextconfig __opt(MIPS_CPU_CTXTC)
#define cpu_has_perf         __opt(MIPS_CPU_PERF)
#define cpu_has_ufr          __opt(MIPS_CPU_UFR)
#define cpu_has_fre          __opt(MIPS_CPU_FRE)
#define cpu_has_mmid         __opt(MIPS_CPU_MMID)
#define cpu_has_mm_sysad     __opt(MIPS_CPU_MM_SYSAD)
#define cpu_has_mm_full      __opt(MIPS_CPU_MM_FULL)
#define cpu_has_perf_cntr_intr_bit __opt(MIPS_CPU_PCI)
#define cpu_has_shared_ftlb_ram     __opt(MIPS_CPU_SHARED_FTLB_RAM)
#define cpu_has_shared_ftlb_entries __opt(MIPS_CPU_SHARED_FTLB_ENTRIES)
#define cpu_has_mipsmt_pertccounters __opt(MIPS_CPU_MT_PER_TC_PERF_COUNTERS)
#define cpu_has_ftlbparex    __opt(MIPS_CPU_FTLBPAREX)
#define cpu_has_guestctl0ext __opt(MIPS_CPU_GUESTCTL0EXT)
#define cpu_has_guestctl1    __opt(MIPS_CPU_GUESTCTL1)
#define cpu_has_guestctl2    __opt(MIPS_CPU_GUESTCTL2)
#define cpu_has_guestid      __opt(MIPS_CPU_GUESTID)
#define cpu_has_drg          __opt(MIPS_CPU_DRG)

#define cpu_has_mips16       __ase(MIPS_ASE_MIPS16)
#define cpu_has_mips16e2     __ase(MIPS_ASE_MIPS16E2)
#define cpu_has_mdmx         __ase(MIPS_ASE_MDMX)
#define cpu_has_mips3d       __ase(MIPS_ASE_MIPS3D)
#define cpu_has_smartmips    __ase(MIPS_ASE_SMARTMIPS)
#define cpu_has_dsp          __ase(MIPS_ASE_DSP)
#define cpu_has_dsp2         __ase(MIPS_ASE_DSP2P)
#define cpu_has_dsp3         __ase(MIPS_ASE_DSP3)
#define cpu_has_mipsmt       __ase(MIPS_ASE_MIPSMT)
#define cpu_has_vz           __ase(MIPS_ASE_VZ)
#define cpu_has_msa          __ase(MIPS_ASE_MSA)

#define cpu_has_mips_2       __isa(MIPS_CPU_ISA_II)
#define cpu_has_mips_3       __isa(MIPS_CPU_ISA_III)
#define cpu_has_mips_4       __isa(MIPS_CPU_ISA_IV)
#define cpu_has_mips_5       __isa(MIPS_CPU_ISA_V)
#define cpu_has_mips32r1     __isa(MIPS_CPU_ISA_M32R1)
#define cpu_has_mips32r2     __isa(MIPS_CPU_ISA_M32R2)
#define cpu_has_mips32r5     __isa(MIPS_CPU_ISA_M32R5)
#define cpu_has_mips32r6     __isa(MIPS_CPU_ISA_M32R6)
#define cpu_has_mips64r1     __isa(MIPS_CPU_ISA_M64R1)
#define cpu_has_mips64r2     __isa(MIPS_CPU_ISA_M64R2)
#define cpu_has_mips64r6     __isa(MIPS_CPU_ISA_M64R6)

#define cpu_has_mips32 __isa(MIPS_CPU_ISA_M32R1 | MIPS_CPU_ISA_M32R2 | MIPS_CPU_ISA_M32R5 | \
			     MIPS_CPU_ISA_M32R6)
#define cpu_has_mips64 __isa(MIPS_CPU_ISA_M64R1 | MIPS_CPU_ISA_M64R2 | MIPS_CPU_ISA_M64R6)
/* Any MIPS32 or MIPS64 release. */
#define cpu_has_mips_r  __isa(0xff0)
#define cpu_has_mips_r6 __isa(MIPS_CPU_ISA_M32R6 | MIPS_CPU_ISA_M64R6)
/* Release 2 or later. */
#define cpu_has_mips_r2_r6 ((__isa(MIPS_CPU_ISA_64BIT) && __isa(MIPS_CPU_ISA_M64R2 | MIPS_CPU_ISA_M64R5)) || \
			    __isa(MIPS_CPU_ISA_M32R2 | MIPS_CPU_ISA_M32R6) || __isa(MIPS_CPU_ISA_M32R5))
#define cpu_has_64bits      __isa(MIPS_CPU_ISA_64BIT)
/* What the FPU code treats as Release 2 or later. */
#define cpu_has_mips_r2_r6_fpu __isa(0xfa0)

/* The ASID width of this system is fixed. */
#define cpu_has_mmid_or_10bit_asids 0
