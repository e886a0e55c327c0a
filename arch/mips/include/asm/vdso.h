/*
 * The vDSO: one page of position-independent code mapped into every
 * program, reading the time from the data page without a system call and
 * holding the trampolines signal handlers return through.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/mm.h>
#include <vorix/types.h>

struct mips_vdso_image {
	void *data;          /* the image bytes; page aligned */
	unsigned long size;  /* a multiple of the page size */
	unsigned long off_sigreturn;    /* "li v0, 4119; syscall" */
	unsigned long off_rt_sigreturn; /* "li v0, 4193; syscall" */
	struct vm_special_mapping mapping;
};

/* The o32 image, the only one. */
EXTERN_C struct mips_vdso_image vdso_image;
