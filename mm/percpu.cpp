/*
 * The per-CPU area allocator.
 *
 * Per-CPU memory comes in chunks. A chunk holds one unit per possible CPU,
 * all laid out alike, so one offset inside the chunk names one object on
 * every CPU. Allocation state exists once per chunk: a bitmap with one bit
 * per 4 bytes of a unit (alloc_map), a boundary map marking where areas
 * start and end (bound_map), and per-page summaries (md_blocks, the
 * "hints") that let a search skip most of the bitmap. Chunks sit in slot
 * lists by the size of their largest free run.
 *
 * The first chunk is built at start-up from boot memory: the image's static
 * per-CPU section, a reserved part for module per-CPU data and a dynamic
 * part. Its pages are in the linear map and never change. Chunks after it
 * are backed by virtually contiguous areas populated on demand.
 *
 * Lock order: pcpu_alloc_mutex (creating, populating and destroying
 * chunks; held across sleeping allocations), then pcpu_lock (slot lists,
 * bitmaps, hints and counters; interrupts off, so atomic callers and
 * frees may come from interrupt context).
 */
#define pr_fmt(fmt) "percpu: " fmt

#include <asm/addrspace.h>
#include <asm/page.h>
#include <vorix/bitmap.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/memblock.h>
#include <vorix/mmzone.h>
#include <vorix/panic.h>
#include <vorix/pfn.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/vmalloc.h>
#include <asm/tlbflush.h>

#include "percpu-internal.h"

#include <limits.h>

#ifndef offset_in_page
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)
#endif
/* Units per allocation need not be a power of two. */
#define roundup(x, y) ((((x) + ((y) - 1)) / (y)) * (y))

#ifndef LOCAL_DISTANCE
#define LOCAL_DISTANCE 10
#endif

/* Requests whose size class is below this slot that a chunk cannot serve
 * move that chunk to slot 0, out of the way of later searches. */
#define PCPU_SLOT_FAIL_THRESHOLD 3

/* Populated free pages kept ready for callers that cannot sleep. */
#define PCPU_EMPTY_POP_PAGES_LOW  2
#define PCPU_EMPTY_POP_PAGES_HIGH 4

/* The lowest physical address the first chunk prefers: the end of the
 * DMA zone, so per-CPU memory does not eat into it. */
#define PCPU_FC_MIN_ADDR (16UL << 20)

/* The kernel's virtual-area space; group areas of a later chunk must all
 * fit in it at their first-chunk distances. */
#define PCPU_VMALLOC_TOTAL 0x3f7fe000UL

unsigned long __per_cpu_offset[NR_CPUS];

const char *const pcpu_fc_names[PCPU_FC_NR] = {"auto", "embed", "page"};
enum pcpu_fc pcpu_chosen_fc = PCPU_FC_AUTO;

DEFINE_SPINLOCK(pcpu_lock);
DEFINE_MUTEX(pcpu_alloc_mutex);

/* Geometry: written once by pcpu_setup_first_chunk, read without locking. */
int pcpu_unit_pages;
int pcpu_unit_size;
int pcpu_nr_units;
int pcpu_atom_size;
int pcpu_nr_slots;
int pcpu_sidelined_slot;
int pcpu_free_slot;
int pcpu_to_depopulate_slot;
size_t pcpu_chunk_struct_size;
unsigned int pcpu_low_unit_cpu;
unsigned int pcpu_high_unit_cpu;
void *pcpu_base_addr;
const int *pcpu_unit_map;
const unsigned long *pcpu_unit_offsets;
int pcpu_nr_groups;
const unsigned long *pcpu_group_offsets;
const size_t *pcpu_group_sizes;

struct pcpu_chunk *pcpu_first_chunk;
struct pcpu_chunk *pcpu_reserved_chunk;

struct list_head *pcpu_chunk_lists;   /* pcpu_lock */
int pcpu_nr_empty_pop_pages;          /* pcpu_lock */
unsigned long pcpu_nr_populated;      /* pcpu_lock */
bool pcpu_atomic_alloc_failed;        /* best effort, unsynchronised */
bool pcpu_async_enabled;

/* Allocation failures are reported this many times per boot. */
int pcpu_warn_limit = 10;

namespace {

/* ---- Addresses and slots ------------------------------------------------ */

bool pcpu_addr_in_chunk(const struct pcpu_chunk *chunk, void *addr)
{
	if (!chunk)
		return false;
	auto a = reinterpret_cast<unsigned long>(addr);
	auto start = reinterpret_cast<unsigned long>(chunk->base_addr) + chunk->start_offset;
	auto end = reinterpret_cast<unsigned long>(chunk->base_addr) +
		   static_cast<unsigned long>(chunk->nr_pages) * PAGE_SIZE - chunk->end_offset;
	return a >= start && a < end;
}

int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_free_slot;
	return __pcpu_size_to_slot(size);
}

unsigned long pcpu_unit_page_offset(unsigned int cpu, int page_idx)
{
	return pcpu_unit_offsets[cpu] + (static_cast<unsigned long>(page_idx) << PAGE_SHIFT);
}

unsigned long pcpu_chunk_addr(const struct pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	return reinterpret_cast<unsigned long>(chunk->base_addr) + pcpu_unit_page_offset(cpu, page_idx);
}

/* Block of one page of the allocation bitmap. */
unsigned long *pcpu_index_alloc_map(struct pcpu_chunk *chunk, int index)
{
	return chunk->alloc_map + index * (PCPU_BITMAP_BLOCK_BITS / BITS_PER_LONG);
}

int pcpu_off_to_block_index(int off) { return off / static_cast<int>(PCPU_BITMAP_BLOCK_BITS); }
int pcpu_off_to_block_off(int off) { return off & (static_cast<int>(PCPU_BITMAP_BLOCK_BITS) - 1); }
int pcpu_block_off_to_off(int index, int off) { return index * static_cast<int>(PCPU_BITMAP_BLOCK_BITS) + off; }

constexpr int block_bits = static_cast<int>(PCPU_BITMAP_BLOCK_BITS);

bool pcpu_region_overlap(int a, int b, int x, int y) { return a < y && x < b; }

void __pcpu_chunk_move(struct pcpu_chunk *chunk, int slot, bool move_front)
{
	if (chunk == pcpu_reserved_chunk)
		return;
	if (move_front)
		list_move(&chunk->list, &pcpu_chunk_lists[slot]);
	else
		list_move_tail(&chunk->list, &pcpu_chunk_lists[slot]);
}

void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot) { __pcpu_chunk_move(chunk, slot, true); }

/*
 * Puts a chunk in the slot its largest free run now calls for: at the head
 * when it grew, so chunks with room are tried first, at the tail when it
 * shrank. Isolated chunks stay where reclaim put them.
 */
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);

	if (chunk->isolated)
		return;
	if (oslot != nslot)
		__pcpu_chunk_move(chunk, nslot, oslot < nslot);
}

void pcpu_isolate_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk->isolated) {
		chunk->isolated = true;
		pcpu_nr_empty_pop_pages -= chunk->nr_empty_pop_pages;
	}
	list_move(&chunk->list, &pcpu_chunk_lists[pcpu_to_depopulate_slot]);
}

void pcpu_reintegrate_chunk(struct pcpu_chunk *chunk)
{
	if (chunk->isolated) {
		chunk->isolated = false;
		pcpu_nr_empty_pop_pages += chunk->nr_empty_pop_pages;
		pcpu_chunk_relocate(chunk, -1);
	}
}

void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr)
{
	chunk->nr_empty_pop_pages += nr;
	if (chunk != pcpu_reserved_chunk && !chunk->isolated)
		pcpu_nr_empty_pop_pages += nr;
}

/* ---- Hints --------------------------------------------------------------- */

/* Whether the hint's largest run can hold bits once its start is aligned. */
bool pcpu_check_block_hint(const struct pcpu_block_md *block, int bits, int align)
{
	int bit_off = ALIGN(block->contig_hint_start, align) - block->contig_hint_start;
	return bit_off + bits <= block->contig_hint;
}

/* Where a search may start: past the scan hint when the request cannot fit
 * in it and it lies before the contig hint, else at the first free bit. */
int pcpu_next_hint(const struct pcpu_block_md *block, int alloc_bits)
{
	if (block->scan_hint && block->contig_hint_start > block->scan_hint_start &&
	    alloc_bits > block->scan_hint)
		return block->scan_hint_start + block->scan_hint;
	return block->first_free;
}

/*
 * The next free run at or after *bit_off from the block hints alone: runs
 * crossing blocks are joined through right_free and left_free, inside a
 * block only its contig hint is seen. *bit_off becomes the chunk's bit
 * count when there is none.
 */
