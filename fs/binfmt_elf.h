/*
 * The ELF loader's header checks, shared with its tests.
 */
#pragma once

#include <uapi/vorix/elf.h>
#include <vorix/compiler.h>

struct file;

/* 0 when hdr is a 32-bit o32 MIPS ELF header (and, for a program, of type
 * ET_EXEC or ET_DYN); -ENOEXEC otherwise. */
EXTERN_C int elf_check_header(const struct elf32_hdr *hdr, bool program);
/* The program-header table read whole into a kernel buffer (kfree it), or
 * null for a bad entry size, a table outside 1..4096 bytes or a short
 * read. */
EXTERN_C struct elf32_phdr *load_elf_phdrs(const struct elf32_hdr *elf_ex, struct file *elf_file);
