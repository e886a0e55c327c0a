/* GNU build-ID notes: the image's own and those of ELF files. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

#define BUILD_ID_SIZE_MAX 20

/* The running image's build ID, zero-padded; all zero when it has none. */
EXTERN_C unsigned char devudar_build_id[BUILD_ID_SIZE_MAX];

/* Copies the first build ID found in a buffer of notes into a 20-byte
 * build_id (zero-padded): 0 or -EINVAL. */
EXTERN_C int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size);
/* The same, also reporting the ID's length through size (may be null). */
EXTERN_C int parse_build_id_buf(unsigned char *build_id, u32 *size, const void *note_start, u32 note_size);

/* The image's note section, bounded by the linker script; weak so that an
 * image linked without one has none (both addresses 0). */
EXTERN_C __weak const char __start_notes[];
EXTERN_C __weak const char __stop_notes[];

/* Start-up: reads the image's note section into devudar_build_id. */
EXTERN_C void init_devudar_build_id(void);
