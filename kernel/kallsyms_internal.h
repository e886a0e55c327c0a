/* The symbol table the build writes into the image (scripts/kallsyms.py). */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Big-endian like the rest of the image, so the 32- and 16-bit entries read
 * as plain integers. */
EXTERN_C const u32 kallsyms_num_syms;
EXTERN_C const u32 kallsyms_relative_base;
EXTERN_C const u32 kallsyms_offsets[];
EXTERN_C const u32 kallsyms_markers[];
EXTERN_C const u16 kallsyms_token_index[];
EXTERN_C const u8 kallsyms_seqs_of_names[];
EXTERN_C const char kallsyms_token_table[];
EXTERN_C const u8 kallsyms_names[];

/* Bounds of the text and start-up text, from the linker script. */
EXTERN_C char _stext[], _etext[], _sinittext[], _einittext[];