void pcpu_next_md_free_region(struct pcpu_chunk *chunk, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	struct pcpu_block_md *block;

	*bits = 0;
	for (block = chunk->md_blocks + i; i < pcpu_chunk_nr_blocks(chunk); block++, i++) {
		if (*bits) {
			*bits += block->left_free;
			if (block->left_free == block_bits)
				continue;
			return;
		}
		/* A contig hint not yet visited that ends inside the block;
		 * one reaching the end is the right_free case below. */
		*bits = block->contig_hint;
		if (*bits && block->contig_hint_start >= block_off &&
		    *bits + block->contig_hint_start < block_bits) {
			*bit_off = pcpu_block_off_to_off(i, block->contig_hint_start);
			return;
		}
		block_off = 0;

		*bits = block->right_free;
		*bit_off = (i + 1) * block_bits - block->right_free;
	}
}

/*
 * The next region at or after *bit_off that the hints say can hold
 * alloc_bits at the given alignment; *bits is how far a bitmap search from
 * *bit_off may need to look. *bit_off becomes the chunk's bit count when
 * no block can serve the request.
 */
void pcpu_next_fit_region(struct pcpu_chunk *chunk, int alloc_bits, int align, int *bit_off,
			  int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	struct pcpu_block_md *block;

	*bits = 0;
	for (block = chunk->md_blocks + i; i < pcpu_chunk_nr_blocks(chunk); block++, i++) {
		if (*bits) {
			*bits += block->left_free;
			if (*bits >= alloc_bits)
				return;
			if (block->left_free == block_bits)
				continue;
		}

		*bits = ALIGN(block->contig_hint_start, align) - block->contig_hint_start;
		if (block->contig_hint && block->contig_hint_start >= block_off &&
		    block->contig_hint >= *bits + alloc_bits) {
			int start = pcpu_next_hint(block, alloc_bits);

			*bits += alloc_bits + block->contig_hint_start - start;
			*bit_off = pcpu_block_off_to_off(i, start);
			return;
		}
		block_off = 0;

		*bit_off = ALIGN(block_bits - block->right_free, align);
		*bits = block_bits - *bit_off;
		*bit_off = pcpu_block_off_to_off(i, *bit_off);
		if (*bits >= alloc_bits)
			return;
	}

	*bit_off = pcpu_chunk_map_bits(chunk);
}

/*
 * Feeds the free run [start, end) to a block's hints (or the chunk's, in
 * chunk bit offsets). Of runs of equal length the better-aligned start wins
 * the contig hint; the scan hint keeps the largest run before it.
 */
void pcpu_block_update(struct pcpu_block_md *block, int start, int end)
{
	int contig = end - start;

	block->first_free = min(block->first_free, start);
	if (start == 0)
		block->left_free = contig;
	if (end == block->nr_bits)
		block->right_free = contig;

	if (contig > block->contig_hint) {
		if (start > block->contig_hint_start) {
			if (block->contig_hint > block->scan_hint) {
				block->scan_hint_start = block->contig_hint_start;
				block->scan_hint = block->contig_hint;
			} else if (start < block->scan_hint_start) {
				/* Keeps scan_hint_start < contig_hint_start. */
				block->scan_hint = 0;
			}
		} else {
			block->scan_hint = 0;
		}
		block->contig_hint_start = start;
		block->contig_hint = contig;
	} else if (contig == block->contig_hint) {
		if (block->contig_hint_start &&
		    (!start || __ffs(static_cast<unsigned long>(start)) >
				       __ffs(static_cast<unsigned long>(block->contig_hint_start)))) {
			block->contig_hint_start = start;
			if (start < block->scan_hint_start && block->contig_hint > block->scan_hint)
				block->scan_hint = 0;
		} else if (start > block->scan_hint_start || block->contig_hint > block->scan_hint) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	} else {
		if (start < block->contig_hint_start &&
		    (contig > block->scan_hint ||
		     (contig == block->scan_hint && start > block->scan_hint_start))) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	}
}

/* A free gap an allocation search stepped over is still worth a hint. */
void pcpu_block_update_scan(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = s_off + bits;

	if (e_off > block_bits)
		return;

	int s_index = pcpu_off_to_block_index(bit_off);
	struct pcpu_block_md *block = chunk->md_blocks + s_index;

	/* The aligned start may have skipped free bits before it. */
	int l_bit = static_cast<int>(find_last_bit(pcpu_index_alloc_map(chunk, s_index),
						   static_cast<unsigned long>(s_off)));
	s_off = (s_off == l_bit) ? 0 : l_bit + 1;

	pcpu_block_update(block, s_off, e_off);
}

/* Rebuilds the chunk hints from the block hints. Without a full scan an
 * existing scan hint is promoted and the walk starts after it. */
void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int bit_off, bits;

	if (!full_scan && chunk_md->scan_hint) {
		bit_off = chunk_md->scan_hint_start + chunk_md->scan_hint;
		chunk_md->contig_hint_start = chunk_md->scan_hint_start;
		chunk_md->contig_hint = chunk_md->scan_hint;
		chunk_md->scan_hint = 0;
	} else {
		bit_off = chunk_md->first_free;
		chunk_md->contig_hint = 0;
	}

	for (pcpu_next_md_free_region(chunk, &bit_off, &bits); bit_off < pcpu_chunk_map_bits(chunk);
	     bit_off += bits + 1, pcpu_next_md_free_region(chunk, &bit_off, &bits))
		pcpu_block_update(chunk_md, bit_off, bit_off + bits);
}

/* Rebuilds one block's hints from its part of the bitmap. */
void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index)
{
	struct pcpu_block_md *block = chunk->md_blocks + index;
	unsigned long *alloc_map = pcpu_index_alloc_map(chunk, index);
	unsigned long start, end;

	if (block->scan_hint) {
		start = static_cast<unsigned long>(block->scan_hint_start + block->scan_hint);
		block->contig_hint_start = block->scan_hint_start;
		block->contig_hint = block->scan_hint;
		block->scan_hint = 0;
	} else {
		start = static_cast<unsigned long>(block->first_free);
		block->contig_hint = 0;
	}

	block->right_free = 0;

	for (;;) {
		start = find_next_zero_bit(alloc_map, PCPU_BITMAP_BLOCK_BITS, start);
		if (start >= PCPU_BITMAP_BLOCK_BITS)
			break;
		end = find_next_bit(alloc_map, PCPU_BITMAP_BLOCK_BITS, start + 1);
		pcpu_block_update(block, static_cast<int>(start), static_cast<int>(end));
		start = end + 1;
	}
}

/* Hints after [bit_off, bit_off + bits) was allocated. */
void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int nr_empty_pages = 0;

	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;

	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;

	/* The first block. */
	if (s_block->contig_hint == block_bits)
		nr_empty_pages++;

	if (s_off == s_block->first_free)
		s_block->first_free = static_cast<int>(
			find_next_zero_bit(pcpu_index_alloc_map(chunk, s_index), PCPU_BITMAP_BLOCK_BITS,
					   static_cast<unsigned long>(s_off + bits)));

	if (pcpu_region_overlap(s_block->scan_hint_start, s_block->scan_hint_start + s_block->scan_hint,
				s_off, s_off + bits))
		s_block->scan_hint = 0;

	if (pcpu_region_overlap(s_block->contig_hint_start,
				s_block->contig_hint_start + s_block->contig_hint, s_off, s_off + bits)) {
		/* The largest run is broken: find the new one. */
		if (!s_off)
			s_block->left_free = 0;
		pcpu_block_refresh_hint(chunk, s_index);
	} else {
		s_block->left_free = min(s_block->left_free, s_off);
		if (s_index == e_index)
			s_block->right_free = min(s_block->right_free, block_bits - e_off);
		else
			s_block->right_free = 0;
	}

	/* The last block and those in between, for an area across blocks. */
	if (s_index != e_index) {
		if (e_block->contig_hint == block_bits)
			nr_empty_pages++;

		e_block->first_free = static_cast<int>(find_next_zero_bit(
			pcpu_index_alloc_map(chunk, e_index), PCPU_BITMAP_BLOCK_BITS,
			static_cast<unsigned long>(e_off)));

		if (e_off == block_bits) {
			/* Entirely taken: cleared with the blocks in between. */
			e_block++;
		} else {
			if (e_off > e_block->scan_hint_start)
				e_block->scan_hint = 0;

			e_block->left_free = 0;
			if (e_off > e_block->contig_hint_start)
				pcpu_block_refresh_hint(chunk, e_index);
			else
				e_block->right_free = min(e_block->right_free, block_bits - e_off);
		}

		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < e_block; block++) {
			block->scan_hint = 0;
			block->contig_hint = 0;
			block->left_free = 0;
			block->right_free = 0;
		}
	}

	/* Pages not populated yet count too; populating adds them back. */
	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, -nr_empty_pages);

	if (pcpu_region_overlap(chunk_md->scan_hint_start, chunk_md->scan_hint_start + chunk_md->scan_hint,
				bit_off, bit_off + bits))
		chunk_md->scan_hint = 0;

	/* Only a broken chunk contig hint needs the blocks walked again. */
	if (pcpu_region_overlap(chunk_md->contig_hint_start,
				chunk_md->contig_hint_start + chunk_md->contig_hint, bit_off,
				bit_off + bits))
		pcpu_chunk_refresh_hint(chunk, false);
}

