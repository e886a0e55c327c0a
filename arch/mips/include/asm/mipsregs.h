/* Coprocessor 0 register numbers, Status and Cause bits, and accessors. */
#pragma once

#define CP0_INDEX    $0
#define CP0_RANDOM   $1
#define CP0_ENTRYLO0 $2
#define CP0_ENTRYLO1 $3
#define CP0_CONTEXT  $4
#define CP0_PAGEMASK $5
#define CP0_WIRED    $6
#define CP0_BADVADDR $8
#define CP0_COUNT    $9
#define CP0_ENTRYHI  $10
#define CP0_COMPARE  $11
#define CP0_STATUS   $12
#define CP0_CAUSE    $13
#define CP0_EPC      $14
#define CP0_PRID     $15
#define CP0_CONFIG   $16

#define ST0_IE   0x00000001
#define ST0_EXL  0x00000002
#define ST0_ERL  0x00000004
#define ST0_KSU  0x00000018
#define ST0_BEV  0x00400000
#define ST0_CU0  0x10000000
#define ST0_CU1  0x20000000
#define ST0_FR   0x04000000

/* Registers and bits of the exception entry, trap handlers and context switch. */
#define CP0_HWRENA   $7
#define CP0_ERROREPC $30
#define ST0_UM       0x00000010
#define ST0_DE       0x00010000
#define ST0_TS       0x00200000
#define ST0_MX       0x01000000
#define ST0_CU2      0x40000000
#define ST0_CU3      0x80000000
#define ST0_XX       0x80000000
#define ST0_IM       0x0000ff00
#define IE_SW0       0x00000100 /* mask bit of CPU interrupt line 0 */
#define ST0_CU       0xf0000000
#define CAUSEB_EXCCODE 2
#define CAUSEF_EXCCODE (0x1f << 2)
#define CAUSEB_IP      8
#define CAUSEF_IP      0x0000ff00
#define CAUSEF_IV      0x00800000
#define CAUSEF_WP      0x00400000
#define CAUSEB_CE      28
#define CAUSEF_CE      (3u << 28)
#define CAUSEF_BD      0x80000000
#define MIPS_CONF3_ISA_OE (1u << 16)
#define MIPS_CONF5_FRE (1u << 8)
#define MIPS_EBASE_WG  (1u << 11)

#ifndef __ASSEMBLER__
#include <vorix/compiler.h>
#include <vorix/types.h>

#define __read_c0(reg, sel) ({                                         \
	u32 __v;                                                       \
	__asm__ __volatile__("mfc0 %0, $" #reg ", " #sel : "=r"(__v)); \
	__v; })
