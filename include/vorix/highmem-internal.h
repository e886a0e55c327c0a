/*
 * The persistent-slot state behind kmap_high, for code that has to look
 * inside: the start-up checks and the tests. Everything here is guarded by
 * kmap_lock.
 */
#pragma once

#include <asm/pgtable-32.h>
#include <vorix/compiler.h>

EXTERN_C {
/* Per slot: 0 free, 1 mapped but idle, n + 1 with n holders. */
extern int pkmap_count[LAST_PKMAP];
/* The slot examined last; the search goes on after it. */
extern unsigned int last_pkmap_nr;
}
