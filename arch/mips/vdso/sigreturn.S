/*
 * The trampolines signal handlers return through: the frame builder
 * points ra at one of them. They sit at fixed places at the end of the
 * text, where the linker script puts this section.
 */
	.section .text.sigreturn, "ax"
	.set	push
	.set	noreorder

	.globl	__vdso_rt_sigreturn
	.type	__vdso_rt_sigreturn, @function
__vdso_rt_sigreturn:
	li	$2, 4193	/* rt_sigreturn */
	syscall
	.size	__vdso_rt_sigreturn, . - __vdso_rt_sigreturn

	.globl	__vdso_sigreturn
	.type	__vdso_sigreturn, @function
__vdso_sigreturn:
	li	$2, 4119	/* sigreturn */
	syscall
	.size	__vdso_sigreturn, . - __vdso_sigreturn

	.set	pop
