/* The image's note: who built it and for which kernel version. */
	.section .note.Vorix, "a", @note
	.balign	4
	.long	2f - 1f		/* name size */
	.long	4f - 3f		/* descriptor size */
	.long	0		/* type */
1:	.asciz	"Vorix"
2:	.balign	4
3:	.long	0x000606a2	/* the kernel version code */
4:	.balign	4

/* The version name as an absolute symbol, as loaders expect of a shared
 * object with version definitions. */
	.globl	VORIX_2.6
	.set	VORIX_2.6, 0