/* Hints after [bit_off, bit_off + bits) was freed. */
void pcpu_block_update_hint_free(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int nr_empty_pages = 0;

	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;

	struct pcpu_block_md *s_block = chunk->md_blocks + s_index;
	struct pcpu_block_md *e_block = chunk->md_blocks + e_index;

	/*
	 * The whole free run around the area, within the first and the last
	 * block: a contig hint that ends where the area starts (or starts
	 * where it ends) saves a bitmap scan.
	 */
	int start = s_off;
	if (s_off == s_block->contig_hint + s_block->contig_hint_start) {
		start = s_block->contig_hint_start;
	} else {
		int l_bit = static_cast<int>(find_last_bit(pcpu_index_alloc_map(chunk, s_index),
							   static_cast<unsigned long>(start)));
		start = (start == l_bit) ? 0 : l_bit + 1;
	}

	int end = e_off;
	if (e_off == e_block->contig_hint_start)
		end = e_block->contig_hint_start + e_block->contig_hint;
	else
		end = static_cast<int>(find_next_bit(pcpu_index_alloc_map(chunk, e_index),
						     PCPU_BITMAP_BLOCK_BITS, static_cast<unsigned long>(end)));

	e_off = (s_index == e_index) ? end : block_bits;
	if (!start && e_off == block_bits)
		nr_empty_pages++;
	pcpu_block_update(s_block, start, e_off);

	if (s_index != e_index) {
		if (end == block_bits)
			nr_empty_pages++;
		pcpu_block_update(e_block, 0, end);

		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < e_block; block++) {
			block->first_free = 0;
			block->scan_hint = 0;
			block->contig_hint_start = 0;
			block->contig_hint = block_bits;
			block->left_free = block_bits;
			block->right_free = block_bits;
		}
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, nr_empty_pages);

	/* A run of a block or more may join runs in other blocks: walk them
	 * all. A smaller one is exact and goes to the chunk hints directly. */
	if (end - start >= block_bits || s_index != e_index)
		pcpu_chunk_refresh_hint(chunk, true);
	else
		pcpu_block_update(&chunk->chunk_md, pcpu_block_off_to_off(s_index, start),
				  pcpu_block_off_to_off(s_index, end));
}

/*
 * Whether every page [bit_off, bit_off + bits) touches is populated; if
 * not, *next_off is the first bit of the first populated page after the
 * first hole.
 */
bool pcpu_is_populated(struct pcpu_chunk *chunk, int bit_off, int bits, int *next_off)
{
	unsigned long start = PFN_DOWN(static_cast<unsigned long>(bit_off) * PCPU_MIN_ALLOC_SIZE);
	unsigned long end = PFN_UP(static_cast<unsigned long>(bit_off + bits) * PCPU_MIN_ALLOC_SIZE);

	start = find_next_zero_bit(chunk->populated, end, start);
	if (start >= end)
		return true;

	end = find_next_bit(chunk->populated, end, start + 1);
	*next_off = static_cast<int>(end * PAGE_SIZE / PCPU_MIN_ALLOC_SIZE);
	return false;
}

/* A bit offset where the hints say alloc_bits fit, or -1. */
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, int align, bool pop_only)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int bit_off, bits, next_off;

	if (!pcpu_check_block_hint(chunk_md, alloc_bits, align))
		return -1;

	bit_off = pcpu_next_hint(chunk_md, alloc_bits);
	for (pcpu_next_fit_region(chunk, alloc_bits, align, &bit_off, &bits);
	     bit_off < pcpu_chunk_map_bits(chunk);
	     bit_off += bits, pcpu_next_fit_region(chunk, alloc_bits, align, &bit_off, &bits)) {
		if (!pop_only || pcpu_is_populated(chunk, bit_off, bits, &next_off))
			break;
		bit_off = next_off;
		bits = 0;
	}

	if (bit_off >= pcpu_chunk_map_bits(chunk))
		return -1;
	return bit_off;
}

/*
 * The first position from start that, aligned, has nr free bits, below
 * size (a value past size when there is none). The largest free gap
 * stepped over on the way is reported, preferring better-aligned starts.
 */
unsigned long pcpu_find_zero_area(unsigned long *map, unsigned long size, unsigned long start,
				  unsigned long nr, unsigned long align_mask,
				  unsigned long *largest_off, unsigned long *largest_bits)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);
		index = (index + align_mask) & ~align_mask;
		unsigned long area_off = index;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;

		unsigned long area_bits = i - area_off;
		if (area_bits > *largest_bits ||
		    (area_bits == *largest_bits && *largest_off &&
		     (!area_off || __ffs(area_off) > __ffs(*largest_off)))) {
			*largest_off = area_off;
			*largest_bits = area_bits;
		}
		start = i + 1;
	}
}

/* Allocates alloc_bits at the given bit alignment from start on; the
 * byte offset in the chunk, or -1. */
int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, int align, int start)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	unsigned long align_mask = align ? static_cast<unsigned long>(align - 1) : 0;
	unsigned long area_off = 0, area_bits = 0;

	int oslot = pcpu_chunk_slot(chunk);

	int end = min(start + alloc_bits + block_bits, pcpu_chunk_map_bits(chunk));
	unsigned long found = pcpu_find_zero_area(chunk->alloc_map, static_cast<unsigned long>(end),
						  static_cast<unsigned long>(start),
						  static_cast<unsigned long>(alloc_bits), align_mask,
						  &area_off, &area_bits);
	if (found >= static_cast<unsigned long>(end))
		return -1;
	int bit_off = static_cast<int>(found);

	if (area_bits)
		pcpu_block_update_scan(chunk, static_cast<int>(area_off), static_cast<int>(area_bits));

	bitmap_set(chunk->alloc_map, static_cast<unsigned int>(bit_off), static_cast<unsigned int>(alloc_bits));

	__set_bit(static_cast<unsigned long>(bit_off), chunk->bound_map);
	bitmap_clear(chunk->bound_map, static_cast<unsigned int>(bit_off + 1),
		     static_cast<unsigned int>(alloc_bits - 1));
	__set_bit(static_cast<unsigned long>(bit_off + alloc_bits), chunk->bound_map);

	chunk->free_bytes -= alloc_bits * PCPU_MIN_ALLOC_SIZE;

	if (bit_off == chunk_md->first_free)
		chunk_md->first_free = static_cast<int>(
			find_next_zero_bit(chunk->alloc_map, static_cast<unsigned long>(pcpu_chunk_map_bits(chunk)),
					   static_cast<unsigned long>(bit_off + alloc_bits)));

	pcpu_block_update_hint_alloc(chunk, bit_off, alloc_bits);
	pcpu_chunk_relocate(chunk, oslot);

	return bit_off * PCPU_MIN_ALLOC_SIZE;
}

/*
 * Frees the area starting at byte offset off; the bytes freed, or 0 when
 * no area starts there. Clearing a range that is not one allocation would
 * hand out memory still in use and break every count, so a stray or
 * repeated free is refused with a warning instead.
 */
int pcpu_free_area(struct pcpu_chunk *chunk, int off)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int oslot = pcpu_chunk_slot(chunk);
	int bit_off = off / PCPU_MIN_ALLOC_SIZE;

	if (WARN(off % PCPU_MIN_ALLOC_SIZE || bit_off < 0 || bit_off >= pcpu_chunk_map_bits(chunk) ||
			 !test_bit(static_cast<unsigned long>(bit_off), chunk->alloc_map) ||
			 !test_bit(static_cast<unsigned long>(bit_off), chunk->bound_map),
		 "percpu: free of offset %d that starts no allocation\n", off))
		return 0;

	int end = static_cast<int>(find_next_bit(chunk->bound_map,
						 static_cast<unsigned long>(pcpu_chunk_map_bits(chunk)),
						 static_cast<unsigned long>(bit_off + 1)));
	int bits = end - bit_off;
	bitmap_clear(chunk->alloc_map, static_cast<unsigned int>(bit_off), static_cast<unsigned int>(bits));

	int freed = bits * PCPU_MIN_ALLOC_SIZE;
	chunk->free_bytes += freed;
	chunk_md->first_free = min(chunk_md->first_free, bit_off);

	pcpu_block_update_hint_free(chunk, bit_off, bits);
	pcpu_chunk_relocate(chunk, oslot);
	return freed;
}

void pcpu_init_md_block(struct pcpu_block_md *block, int nr_bits)
{
	block->scan_hint = 0;
	block->contig_hint = nr_bits;
	block->left_free = nr_bits;
	block->right_free = nr_bits;
	block->first_free = 0;
	block->nr_bits = nr_bits;
}

void pcpu_init_md_blocks(struct pcpu_chunk *chunk)
{
	pcpu_init_md_block(&chunk->chunk_md, pcpu_chunk_map_bits(chunk));
	for (int i = 0; i < pcpu_chunk_nr_blocks(chunk); i++)
		pcpu_init_md_block(&chunk->md_blocks[i], block_bits);
}

/* ---- Chunks beyond the first -------------------------------------------- */

/* Zeroed metadata for a chunk; refused before the slab allocator exists,
 * whose memory start-up cannot give back. */
