/*
 * The processor's side of ELF: the state the loader carries between the
 * floating-point and NaN checks, and the ABI-flags record.
 */
#pragma once

#include <asm/cpu-info.h>
#include <uapi/vorix/elf.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

struct file;
struct vorix_binprm;

/* What the auxiliary vector publishes. */
#define ELF_PLATFORM      __elf_platform
#define ELF_BASE_PLATFORM __elf_base_platform
#define ELF_HWCAP         elf_hwcap
#define ELF_EXEC_PAGESIZE 4096
#define CLOCKS_PER_SEC    100

/* FP ABI codes; FP_ABI_64 marks 64-bit FP registers. */
#define MIPS_ABI_FP_ANY 0
#define MIPS_ABI_FP_64  6
#define MIPS_ABI_FP_UNKNOWN (-1)

struct arch_elf_state {
	int nan_2008;      /* 0 legacy NaN, 1 IEEE 754-2008, -1 not decided */
	int fp_abi;        /* the program's FP ABI */
	int interp_fp_abi; /* its interpreter's */
	int overall_fp_mode;
};

#define INIT_ARCH_ELF_STATE                                                        \
	{                                                                          \
		.nan_2008 = -1, .fp_abi = MIPS_ABI_FP_UNKNOWN,                     \
		.interp_fp_abi = MIPS_ABI_FP_UNKNOWN, .overall_fp_mode = -1,        \
	}

/* The 24-byte record of a PT_MIPS_ABIFLAGS header. */
struct mips_elf_abiflags_v0 {
	u16 version;
	u8 isa_level;
	u8 isa_rev;
	u8 gpr_size;
	u8 cpr1_size;
	u8 cpr2_size;
	u8 fp_abi;
	u32 isa_ext;
	u32 ases;
	u32 flags1;
	u32 flags2;
};
static_assert(sizeof(mips_elf_abiflags_v0) == 24);
static_assert(__builtin_offsetof(mips_elf_abiflags_v0, fp_abi) == 7);

/* A header must have e_flags & this clear: no n32, no 64-bit FP, o32 or
 * no ABI named. */
#define MIPS_ELF_BAD_FLAGS 0xE220

/* The o32 rules every program and interpreter header must pass. */
static inline bool elf_check_arch(const struct elf32_hdr *hdr)
{
	return hdr->e_machine == EM_MIPS && hdr->e_ident[EI_CLASS] == ELFCLASS32 &&
	       (hdr->e_flags & MIPS_ELF_BAD_FLAGS) == 0;
}

EXTERN_C {
int arch_elf_pt_proc(const struct elf32_hdr *ehdr, const struct elf32_phdr *phdr, struct file *elf, bool is_interp,
		     struct arch_elf_state *state);
int arch_check_elf(const struct elf32_hdr *ehdr, bool has_interpreter, const struct elf32_hdr *interp_ehdr,
		   struct arch_elf_state *state);
void mips_set_personality_fp(struct arch_elf_state *state);
void mips_set_personality_nan(struct arch_elf_state *state);
bool mips_elf_read_implies_exec(const struct elf32_hdr *ehdr, int exstack);
/* Maps the vDSO into the new image; 0 or a negative error. */
int arch_setup_additional_pages(struct vorix_binprm *bprm, int uses_interp);
}
