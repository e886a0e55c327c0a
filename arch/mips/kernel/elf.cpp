/*
 * The processor's checks of ELF programs: the FP ABI a program states, the
 * NaN encoding it needs against the ones the system runs, the initial FP
 * control word of the new image and the read-implies-exec rule.
 */
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/elf.h>
#include <asm/fpu.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/sched.h>

/* FCSR bits a 2008-NaN program runs with. */
#define FPU_CSR_NAN2008 (1u << 18)
#define FPU_CSR_ABS2008 (1u << 19)

extern "C" {

int arch_elf_pt_proc(const struct elf32_hdr *ehdr, const struct elf32_phdr *phdr, struct file *elf, bool is_interp,
		     struct arch_elf_state *state)
{
	struct mips_elf_abiflags_v0 abiflags;
	loff_t pos;
	ssize_t ret;

	if (ehdr->e_flags & EF_MIPS_FP64) {
		if (is_interp)
			state->interp_fp_abi = MIPS_ABI_FP_64;
		else
			state->fp_abi = MIPS_ABI_FP_64;
	}

	if (phdr->p_type != PT_MIPS_ABIFLAGS)
		return 0;
	if (phdr->p_filesz < sizeof(abiflags))
		return -EINVAL;

	pos = phdr->p_offset;
	ret = kernel_read(elf, &abiflags, sizeof(abiflags), &pos);
	if (ret < 0)
		return static_cast<int>(ret);
	if (ret != sizeof(abiflags))
		return -EIO;

	if (is_interp)
		state->interp_fp_abi = abiflags.fp_abi;
	else
		state->fp_abi = abiflags.fp_abi;
	return 0;
}

/*
 * Every FP ABI runs in the default register mode; only the NaN encoding
 * decides, by the "ieee754=" policy, and program and interpreter must
 * agree on it.
 */
int arch_check_elf(const struct elf32_hdr *ehdr, bool has_interpreter, const struct elf32_hdr *interp_ehdr,
		   struct arch_elf_state *state)
{
	if (ehdr->e_flags & EF_MIPS_NAN2008) {
		if (!mips_use_nan_2008)
			return -ENOEXEC;
		state->nan_2008 = 1;
	} else {
		if (!mips_use_nan_legacy)
			return -ENOEXEC;
		state->nan_2008 = 0;
	}
	if (has_interpreter && ((interp_ehdr->e_flags ^ ehdr->e_flags) & EF_MIPS_NAN2008))
		return -ELIBBAD;
	return 0;
}

/* o32 programs keep 32-bit FP registers whatever they state. */
void mips_set_personality_fp(struct arch_elf_state *) {}

void mips_set_personality_nan(struct arch_elf_state *state)
{
	struct cpuinfo_mips *c = &boot_cpu_data;
	struct task_struct *t = current;

	/* The old image's FP registers go without being saved. */
	lose_fpu(0);
	t->thread.fpu.fcr31 = c->fpu_csr31;
	switch (state->nan_2008) {
	case 0:
		break;
	case 1:
		if (!(c->fpu_msk31 & FPU_CSR_NAN2008))
			t->thread.fpu.fcr31 |= FPU_CSR_NAN2008;
		if (!(c->fpu_msk31 & FPU_CSR_ABS2008))
			t->thread.fpu.fcr31 |= FPU_CSR_ABS2008;
		break;
	default:
		BUG();
	}
}

/* Without RI/XI nothing stops execution of readable pages: a program that
 * says nothing about its stack gets READ_IMPLIES_EXEC. */
bool mips_elf_read_implies_exec(const struct elf32_hdr *, int exstack)
{
	return exstack == 0 && !cpu_has_rixi;
}

} // extern "C"
