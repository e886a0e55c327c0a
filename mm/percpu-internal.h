/*
 * Per-CPU allocator internals shared by the allocator and its tests: the
 * chunk and hint records, the geometry set up with the first chunk, and
 * the locks.
 */
#pragma once

#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/percpu.h>
#include <vorix/spinlock.h>
#include <vorix/workqueue.h>

struct obj_cgroup;

/*
 * Hints over one bitmap block (one page of a unit) or over a whole chunk,
 * in bits. They may claim less free space than exists, never more.
 */
struct pcpu_block_md {
	int scan_hint;          /* a free run before contig_hint_start; 0 = none */
	int scan_hint_start;
	int contig_hint;        /* the largest known free run */
	int contig_hint_start;
	int left_free;          /* free bits at the start */
	int right_free;         /* free bits at the end */
	int first_free;         /* first free bit, nr_bits when none */
	int nr_bits;            /* bits covered */
};

/* All fields but the geometry are protected by pcpu_lock. */
struct pcpu_chunk {
	struct list_head list;          /* in one slot list */
	int free_bytes;                 /* free bytes in each unit */
	struct pcpu_block_md chunk_md;
	unsigned long *bound_map;       /* start of each area and the bit after its end */
	void *base_addr;
	unsigned long *alloc_map;       /* one bit per 4 bytes, set = allocated */
	struct pcpu_block_md *md_blocks;
	void *data;                     /* the virtual areas of a dynamic chunk */
	bool immutable;                 /* fixed pages: the first-chunk parts */
	bool isolated;                  /* off the slot lists' accounting for reclaim */
	int start_offset;               /* bytes of the page range before the chunk */
	int end_offset;                 /* and after it */
	struct obj_cgroup **obj_cgroups;
	int nr_pages;
	int nr_populated;
	int nr_empty_pop_pages;         /* populated pages whose block is entirely free */
	unsigned long populated[];      /* one bit per page */
};

extern "C" {

extern spinlock_t pcpu_lock;
extern struct mutex pcpu_alloc_mutex;

extern struct list_head *pcpu_chunk_lists;
extern int pcpu_nr_slots;
extern int pcpu_sidelined_slot;
extern int pcpu_free_slot;
extern int pcpu_to_depopulate_slot;

extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;

extern int pcpu_unit_pages;
extern int pcpu_unit_size;
extern int pcpu_nr_units;
extern int pcpu_atom_size;
extern int pcpu_nr_groups;
extern const unsigned long *pcpu_group_offsets;
extern const size_t *pcpu_group_sizes;
extern const int *pcpu_unit_map;
extern unsigned int pcpu_low_unit_cpu;
extern unsigned int pcpu_high_unit_cpu;
extern size_t pcpu_chunk_struct_size;

extern int pcpu_nr_empty_pop_pages;
extern unsigned long pcpu_nr_populated;
extern bool pcpu_atomic_alloc_failed;
extern bool pcpu_async_enabled;
extern int pcpu_warn_limit;

} // extern "C"

static inline int pcpu_chunk_nr_blocks(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * static_cast<int>(PAGE_SIZE / PCPU_BITMAP_BLOCK_SIZE);
}

static inline int pcpu_nr_pages_to_map_bits(int pages)
{
	return pages * static_cast<int>(PAGE_SIZE / PCPU_MIN_ALLOC_SIZE);
}

static inline int pcpu_chunk_map_bits(const struct pcpu_chunk *chunk)
{
	return pcpu_nr_pages_to_map_bits(chunk->nr_pages);
}

/* Slot helpers, shared with the tests that check where chunks are listed. */
int __pcpu_size_to_slot(int size);
int pcpu_chunk_slot(const struct pcpu_chunk *chunk);

/* Whether chunks beyond the first can be created (virtual areas exist). */

/* The balance work: frees surplus free chunks, reclaims isolated ones and
 * keeps populated pages ready for atomic callers. Tests flush it before
 * they look at chunks. */
void pcpu_balance_workfn(struct work_struct *work);
extern struct work_struct pcpu_balance_work;

/* The "percpu_alloc" boot option. */
int percpu_alloc_setup(char *str);

/* Prints the layout of the first chunk (also used by the start-up checks). */
void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai);