void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	if (WARN_ON_ONCE(!slab_is_available()))
		return nullptr;
	if (size <= PAGE_SIZE)
		return kzalloc(size, gfp);
	return __vmalloc(size, gfp | __GFP_ZERO);
}

void pcpu_mem_free(void *ptr)
{
	if (is_vmalloc_addr(ptr))
		vfree(ptr);
	else
		kfree(ptr);
}

/* ---- Chunks beyond the first: pages behind virtual areas ------------------ */


void pcpu_set_page_chunk(struct page *page, struct pcpu_chunk *chunk)
{
	page->index = reinterpret_cast<unsigned long>(chunk);
}

struct pcpu_chunk *pcpu_get_page_chunk(struct page *page)
{
	return reinterpret_cast<struct pcpu_chunk *>(page->index);
}

/* Scratch page array, one slot per unit page; pcpu_alloc_mutex. */
struct page **pcpu_scratch_pages;

struct page **pcpu_get_pages(void)
{
	if (!pcpu_scratch_pages)
		pcpu_scratch_pages = static_cast<struct page **>(pcpu_mem_zalloc(
			static_cast<size_t>(pcpu_nr_units * pcpu_unit_pages) * sizeof(struct page *), GFP_KERNEL));
	return pcpu_scratch_pages;
}

int pcpu_page_idx(unsigned int cpu, int page_idx)
{
	return pcpu_unit_map[cpu] * pcpu_unit_pages + page_idx;
}

void pcpu_free_pages(struct page **pages, int page_start, int page_end)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		for (int i = page_start; i < page_end; i++)
			if (struct page *page = pages[pcpu_page_idx(cpu, i)])
				__free_page(page);
}

/* One page per CPU and page of the range; all or nothing. */
int pcpu_alloc_pages(struct page **pages, int page_start, int page_end, gfp_t gfp)
{
	unsigned int cpu, tcpu;
	int i;

	gfp |= __GFP_HIGHMEM;
	for_each_possible_cpu(cpu) {
		for (i = page_start; i < page_end; i++) {
			struct page **pagep = &pages[pcpu_page_idx(cpu, i)];
			*pagep = alloc_pages(gfp, 0);
			if (!*pagep)
				goto err;
		}
	}
	return 0;

err:
	while (--i >= page_start)
		__free_page(pages[pcpu_page_idx(cpu, i)]);
	for_each_possible_cpu(tcpu) {
		if (tcpu == cpu)
			break;
		for (i = page_start; i < page_end; i++)
			__free_page(pages[pcpu_page_idx(tcpu, i)]);
	}
	return -ENOMEM;
}

void pcpu_unmap_range(unsigned long addr, int nr_pages)
{
	vunmap_range_noflush(addr, addr + (static_cast<unsigned long>(nr_pages) << PAGE_SHIFT));
}

/* One flush for the whole range of every unit, once the caller is done. */
void pcpu_post_unmap_tlb_flush(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	local_flush_tlb_kernel_range(pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, page_start),
				     pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, page_end));
}

void pcpu_flush_aliases(void)
{
	if (cpu_has_dc_aliases() && __flush_cache_vmap)
		__flush_cache_vmap();
}

int pcpu_map_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start, int page_end)
{
	unsigned int cpu, tcpu;
	int nr = page_end - page_start;

	for_each_possible_cpu(cpu) {
		unsigned long addr = pcpu_chunk_addr(chunk, cpu, page_start);
		int err = vmap_pages_range_noflush(addr, addr + (static_cast<unsigned long>(nr) << PAGE_SHIFT),
						   vmalloc_page_kernel(), &pages[pcpu_page_idx(cpu, page_start)],
						   PAGE_SHIFT);
		if (err < 0) {
			for_each_possible_cpu(tcpu) {
				if (tcpu == cpu)
					break;
				pcpu_unmap_range(pcpu_chunk_addr(chunk, tcpu, page_start), nr);
			}
			pcpu_post_unmap_tlb_flush(chunk, page_start, page_end);
			return err;
		}
		for (int i = page_start; i < page_end; i++)
			pcpu_set_page_chunk(pages[pcpu_page_idx(cpu, i)], chunk);
	}
	return 0;
}

/* Backs pages [page_start, page_end) of every unit; 0 or -ENOMEM, with
 * nothing left behind on failure. */
int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp)
{
	if (WARN_ON(chunk->immutable))
		return -ENOMEM;

	struct page **pages = pcpu_get_pages();
	if (!pages)
		return -ENOMEM;
	if (pcpu_alloc_pages(pages, page_start, page_end, gfp))
		return -ENOMEM;
	if (pcpu_map_pages(chunk, pages, page_start, page_end)) {
		pcpu_free_pages(pages, page_start, page_end);
		return -ENOMEM;
	}
	pcpu_flush_aliases();
	return 0;
}

/* Unmaps and frees pages [page_start, page_end) of every unit; the
 * caller flushes the TLB once for the chunk. */
void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	struct page **pages = pcpu_get_pages();
	unsigned int cpu;

	BUG_ON(!pages);
	pcpu_flush_aliases();
	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = vmalloc_to_page(reinterpret_cast<void *>(pcpu_chunk_addr(chunk, cpu, i)));
			WARN_ON(chunk->immutable || !page);
			pages[pcpu_page_idx(cpu, i)] = page;
		}
		pcpu_unmap_range(pcpu_chunk_addr(chunk, cpu, page_start), page_end - page_start);
	}
	pcpu_free_pages(pages, page_start, page_end);
}

void pcpu_free_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	pcpu_mem_free(chunk->md_blocks);
	pcpu_mem_free(chunk->bound_map);
	pcpu_mem_free(chunk->alloc_map);
	pcpu_mem_free(chunk);
}

/*
 * A new chunk with no populated pages, or null. Its address space is one
 * virtual area per group at the first chunk's distances.
 */
struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	int region_bits = pcpu_nr_pages_to_map_bits(pcpu_unit_pages);
	auto *chunk = static_cast<struct pcpu_chunk *>(pcpu_mem_zalloc(pcpu_chunk_struct_size, gfp));
	if (!chunk)
		return nullptr;

	chunk->nr_pages = pcpu_unit_pages;
	chunk->alloc_map = static_cast<unsigned long *>(
		pcpu_mem_zalloc(BITS_TO_LONGS(region_bits) * sizeof(unsigned long), gfp));
	chunk->bound_map = static_cast<unsigned long *>(
		pcpu_mem_zalloc(BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), gfp));
	chunk->md_blocks = static_cast<struct pcpu_block_md *>(pcpu_mem_zalloc(
		static_cast<size_t>(pcpu_chunk_nr_blocks(chunk)) * sizeof(struct pcpu_block_md), gfp));
	if (!chunk->alloc_map || !chunk->bound_map || !chunk->md_blocks) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}

	INIT_LIST_HEAD(&chunk->list);
	pcpu_init_md_blocks(chunk);
	chunk->free_bytes = chunk->nr_pages * static_cast<int>(PAGE_SIZE);
	/* CALL SITE: obj_cgroups for kernel-memory accounting once memory
	 * control groups exist; nothing is charged until then. */

	struct vm_struct **vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups,
						   static_cast<size_t>(pcpu_atom_size));
	if (!vms) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	chunk->data = vms;
	chunk->base_addr = static_cast<char *>(vms[0]->addr) - pcpu_group_offsets[0];
	/* CALL SITE: the percpu_create_chunk event once tracing exists. */
	return chunk;
}

void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	/* CALL SITE: the percpu_destroy_chunk event once tracing exists. */
	if (chunk->data)
		pcpu_free_vm_areas(static_cast<struct vm_struct **>(chunk->data), pcpu_nr_groups);
	pcpu_free_chunk(chunk);
}

void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_set(chunk->populated, static_cast<unsigned int>(page_start), static_cast<unsigned int>(nr));
	chunk->nr_populated += nr;
	pcpu_nr_populated += static_cast<unsigned long>(nr);
	pcpu_update_empty_pages(chunk, nr);
}

void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_clear(chunk->populated, static_cast<unsigned int>(page_start), static_cast<unsigned int>(nr));
	chunk->nr_populated -= nr;
	pcpu_nr_populated -= static_cast<unsigned long>(nr);
	pcpu_update_empty_pages(chunk, -nr);
}

/* The chunk of a per-CPU address in unit space. */
struct pcpu_chunk *pcpu_chunk_addr_search(void *addr)
{
	if (pcpu_addr_in_chunk(pcpu_first_chunk, addr))
		return pcpu_first_chunk;
	if (pcpu_addr_in_chunk(pcpu_reserved_chunk, addr))
		return pcpu_reserved_chunk;

	/* A later chunk: its pages name it. Any other mapped page names
	 * nothing of ours, so the name is believed only for a listed chunk. */
	void *copy = static_cast<char *>(addr) + pcpu_unit_offsets[raw_smp_processor_id()];
	if (!is_vmalloc_addr(copy))
		return nullptr;
	struct page *page = vmalloc_to_page(copy);
	if (!page)
		return nullptr;
	struct pcpu_chunk *named = pcpu_get_page_chunk(page), *chunk;
	for (int slot = 0; slot < pcpu_nr_slots; slot++)
		list_for_each_entry(chunk, &pcpu_chunk_lists[slot], list)
			if (chunk == named)
				return pcpu_addr_in_chunk(chunk, addr) ? chunk : nullptr;
	return nullptr;
}