#define __write_c0(reg, sel, val) \
	__asm__ __volatile__("mtc0 %z0, $" #reg ", " #sel "\n\tsll $0, $0, 3" :: "Jr"((u32)(val)) : "memory")

static inline u32 read_c0_status() { return __read_c0(12, 0); }
static inline void write_c0_status(u32 v) { __write_c0(12, 0, v); }
static inline u32 read_c0_cause() { return __read_c0(13, 0); }
static inline void write_c0_cause(u32 v) { __write_c0(13, 0, v); }

/* Read-modify-write of Status and Cause: the caller keeps interrupts off
 * (or otherwise owns the register) across the sequence. */
static inline u32 set_c0_status(u32 set)
{
	u32 res = read_c0_status();
	write_c0_status(res | set);
	return res;
}
static inline u32 clear_c0_status(u32 clr)
{
	u32 res = read_c0_status();
	write_c0_status(res & ~clr);
	return res;
}
static inline u32 set_c0_cause(u32 set)
{
	u32 res = read_c0_cause();
	write_c0_cause(res | set);
	return res;
}
static inline u32 clear_c0_cause(u32 clr)
{
	u32 res = read_c0_cause();
	write_c0_cause(res & ~clr);
	return res;
}
static inline u32 read_c0_epc() { return __read_c0(14, 0); }
static inline u32 read_c0_badvaddr() { return __read_c0(8, 0); }
static inline u32 read_c0_count() { return __read_c0(9, 0); }
static inline u32 read_c0_prid() { return __read_c0(15, 0); }
static inline u32 read_c0_config() { return __read_c0(16, 0); }
static inline u32 read_c0_context() { return __read_c0(4, 0); }
static inline void write_c0_context(u32 v) { __write_c0(4, 0, v); }

/* Configuration and identification registers read by the processor probe. */
static inline void write_c0_config(u32 v) { __write_c0(16, 0, v); }
static inline u32 read_c0_config1() { return __read_c0(16, 1); }
static inline u32 read_c0_config2() { return __read_c0(16, 2); }
static inline u32 read_c0_config3() { return __read_c0(16, 3); }
static inline u32 read_c0_config4() { return __read_c0(16, 4); }
static inline void write_c0_config4(u32 v) { __write_c0(16, 4, v); }
static inline u32 read_c0_config5() { return __read_c0(16, 5); }
static inline void write_c0_config5(u32 v) { __write_c0(16, 5, v); }
static inline u32 read_c0_config6() { return __read_c0(16, 6); }
static inline void write_c0_config6(u32 v) { __write_c0(16, 6, v); }
static inline u32 read_c0_config7() { return __read_c0(16, 7); }
static inline void write_c0_config7(u32 v) { __write_c0(16, 7, v); }
static inline u32 read_c0_ebase() { return __read_c0(15, 1); }
static inline void write_c0_ebase(u32 v) { __write_c0(15, 1, v); }
static inline u32 read_c0_pagegrain() { return __read_c0(5, 1); }
static inline void write_c0_pagegrain(u32 v) { __write_c0(5, 1, v); }
static inline u32 read_c0_pwctl() { return __read_c0(6, 6); }
static inline void write_c0_pwctl(u32 v) { __write_c0(6, 6, v); }
static inline u32 read_c0_srsctl() { return __read_c0(12, 2); }
static inline u32 read_c0_entryhi() { return __read_c0(10, 0); }
static inline void write_c0_entryhi(u32 v) { __write_c0(10, 0, v); }
static inline u32 read_c0_info() { return __read_c0(7, 0); }
static inline void write_c0_diag(u32 v) { __write_c0(22, 0, v); }
static inline u32 read_c0_guestctl0() { return __read_c0(12, 6); }
static inline void write_c0_guestctl0(u32 v) { __write_c0(12, 6, v); }
static inline u32 read_c0_guestctl1() { return __read_c0(10, 4); }
static inline void write_c0_guestctl1(u32 v) { __write_c0(10, 4, v); }
static inline u32 read_c0_gtoffset() { return __read_c0(12, 7); }
static inline void write_c0_gtoffset(u32 v) { __write_c0(12, 7, v); }

/* Floating-point control registers: implementation (FIR) and control/status
 * (FCSR). The kernel is built soft-float, so the assembler is told that these
 * instructions are wanted here; coprocessor 1 must be enabled in Status. */
#define CP1_REVISION 0
#define CP1_STATUS   31
#define read_32bit_cp1_register(reg) ({                                            \
	u32 __v;                                                                   \
	__asm__ __volatile__(".set push\n\t.set hardfloat\n\tcfc1 %0, $" __stringify(reg)     \
			     "\n\t.set pop" : "=r"(__v));                           \
	__v; })
#define write_32bit_cp1_register(reg, val)                                         \
	__asm__ __volatile__(".set push\n\t.set hardfloat\n\tctc1 %z0, $" __stringify(reg)    \
			     "\n\t.set pop" :: "Jr"((u32)(val)) : "memory")
