/*
 * The register context a signal handler finds on its stack (o32,
 * big-endian): every 64-bit field holds a 32-bit value in its low word.
 */
#pragma once

#include <uapi/vorix/signal.h>
#include <vorix/signal_types.h>
#include <vorix/types.h>

struct sigcontext {
	u32 sc_regmask;
	u32 sc_status;
	u64 sc_pc;
	u64 sc_regs[32];
	u64 sc_fpregs[32];
	u32 sc_acx;
	u32 sc_fpc_csr;
	u32 sc_fpc_eir;
	u32 sc_used_math;
	u32 sc_dsp;
	u64 sc_mdhi;
	u64 sc_mdlo;
	u32 sc_hi1;
	u32 sc_lo1;
	u32 sc_hi2;
	u32 sc_lo2;
	u32 sc_hi3;
	u32 sc_lo3;
};

static_assert(sizeof(struct sigcontext) == 592);
static_assert(__builtin_offsetof(struct sigcontext, sc_pc) == 8);
static_assert(__builtin_offsetof(struct sigcontext, sc_regs) == 16);
static_assert(__builtin_offsetof(struct sigcontext, sc_fpregs) == 272);
static_assert(__builtin_offsetof(struct sigcontext, sc_acx) == 528);
static_assert(__builtin_offsetof(struct sigcontext, sc_fpc_csr) == 532);
static_assert(__builtin_offsetof(struct sigcontext, sc_used_math) == 540);
static_assert(__builtin_offsetof(struct sigcontext, sc_dsp) == 544);
static_assert(__builtin_offsetof(struct sigcontext, sc_mdhi) == 552);
static_assert(__builtin_offsetof(struct sigcontext, sc_mdlo) == 560);
static_assert(__builtin_offsetof(struct sigcontext, sc_hi1) == 568);
static_assert(__builtin_offsetof(struct sigcontext, sc_lo3) == 588);

/* sc_used_math flags. */
#define USED_FP          (1u << 0) /* an FP context is present */
#define USED_FR1         (1u << 1) /* 64-bit FP registers */
#define USED_HYBRID_FPRS (1u << 2) /* hybrid FP registers */
#define USED_EXTCONTEXT  (1u << 3) /* extended context records follow the mask */

/* Extended context records: a magic and the record's size, then its data. */
struct extcontext {
	u32 magic;
	u32 size;
};
#define END_EXTCONTEXT_MAGIC 0x78454e44u /* "xEND" */
#define MSA_EXTCONTEXT_MAGIC 0x784d5341u /* "xMSA" */

struct ucontext {
	u32 uc_flags;
	struct ucontext *uc_link;
	stack_t uc_stack;
	struct sigcontext uc_mcontext;
	sigset_t uc_sigmask;
	unsigned long long uc_extcontext[0];
};

static_assert(__builtin_offsetof(struct ucontext, uc_stack) == 8);
static_assert(__builtin_offsetof(struct ucontext, uc_mcontext) == 24);
static_assert(__builtin_offsetof(struct ucontext, uc_sigmask) == 616);
static_assert(__builtin_offsetof(struct ucontext, uc_extcontext) == 632);