/* ---- Balancing ---------------------------------------------------------- */

/*
 * Destroys the entirely free chunks but the first one of the free slot (all
 * of them, or with empty_only those without empty populated pages). Called
 * and returns with pcpu_lock held, dropping it around the page work.
 */
void pcpu_balance_free(bool empty_only, unsigned long *flags) REQUIRES(&pcpu_lock)
{
	LIST_HEAD(to_free);
	struct list_head *free_head = &pcpu_chunk_lists[pcpu_free_slot];
	struct pcpu_chunk *chunk, *next;

	list_for_each_entry_safe(chunk, next, free_head, list) {
		WARN_ON(chunk->immutable);
		if (chunk == list_first_entry(free_head, struct pcpu_chunk, list))
			continue;
		if (!empty_only || chunk->nr_empty_pop_pages == 0)
			list_move(&chunk->list, &to_free);
	}
	if (list_empty(&to_free))
		return;

	spin_unlock_irqrestore(&pcpu_lock, *flags);
	list_for_each_entry_safe(chunk, next, &to_free, list) {
		unsigned long rs, re;
		for_each_set_bitrange(rs, re, chunk->populated, static_cast<unsigned long>(chunk->nr_pages)) {
			pcpu_depopulate_chunk(chunk, static_cast<int>(rs), static_cast<int>(re));
			spin_lock_irqsave(&pcpu_lock, *flags);
			pcpu_chunk_depopulated(chunk, static_cast<int>(rs), static_cast<int>(re));
			spin_unlock_irqrestore(&pcpu_lock, *flags);
		}
		list_del(&chunk->list);
		pcpu_destroy_chunk(chunk);
	}
	spin_lock_irqsave(&pcpu_lock, *flags);
}

/*
 * Gives back the empty populated pages of the chunks free_percpu isolated,
 * scanning each from its last page so that used pages gather at the start.
 */
void pcpu_reclaim_populated(unsigned long *flags) REQUIRES(&pcpu_lock)
{
	struct list_head *head = &pcpu_chunk_lists[pcpu_to_depopulate_slot];

	while (!list_empty(head)) {
		struct pcpu_chunk *chunk = list_first_entry(head, struct pcpu_chunk, list);
		int freed_page_start = chunk->nr_pages, freed_page_end = 0;
		bool reintegrate = false;
		int i, end;

		WARN_ON(chunk->immutable);
		for (i = chunk->nr_pages - 1, end = -1; i >= 0; i--) {
			if (chunk->nr_empty_pop_pages == 0)
				break;
			/* Keep what atomic callers may need. */
			if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}
			struct pcpu_block_md *block = chunk->md_blocks + i;
			if (block->contig_hint == block_bits && test_bit(static_cast<unsigned long>(i), chunk->populated)) {
				if (end == -1)
					end = i;
				if (i > 0)
					continue;
				i--;
			}
			if (end == -1)
				continue;

			spin_unlock_irqrestore(&pcpu_lock, *flags);
			pcpu_depopulate_chunk(chunk, i + 1, end + 1);
			spin_lock_irqsave(&pcpu_lock, *flags);
			pcpu_chunk_depopulated(chunk, i + 1, end + 1);
			freed_page_start = min(freed_page_start, i + 1);
			freed_page_end = max(freed_page_end, end + 1);
			end = -1;
		}

		if (freed_page_start < freed_page_end) {
			spin_unlock_irqrestore(&pcpu_lock, *flags);
			pcpu_post_unmap_tlb_flush(chunk, freed_page_start, freed_page_end);
			spin_lock_irqsave(&pcpu_lock, *flags);
		}

		if (reintegrate || chunk->free_bytes == pcpu_unit_size)
			pcpu_reintegrate_chunk(chunk);
		else
			list_move_tail(&chunk->list, &pcpu_chunk_lists[pcpu_sidelined_slot]);
	}
}

/* Keeps PCPU_EMPTY_POP_PAGES_HIGH populated free pages for atomic callers,
 * filling the fullest chunks first, creating a chunk when none has room. */
void pcpu_balance_populated(unsigned long *flags) REQUIRES(&pcpu_lock)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	struct pcpu_chunk *chunk;
	int nr_to_pop;

retry_pop:
	if (pcpu_atomic_alloc_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		pcpu_atomic_alloc_failed = false;
	} else {
		nr_to_pop = clamp(PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages, 0,
				  PCPU_EMPTY_POP_PAGES_HIGH);
	}

	for (int slot = pcpu_size_to_slot(PAGE_SIZE); slot <= pcpu_free_slot && nr_to_pop; slot++) {
		int nr_unpop = 0;
		list_for_each_entry(chunk, &pcpu_chunk_lists[slot], list) {
			nr_unpop = chunk->nr_pages - chunk->nr_populated;
			if (nr_unpop)
				break;
		}
		if (!nr_unpop)
			continue;

		/* The chunk cannot go away: its destruction needs the mutex. */
		unsigned long rs = 0, re;
		for (;;) {
			rs = find_next_zero_bit(chunk->populated, static_cast<unsigned long>(chunk->nr_pages), rs);
			if (rs >= static_cast<unsigned long>(chunk->nr_pages))
				break;
			re = find_next_bit(chunk->populated, static_cast<unsigned long>(chunk->nr_pages), rs + 1);
			int nr = min(static_cast<int>(re - rs), nr_to_pop);

			spin_unlock_irqrestore(&pcpu_lock, *flags);
			int ret = pcpu_populate_chunk(chunk, static_cast<int>(rs), static_cast<int>(rs) + nr, gfp);
			spin_lock_irqsave(&pcpu_lock, *flags);
			if (!ret) {
				nr_to_pop -= nr;
				pcpu_chunk_populated(chunk, static_cast<int>(rs), static_cast<int>(rs) + nr);
			} else {
				nr_to_pop = 0;
			}
			if (!nr_to_pop)
				break;
			rs = re + 1;
		}
	}

	if (nr_to_pop) {
		spin_unlock_irqrestore(&pcpu_lock, *flags);
		chunk = pcpu_create_chunk(gfp);
		spin_lock_irqsave(&pcpu_lock, *flags);
		if (chunk) {
			pcpu_chunk_relocate(chunk, -1);
			goto retry_pop;
		}
	}
}

} // namespace

void pcpu_balance_workfn(struct work_struct *)
{
	unsigned long flags;

	/* CALL SITE: memalloc_noio_save()/memalloc_noio_restore() around the
	 * work once tasks carry allocation scopes. */
	mutex_lock(&pcpu_alloc_mutex);
	spin_lock_irqsave(&pcpu_lock, flags);

	pcpu_balance_free(false, &flags);
	pcpu_reclaim_populated(&flags);
	pcpu_balance_populated(&flags);
	pcpu_balance_free(true, &flags);

	spin_unlock_irqrestore(&pcpu_lock, flags);
	mutex_unlock(&pcpu_alloc_mutex);
}

DECLARE_WORK(pcpu_balance_work, pcpu_balance_workfn);

namespace {

/* The work populates, frees and reclaims chunks, which atomic callers
 * and the free path cannot do themselves. */
void pcpu_schedule_balance_work(void)
{
	if (pcpu_async_enabled)
		schedule_work(&pcpu_balance_work);
}

/* Whether a chunk has enough empty populated pages to give some back. */
bool pcpu_should_reclaim_chunk(struct pcpu_chunk *chunk)
{
	if (chunk == pcpu_first_chunk || chunk == pcpu_reserved_chunk)
		return false;
	if (chunk->isolated && chunk->nr_empty_pop_pages)
		return true;
	return pcpu_nr_empty_pop_pages > chunk->nr_empty_pop_pages + PCPU_EMPTY_POP_PAGES_HIGH &&
	       chunk->nr_empty_pop_pages >= chunk->nr_pages / 4;
}


/* ---- Allocation ---------------------------------------------------------- */

/* Holds pcpu_alloc_mutex only when the caller may sleep, which the
 * thread-safety analysis cannot follow: not checked. */
void __percpu *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp) NO_THREAD_SAFETY_ANALYSIS
{
	gfp = current_gfp_context(gfp);
	/* What page and metadata allocations may use of the caller's flags. */
	gfp_t pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	bool is_atomic = !(gfp & __GFP_DIRECT_RECLAIM);
	bool do_warn = !(gfp & __GFP_NOWARN);
	const char *err;
	struct pcpu_chunk *chunk;
	unsigned long flags;
	int slot, off = 0;

	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	size = ALIGN(size, static_cast<size_t>(PCPU_MIN_ALLOC_SIZE));
	int bits = static_cast<int>(size >> PCPU_MIN_ALLOC_SHIFT);
	int bit_align = static_cast<int>(align >> PCPU_MIN_ALLOC_SHIFT);

	if (unlikely(!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE ||
		     (align & (align - 1)))) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}

	/* CALL SITE: pcpu_memcg_pre_alloc_hook() once memory control groups
	 * exist; without kernel-memory accounting nothing is charged. */

	if (!is_atomic) {
		/* A fatal signal would end the wait; no task is killed before
		 * signals exist, so this is only the uninterruptible form. */
		if (gfp & __GFP_NOFAIL) {
			mutex_lock(&pcpu_alloc_mutex);
		} else if (mutex_lock_killable(&pcpu_alloc_mutex)) {
			return nullptr;
		}
	}

	spin_lock_irqsave(&pcpu_lock, flags);

	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		off = pcpu_find_block_fit(chunk, bits, bit_align, is_atomic);
		if (off < 0) {
			err = "alloc from reserved chunk failed";
			goto fail_unlock;
		}
		off = pcpu_alloc_area(chunk, bits, bit_align, off);
		if (off >= 0)
			goto area_found;
		err = "alloc from reserved chunk failed";
		goto fail_unlock;
	}