/* Exception entry, trap handlers and fault reports. */
static inline void write_c0_config3(u32 v) { __write_c0(16, 3, v); }
static inline void write_c0_epc(u32 v) { __write_c0(14, 0, v); }
static inline u32 read_c0_hwrena() { return __read_c0(7, 0); }
static inline void write_c0_hwrena(u32 v) { __write_c0(7, 0, v); }
static inline u32 read_c0_intctl() { return __read_c0(12, 1); }
static inline void write_c0_intctl(u32 v) { __write_c0(12, 1, v); }
static inline u32 read_c0_srsmap() { return __read_c0(12, 3); }
static inline void write_c0_srsmap(u32 v) { __write_c0(12, 3, v); }
static inline u32 read_c0_userlocal() { return __read_c0(4, 2); }
static inline void write_c0_userlocal(u32 v) { __write_c0(4, 2, v); }
static inline u32 read_c0_errorepc() { return __read_c0(30, 0); }
static inline u32 read_c0_ecc() { return __read_c0(26, 0); }
static inline void write_c0_ecc(u32 v) { __write_c0(26, 0, v); }
static inline u32 read_c0_derraddr0() { return __read_c0(26, 1); }
static inline u32 read_c0_cacheerr() { return __read_c0(27, 0); }
static inline u32 read_c0_derraddr1() { return __read_c0(27, 1); }
static inline u32 read_c0_debug() { return __read_c0(23, 0); }
static inline u32 read_c0_depc() { return __read_c0(24, 0); }
static inline void write_c0_depc(u32 v) { __write_c0(24, 0, v); }
static inline u32 read_c0_diag1() { return __read_c0(22, 1); }
static inline void write_c0_ebase_wg(u32 v) { __write_c0(15, 1, v | MIPS_EBASE_WG); }

/* The live FPU control/status register; coprocessor 1 must be usable. */
static inline u32 read_fcr31() { return read_32bit_cp1_register(CP1_STATUS); }
static inline void write_fcr31(u32 v) { write_32bit_cp1_register(CP1_STATUS, v); }

/* TLB registers and instructions. Each TLB instruction is followed by the
 * hazard sequence a Release 1 core needs before its result is used. */
static inline u32 read_c0_index() { return __read_c0(0, 0); }
static inline void write_c0_index(u32 v) { __write_c0(0, 0, v); }
static inline u32 read_c0_entrylo0() { return __read_c0(2, 0); }
static inline void write_c0_entrylo0(u32 v) { __write_c0(2, 0, v); }
static inline u32 read_c0_entrylo1() { return __read_c0(3, 0); }
static inline void write_c0_entrylo1(u32 v) { __write_c0(3, 0, v); }
static inline u32 read_c0_pagemask() { return __read_c0(5, 0); }
static inline void write_c0_pagemask(u32 v) { __write_c0(5, 0, v); }
static inline u32 read_c0_wired() { return __read_c0(6, 0); }
static inline void write_c0_wired(u32 v) { __write_c0(6, 0, v); }
static inline u32 read_c0_pwbase() { return __read_c0(5, 5); }
static inline void write_c0_pwbase(u32 v) { __write_c0(5, 5, v); }
static inline u32 read_c0_pwfield() { return __read_c0(5, 6); }
static inline void write_c0_pwfield(u32 v) { __write_c0(5, 6, v); }
static inline u32 read_c0_pwsize() { return __read_c0(5, 7); }
static inline void write_c0_pwsize(u32 v) { __write_c0(5, 7, v); }
#define __tlb_hazard "sll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 3"
static inline void tlb_probe() { __asm__ __volatile__("tlbp\n\t" __tlb_hazard ::: "memory"); }
static inline void tlb_read() { __asm__ __volatile__("tlbr\n\t" __tlb_hazard ::: "memory"); }
static inline void tlb_write_indexed() { __asm__ __volatile__("tlbwi\n\t" __tlb_hazard ::: "memory"); }
static inline void tlb_write_random() { __asm__ __volatile__("tlbwr\n\t" __tlb_hazard ::: "memory"); }
static inline void tlbinvf() { __asm__ __volatile__(".word 0x42000004\n\t" __tlb_hazard ::: "memory"); }

/* The processor timer: Count runs at half the pipeline clock; Compare
 * raises the timer interrupt when Count reaches it, and a write of Compare
 * acknowledges it. */
static inline void write_c0_count(u32 v) { __write_c0(9, 0, v); }
static inline u32 read_c0_compare() { return __read_c0(11, 0); }
static inline void write_c0_compare(u32 v) { __write_c0(11, 0, v); }

#endif
