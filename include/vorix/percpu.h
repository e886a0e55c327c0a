/*
 * Per-CPU memory: the first chunk built at start-up and the dynamic
 * allocator that hands out per-CPU areas from it and from later chunks.
 *
 *   struct stats __percpu *s = alloc_percpu(struct stats);
 *   this_cpu_ptr(s)->hits++;          (with preemption off)
 *   for_each_possible_cpu(cpu) total += per_cpu_ptr(s, cpu)->hits;
 *   free_percpu(s);
 */
#pragma once

#include <asm/page.h>
#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/gfp_types.h>
#include <vorix/percpu-defs.h>
#include <vorix/types.h>

/* Allocation granularity: one bitmap bit stands for 4 bytes of a unit, one
 * bitmap block for one page of it. */
#define PCPU_MIN_ALLOC_SHIFT   2
#define PCPU_MIN_ALLOC_SIZE    (1 << PCPU_MIN_ALLOC_SHIFT)
#define PCPU_BITMAP_BLOCK_SIZE PAGE_SIZE
#define PCPU_BITMAP_BLOCK_BITS (PCPU_BITMAP_BLOCK_SIZE >> PCPU_MIN_ALLOC_SHIFT)

/* The largest request, and the smallest unit. */
#define PCPU_MIN_UNIT_SIZE (32 << 10)

/* First-chunk parts: room for loadable modules' per-CPU sections, and the
 * least dynamic space every boot has. */
#define PERCPU_MODULE_RESERVE     (8 << 10)
#define PERCPU_DYNAMIC_EARLY_SIZE (20 << 10)

/*
 * The dynamic part the first chunk is built with. Chunks beyond the first
 * need virtually mapped memory; until that can back them, the first chunk
 * serves every dynamic allocation, so it starts with room to spare.
 */
#define PERCPU_DYNAMIC_RESERVE (64 << 10)

/* The template section in the image. */
EXTERN_C char __per_cpu_start[], __per_cpu_end[], __per_cpu_load[];

struct pcpu_group_info {
	int nr_units;               /* aligned to units per allocation */
	unsigned long base_offset;  /* from the first chunk's base */
	unsigned int *cpu_map;      /* unit to CPU; NR_CPUS for an unused unit */
};
static_assert(sizeof(struct pcpu_group_info) == 12);

struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	size_t __ai_size;           /* page-rounded size of the whole record */
	int nr_groups;
	struct pcpu_group_info groups[];
};
static_assert(sizeof(struct pcpu_alloc_info) == 32);

enum pcpu_fc : int {
	PCPU_FC_AUTO,
	PCPU_FC_EMBED,
	PCPU_FC_PAGE,
	PCPU_FC_NR,
};

typedef int(pcpu_fc_cpu_to_node_fn_t)(int cpu);
typedef int(pcpu_fc_cpu_distance_fn_t)(unsigned int from, unsigned int to);

extern "C" {

extern const char *const pcpu_fc_names[PCPU_FC_NR];
extern enum pcpu_fc pcpu_chosen_fc;

/* The first chunk's base and each CPU's unit offset from it. */
extern void *pcpu_base_addr;
extern const unsigned long *pcpu_unit_offsets;

struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(struct pcpu_alloc_info *ai);
void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr);
[[nodiscard]] int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
					 pcpu_fc_cpu_distance_fn_t *cpu_distance_fn,
					 pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn);
void setup_per_cpu_areas(void);

/* Each returns a per-CPU pointer to zeroed memory on every CPU, or null. */
[[nodiscard]] void __percpu *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
[[nodiscard]] void __percpu *__alloc_percpu(size_t size, size_t align);
[[nodiscard]] void __percpu *__alloc_reserved_percpu(size_t size, size_t align);
void free_percpu(void __percpu *__pdata);

phys_addr_t per_cpu_ptr_to_phys(void *addr);
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr);
bool is_kernel_percpu_address(unsigned long addr);
unsigned long pcpu_nr_pages(void);

} // extern "C"

#define alloc_percpu_gfp(type, gfp) \
	((__typeof__(type) __percpu *)__alloc_percpu_gfp(sizeof(type), __alignof__(type), (gfp)))
#define alloc_percpu(type) \
	((__typeof__(type) __percpu *)__alloc_percpu(sizeof(type), __alignof__(type)))