restart:
	for (slot = pcpu_size_to_slot(static_cast<int>(size)); slot <= pcpu_free_slot; slot++) {
		struct pcpu_chunk *next;
		list_for_each_entry_safe(chunk, next, &pcpu_chunk_lists[slot], list) {
			off = pcpu_find_block_fit(chunk, bits, bit_align, is_atomic);
			if (off < 0) {
				if (slot < PCPU_SLOT_FAIL_THRESHOLD)
					pcpu_chunk_move(chunk, 0);
				continue;
			}
			off = pcpu_alloc_area(chunk, bits, bit_align, off);
			if (off >= 0) {
				pcpu_reintegrate_chunk(chunk);
				goto area_found;
			}
		}
	}

	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail;
	}

	if (list_empty(&pcpu_chunk_lists[pcpu_free_slot])) {
		chunk = pcpu_create_chunk(pcpu_gfp);
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail;
		}
		spin_lock_irqsave(&pcpu_lock, flags);
		pcpu_chunk_relocate(chunk, -1);
	} else {
		spin_lock_irqsave(&pcpu_lock, flags);
	}
	goto restart;

area_found:
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (!is_atomic) {
		unsigned long rs = PFN_DOWN(static_cast<unsigned long>(off));
		unsigned long re = PFN_UP(static_cast<unsigned long>(off) + size);
		unsigned long pend;

		/* Back the pages the area touches that are not yet backed. */
		for (;;) {
			rs = find_next_zero_bit(chunk->populated, re, rs);
			if (rs >= re)
				break;
			pend = find_next_bit(chunk->populated, re, rs + 1);
			WARN_ON(chunk->immutable);

			int ret = pcpu_populate_chunk(chunk, static_cast<int>(rs), static_cast<int>(pend),
						      pcpu_gfp);
			spin_lock_irqsave(&pcpu_lock, flags);
			if (ret) {
				pcpu_free_area(chunk, off);
				spin_unlock_irqrestore(&pcpu_lock, flags);
				err = "failed to populate";
				goto fail;
			}
			pcpu_chunk_populated(chunk, static_cast<int>(rs), static_cast<int>(pend));
			spin_unlock_irqrestore(&pcpu_lock, flags);
			rs = pend + 1;
		}
		mutex_unlock(&pcpu_alloc_mutex);
	}

	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();

	{
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			memset(reinterpret_cast<void *>(pcpu_chunk_addr(chunk, cpu, 0) + static_cast<unsigned long>(off)),
			       0, size);
	}

	/* CALL SITE: the percpu_alloc_percpu event and
	 * pcpu_memcg_post_alloc_hook(), once tracing and memory control
	 * groups exist. */
	return reinterpret_cast<void __percpu *>(
		reinterpret_cast<unsigned long>(chunk->base_addr) + static_cast<unsigned long>(off) +
		(reinterpret_cast<unsigned long>(__per_cpu_start) - reinterpret_cast<unsigned long>(pcpu_base_addr)));

fail_unlock:
	spin_unlock_irqrestore(&pcpu_lock, flags);
fail:
	/* CALL SITE: the percpu_alloc_percpu_fail event once tracing exists. */
	if (do_warn && pcpu_warn_limit) {
		pr_warn("allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic,
			err);
		if (!is_atomic)
			dump_stack();
		if (!--pcpu_warn_limit)
			pr_info("limit reached, disable warning\n");
	}

	if (is_atomic) {
		pcpu_atomic_alloc_failed = true;
		pcpu_schedule_balance_work();
	} else {
		mutex_unlock(&pcpu_alloc_mutex);
	}
	return nullptr;
}

} // namespace

int __pcpu_size_to_slot(int size)
{
	int highbit = fls(static_cast<unsigned int>(size));
	return max(highbit - 3, 1);
}

int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	const struct pcpu_block_md *chunk_md = &chunk->chunk_md;

	if (chunk->free_bytes < PCPU_MIN_ALLOC_SIZE || chunk_md->contig_hint == 0)
		return 0;
	return pcpu_size_to_slot(chunk_md->contig_hint * PCPU_MIN_ALLOC_SIZE);
}

void __percpu *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc(size, align, false, gfp);
}

void __percpu *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, false, GFP_KERNEL);
}

void __percpu *__alloc_reserved_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, true, GFP_KERNEL);
}

void free_percpu(void __percpu *ptr)
{
	bool need_balance = false;

	if (!ptr)
		return;

	/* CALL SITE: kmemleak_free_percpu(ptr) once kmemleak exists. */

	/* Back from the template's address space to the units'. */
	void *addr = reinterpret_cast<void *>(reinterpret_cast<unsigned long>(ptr) +
					      reinterpret_cast<unsigned long>(pcpu_base_addr) -
					      reinterpret_cast<unsigned long>(__per_cpu_start));

	{
		spin_lock_irqsave_guard guard(&pcpu_lock);

		struct pcpu_chunk *chunk = pcpu_chunk_addr_search(addr);
		if (WARN(!chunk, "percpu: free of %p, which no chunk holds\n", ptr))
			return;
		int off = static_cast<int>(reinterpret_cast<unsigned long>(addr) -
					   reinterpret_cast<unsigned long>(chunk->base_addr));
		int size = pcpu_free_area(chunk, off);

		/* CALL SITE: pcpu_memcg_free_hook(chunk, off, size) once memory
		 * control groups exist; first-chunk areas are never charged. */
		(void)size;

		if (!chunk->isolated && chunk->free_bytes == pcpu_unit_size) {
			/* Entirely free: worth destroying if another free chunk waits. */
			struct pcpu_chunk *pos;
			list_for_each_entry(pos, &pcpu_chunk_lists[pcpu_free_slot], list)
				if (pos != chunk) {
					need_balance = true;
					break;
				}
		} else if (pcpu_should_reclaim_chunk(chunk)) {
			pcpu_isolate_chunk(chunk);
			need_balance = true;
		}

		/* CALL SITE: the percpu_free_percpu event once tracing exists. */
	}

	if (need_balance)
		pcpu_schedule_balance_work();
}

bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr)
{
	auto static_size = static_cast<unsigned long>(__per_cpu_end - __per_cpu_start);
	auto base = reinterpret_cast<unsigned long>(pcpu_base_addr);
	unsigned int cpu;

	if (!pcpu_base_addr)
		return false;
	for_each_possible_cpu(cpu) {
		unsigned long start = base + pcpu_unit_offsets[cpu];
		if (addr >= start && addr < start + static_size) {
			/* The boot CPU's copy is the canonical one. */
			if (can_addr)
				*can_addr = addr - start + base + pcpu_unit_offsets[0];
			return true;
		}
	}
	return false;
}

bool is_kernel_percpu_address(unsigned long addr) { return __is_kernel_percpu_address(addr, nullptr); }

phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	auto va = reinterpret_cast<unsigned long>(addr);
	auto base = reinterpret_cast<unsigned long>(pcpu_base_addr);
	auto first_low = base + pcpu_unit_page_offset(pcpu_low_unit_cpu, 0);
	auto first_high = base + pcpu_unit_page_offset(pcpu_high_unit_cpu, pcpu_unit_pages);
	bool in_first_chunk = false;

	if (va >= first_low && va < first_high) {
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			auto start = reinterpret_cast<unsigned long>(per_cpu_ptr(__per_cpu_start, cpu));
			if (va >= start && va < start + static_cast<unsigned long>(pcpu_unit_size)) {
				in_first_chunk = true;
				break;
			}
		}
	}

	/* The embedded first chunk lies in the linear map; later chunks are
	 * virtually mapped. */
	if (in_first_chunk && !is_vmalloc_addr(addr))
		return __pa(addr);
	struct page *page = vmalloc_to_page(addr);
	if (!page)
		return 0;
	return PFN_PHYS(page_to_pfn(page)) + offset_in_page(addr);
}

unsigned long pcpu_nr_pages(void) { return pcpu_nr_populated * static_cast<unsigned long>(pcpu_nr_units); }

