/*
 * A symbol of the vDSO the kernel maps into every program, found through
 * the image's dynamic symbol table (AT_SYSINFO_EHDR); null if missing.
 */
#ifndef VORIX_VDSO_SYM_H
#define VORIX_VDSO_SYM_H

void *vdso_sym(const char *name);

#endif