static int __init percpu_enable_async(void)
{
	pcpu_async_enabled = true;
	return 0;
}
subsys_initcall(percpu_enable_async);

/* ---- The first chunk ----------------------------------------------------- */

struct pcpu_alloc_info *__init pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = ALIGN(sizeof(struct pcpu_alloc_info) +
					 static_cast<size_t>(nr_groups) * sizeof(struct pcpu_group_info),
				 __alignof__(unsigned int));
	size_t ai_size = base_size + static_cast<size_t>(nr_units) * sizeof(unsigned int);

	auto *ptr = static_cast<char *>(memblock_alloc(PFN_ALIGN(ai_size), PAGE_SIZE));
	if (!ptr)
		return nullptr;
	auto *ai = reinterpret_cast<struct pcpu_alloc_info *>(ptr);
	ai->groups[0].cpu_map = reinterpret_cast<unsigned int *>(ptr + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = NR_CPUS;
	ai->nr_groups = nr_groups;
	ai->__ai_size = PFN_ALIGN(ai_size);
	return ai;
}

void __init pcpu_free_alloc_info(struct pcpu_alloc_info *ai)
{
	memblock_free(ai, ai->__ai_size);
}

void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai)
{
	int group_width = 1, cpu_width = 1;
	char empty_str[] = "--------";
	int alloc = 0, alloc_end = 0;
	int v;

	for (v = ai->nr_groups; v /= 10;)
		group_width++;
	for (v = static_cast<int>(num_possible_cpus()); v /= 10;)
		cpu_width++;
	empty_str[min(cpu_width, static_cast<int>(sizeof(empty_str)) - 1)] = '\0';

	int upa = static_cast<int>(ai->alloc_size / ai->unit_size);
	int width = upa * (cpu_width + 1) + group_width + 3;
	int apl = 1 << (fls(static_cast<unsigned int>(max(60 / width, 1))) - 1);

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size,
	       ai->reserved_size, ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size,
	       ai->atom_size);

	for (int group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];
		int unit = 0, unit_end = 0;

		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", lvl);
			}
			pr_cont("[%0*d] ", group_width, group);
			for (unit_end += upa; unit < unit_end; unit++) {
				if (gi->cpu_map[unit] != NR_CPUS)
					pr_cont("%0*u ", cpu_width, gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty_str);
			}
		}
	}
	pr_cont("\n");
}

namespace {

void *__init pcpu_boot_zalloc(size_t size, size_t align, const char *func)
{
	void *ptr = memblock_alloc(size, align);
	if (!ptr)
		panic("%s: Failed to allocate %zu bytes\n", func, size);
	return ptr;
}

/* One part of the first chunk: [tmp_addr, tmp_addr + map_size) in the
 * boot CPU's unit, the rest of its first and last page hidden. */
struct pcpu_chunk *__init pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	static const char func[] = "pcpu_alloc_first_chunk";
	unsigned long aligned_addr = tmp_addr & PAGE_MASK;
	int start_offset = static_cast<int>(tmp_addr - aligned_addr);
	int region_size = static_cast<int>(ALIGN(static_cast<unsigned long>(start_offset + map_size), PAGE_SIZE));
	int nr_pages = region_size >> PAGE_SHIFT;

	size_t alloc_size = sizeof(struct pcpu_chunk) + BITS_TO_LONGS(nr_pages) * sizeof(unsigned long);
	auto *chunk = static_cast<struct pcpu_chunk *>(pcpu_boot_zalloc(alloc_size, SMP_CACHE_BYTES, func));

	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = reinterpret_cast<void *>(aligned_addr);
	chunk->start_offset = start_offset;
	chunk->end_offset = region_size - start_offset - map_size;
	chunk->nr_pages = nr_pages;

	int region_bits = pcpu_chunk_map_bits(chunk);
	chunk->alloc_map = static_cast<unsigned long *>(pcpu_boot_zalloc(
		BITS_TO_LONGS(region_bits) * sizeof(unsigned long), SMP_CACHE_BYTES, func));
	chunk->bound_map = static_cast<unsigned long *>(pcpu_boot_zalloc(
		BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), SMP_CACHE_BYTES, func));
	chunk->md_blocks = static_cast<struct pcpu_block_md *>(pcpu_boot_zalloc(
		static_cast<size_t>(pcpu_chunk_nr_blocks(chunk)) * sizeof(struct pcpu_block_md),
		SMP_CACHE_BYTES, func));
	/* First-chunk memory is never charged to a memory control group. */
	chunk->obj_cgroups = nullptr;
	pcpu_init_md_blocks(chunk);

	chunk->immutable = true;
	bitmap_fill(chunk->populated, static_cast<unsigned int>(chunk->nr_pages));
	chunk->nr_populated = chunk->nr_pages;
	chunk->nr_empty_pop_pages = chunk->nr_pages;
	chunk->free_bytes = map_size;

	if (chunk->start_offset) {
		int offset_bits = chunk->start_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, 0, static_cast<unsigned int>(offset_bits));
		__set_bit(0, chunk->bound_map);
		__set_bit(static_cast<unsigned long>(offset_bits), chunk->bound_map);
		chunk->chunk_md.first_free = offset_bits;
		pcpu_block_update_hint_alloc(chunk, 0, offset_bits);
	}

	if (chunk->end_offset) {
		int offset_bits = chunk->end_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, static_cast<unsigned int>(region_bits - offset_bits),
			   static_cast<unsigned int>(offset_bits));
		__set_bit(static_cast<unsigned long>((start_offset + map_size) / PCPU_MIN_ALLOC_SIZE),
			  chunk->bound_map);
		__set_bit(static_cast<unsigned long>(region_bits), chunk->bound_map);
		pcpu_block_update_hint_alloc(chunk, region_bits - offset_bits, offset_bits);
	}
	return chunk;
}

} // namespace

void __init pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;

#define PCPU_SETUP_BUG_ON(cond)                                                                  \
	do {                                                                                     \
		if (unlikely(cond)) {                                                            \
			pr_emerg("failed to initialize, %s\n", #cond);                           \
			pr_emerg("cpu_possible_mask=%*pb\n", static_cast<int>(nr_cpu_ids),       \
				 cpumask_bits(cpu_possible_mask));                               \
			pcpu_dump_alloc_info(KERN_EMERG, ai);                                    \
			BUG();                                                                   \
		}                                                                                \
	} while (0)

	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(offset_in_page(__per_cpu_start));
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page(base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);
	PCPU_SETUP_BUG_ON(!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE));

	static const char func[] = "pcpu_setup_first_chunk";
	auto *group_offsets = static_cast<unsigned long *>(pcpu_boot_zalloc(
		static_cast<size_t>(ai->nr_groups) * sizeof(unsigned long), SMP_CACHE_BYTES, func));
	auto *group_sizes = static_cast<size_t *>(pcpu_boot_zalloc(
		static_cast<size_t>(ai->nr_groups) * sizeof(size_t), SMP_CACHE_BYTES, func));
	auto *unit_map = static_cast<int *>(
		pcpu_boot_zalloc(nr_cpu_ids * sizeof(int), SMP_CACHE_BYTES, func));
	auto *unit_off = static_cast<unsigned long *>(
		pcpu_boot_zalloc(nr_cpu_ids * sizeof(unsigned long), SMP_CACHE_BYTES, func));

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		unit_map[cpu] = static_cast<int>(UINT_MAX);
	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	int unit = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];

		group_offsets[group] = gi->base_offset;
		group_sizes[group] = static_cast<size_t>(gi->nr_units) * ai->unit_size;

		for (int i = 0; i < gi->nr_units; i++) {
			unsigned int cpu = gi->cpu_map[i];
			if (cpu == NR_CPUS)
				continue;

			PCPU_SETUP_BUG_ON(cpu >= nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(static_cast<int>(cpu)));
			PCPU_SETUP_BUG_ON(unit_map[cpu] != static_cast<int>(UINT_MAX));

			unit_map[cpu] = unit + i;
			unit_off[cpu] = gi->base_offset + static_cast<unsigned long>(i) * ai->unit_size;

			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
		unit += gi->nr_units;
	}
	pcpu_nr_units = unit;

	{
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			PCPU_SETUP_BUG_ON(unit_map[cpu] == static_cast<int>(UINT_MAX));
	}
#undef PCPU_SETUP_BUG_ON

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = unit_map;
	pcpu_unit_offsets = unit_off;

	pcpu_unit_pages = static_cast<int>(ai->unit_size >> PAGE_SHIFT);
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = static_cast<int>(ai->atom_size);
	pcpu_chunk_struct_size = sizeof(struct pcpu_chunk) +
				 BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	/* Above the size slots: sidelined, entirely free, to depopulate. */
	pcpu_sidelined_slot = __pcpu_size_to_slot(pcpu_unit_size) + 1;
	pcpu_free_slot = pcpu_sidelined_slot + 1;
	pcpu_to_depopulate_slot = pcpu_free_slot + 1;
	pcpu_nr_slots = pcpu_to_depopulate_slot + 1;
	pcpu_chunk_lists = static_cast<struct list_head *>(pcpu_boot_zalloc(
		static_cast<size_t>(pcpu_nr_slots) * sizeof(struct list_head), SMP_CACHE_BYTES, func));
	for (int i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_chunk_lists[i]);

	/* The static part ends on a 4-byte boundary; the dynamic part gives
	 * up what that rounding takes. */
	size_t static_size = ALIGN(ai->static_size, static_cast<size_t>(PCPU_MIN_ALLOC_SIZE));
	size_t dyn_size = ai->dyn_size - (static_size - ai->static_size);

	unsigned long tmp_addr = reinterpret_cast<unsigned long>(base_addr) + static_size;
	if (ai->reserved_size)
		pcpu_reserved_chunk = pcpu_alloc_first_chunk(tmp_addr, static_cast<int>(ai->reserved_size));
	tmp_addr = reinterpret_cast<unsigned long>(base_addr) + static_size + ai->reserved_size;
	pcpu_first_chunk = pcpu_alloc_first_chunk(tmp_addr, static_cast<int>(dyn_size));

	pcpu_nr_empty_pop_pages = pcpu_first_chunk->nr_empty_pop_pages;
	pcpu_chunk_relocate(pcpu_first_chunk, -1);

	pcpu_nr_populated += PFN_DOWN(size_sum);
	/* CALL SITE: the percpu_create_chunk event for base_addr once tracing exists. */
	pcpu_base_addr = base_addr;
}

namespace {

/* The layout of one unit per possible CPU, grouped by distance. */
struct pcpu_alloc_info *__init pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size,
						     size_t atom_size,
						     pcpu_fc_cpu_distance_fn_t *cpu_distance_fn)
{
	int group_map[NR_CPUS] = {};
	int group_cnt[NR_CPUS] = {};
	const auto static_size = static_cast<size_t>(__per_cpu_end - __per_cpu_start);
	int nr_groups, nr_units = 0;
	unsigned int cpu, tcpu;

	size_t size_sum = PFN_ALIGN(static_size + reserved_size +
				    max(dyn_size, static_cast<size_t>(PERCPU_DYNAMIC_EARLY_SIZE)));
	dyn_size = size_sum - static_size - reserved_size;

	size_t min_unit_size = max(size_sum, static_cast<size_t>(PCPU_MIN_UNIT_SIZE));

	/* The most units one allocation of the atom size can hold. */
	size_t alloc_size = roundup(min_unit_size, atom_size);
	int upa = static_cast<int>(alloc_size / min_unit_size);
	while (alloc_size % static_cast<size_t>(upa) || offset_in_page(alloc_size / static_cast<size_t>(upa)))
		upa--;
	int max_upa = upa;

	/* Groups of CPUs at local distance from each other. */
	unsigned long mask = cpumask_bits(cpu_possible_mask)[0] & ((1UL << NR_CPUS) - 1);
	int group;
	for (group = 0; mask; group++) {
		cpu = static_cast<unsigned int>(__ffs(mask));
		group_map[cpu] = group;
		group_cnt[group]++;
		mask &= ~(1UL << cpu);

		for (tcpu = cpu + 1; tcpu < nr_cpu_ids; tcpu++) {
			if (!(mask & (1UL << tcpu)))
				continue;
			if (!cpu_distance_fn ||
			    (cpu_distance_fn(cpu, tcpu) == LOCAL_DISTANCE &&
			     cpu_distance_fn(tcpu, cpu) == LOCAL_DISTANCE)) {
				group_map[tcpu] = group;
				group_cnt[group]++;
				mask &= ~(1UL << tcpu);
			}
		}
	}
	nr_groups = group;

	/* Units per allocation: fewest allocations without wasting more
	 * than a third of the possible CPUs' worth of units. */
	int last_allocs = INT_MAX;
	int best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;

		if (alloc_size % static_cast<size_t>(upa) || offset_in_page(alloc_size / static_cast<size_t>(upa)))
			continue;
		for (group = 0; group < nr_groups; group++) {
			int this_allocs = DIV_ROUND_UP(group_cnt[group], upa);
			allocs += this_allocs;
			wasted += this_allocs * upa - group_cnt[group];
		}
		if (wasted > static_cast<int>(num_possible_cpus() / 3))
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	BUG_ON(!best_upa);
	upa = best_upa;

	for (group = 0; group < nr_groups; group++)
		nr_units += roundup(group_cnt[group], upa);

	struct pcpu_alloc_info *ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return nullptr;

	unsigned int *cpu_map = ai->groups[0].cpu_map;
	for (group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += roundup(group_cnt[group], upa);
	}

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / static_cast<size_t>(upa);
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	int unit = 0;
	for (group = 0; group < nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];

		/* As if the groups lay back to back; the caller puts in the
		 * real distances once the areas are allocated. */
		gi->base_offset = static_cast<unsigned long>(unit) * ai->unit_size;
		for_each_possible_cpu(cpu)
			if (group_map[cpu] == group)
				gi->cpu_map[gi->nr_units++] = cpu;
		gi->nr_units = roundup(gi->nr_units, upa);
		unit += gi->nr_units;
	}
	BUG_ON(unit != nr_units);
	return ai;
}

} // namespace

int __init pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
				  pcpu_fc_cpu_distance_fn_t *cpu_distance_fn,
				  pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn)
{
	void **areas = nullptr;
	size_t areas_size = 0;
	int rc = 0;

	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size, cpu_distance_fn);
	if (!ai)
		return -ENOMEM;

	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	areas_size = PFN_ALIGN(static_cast<size_t>(ai->nr_groups) * sizeof(void *));
	areas = static_cast<void **>(memblock_alloc(areas_size, SMP_CACHE_BYTES));
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	{
		char *base = nullptr;
		int highest_group = 0;

		for (int group = 0; group < ai->nr_groups; group++) {
			struct pcpu_group_info *gi = &ai->groups[group];
			unsigned int cpu = NR_CPUS;

			for (int i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
				cpu = gi->cpu_map[i];
			BUG_ON(cpu == NR_CPUS);

			/* Above the DMA zone where there is room, anywhere otherwise. */
			void *ptr = memblock_alloc_try_nid(static_cast<phys_addr_t>(gi->nr_units * ai->unit_size),
							   static_cast<phys_addr_t>(atom_size), PCPU_FC_MIN_ADDR,
							   MEMBLOCK_ALLOC_ACCESSIBLE,
							   cpu_to_nd_fn ? cpu_to_nd_fn(static_cast<int>(cpu)) : NUMA_NO_NODE);
			if (!ptr) {
				rc = -ENOMEM;
				goto out_free_areas;
			}
			areas[group] = ptr;
			if (!base || static_cast<char *>(ptr) < base)
				base = static_cast<char *>(ptr);
			if (ptr > areas[highest_group])
				highest_group = group;
		}

		unsigned long max_distance = static_cast<unsigned long>(static_cast<char *>(areas[highest_group]) - base);
		max_distance += ai->unit_size * static_cast<size_t>(ai->groups[highest_group].nr_units);
		if (max_distance > PCPU_VMALLOC_TOTAL * 3 / 4)
			pr_warn("max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance,
				PCPU_VMALLOC_TOTAL);

		/* Only once every group is allocated, so no unit tail given back
		 * here can be handed to a later group. */
		for (int group = 0; group < ai->nr_groups; group++) {
			struct pcpu_group_info *gi = &ai->groups[group];
			auto *ptr = static_cast<char *>(areas[group]);

			for (int i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
				if (gi->cpu_map[i] == NR_CPUS) {
					memblock_free(ptr, ai->unit_size);
					continue;
				}
				memcpy(ptr, __per_cpu_load, ai->static_size);
				memblock_free(ptr + size_sum, ai->unit_size - size_sum);
			}
		}

		for (int group = 0; group < ai->nr_groups; group++)
			ai->groups[group].base_offset =
				static_cast<unsigned long>(static_cast<char *>(areas[group]) - base);

		pr_info("Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", PFN_DOWN(size_sum), ai->static_size,
			ai->reserved_size, ai->dyn_size, ai->unit_size);

		pcpu_setup_first_chunk(ai, base);
	}
	goto out_free;

out_free_areas:
	for (int group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			memblock_free(areas[group], static_cast<size_t>(ai->groups[group].nr_units) * ai->unit_size);
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		memblock_free(areas, areas_size);
	return rc;
}

void __init setup_per_cpu_areas(void)
{
	if (pcpu_embed_first_chunk(PERCPU_MODULE_RESERVE, PERCPU_DYNAMIC_RESERVE, PAGE_SIZE, nullptr,
				   nullptr) < 0)
		panic("Failed to initialize percpu areas.");

	unsigned long delta = reinterpret_cast<unsigned long>(pcpu_base_addr) -
			      reinterpret_cast<unsigned long>(__per_cpu_start);
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		__per_cpu_offset[cpu] = delta + pcpu_unit_offsets[cpu];
}

/* Only the embedded first chunk exists, so any choice is unknown. */
int __init percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	pr_warn("unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);
