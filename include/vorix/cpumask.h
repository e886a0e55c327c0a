/*
 * Processor masks, start-up form: the possible, present and online sets.
 *
 * The board can carry NR_CPUS processors and the per-CPU areas hold a unit
 * for each of them, so every one of them is possible; only the boot
 * processor is online until secondary start-up exists.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/threads.h>

/* One word holds every processor the board can carry. */
static_assert(NR_CPUS < 32);

struct cpumask {
	unsigned long bits[1];
};

#define cpumask_bits(maskp) ((maskp)->bits)
#define nr_cpu_ids          ((unsigned int)NR_CPUS)
#define nr_cpumask_bits     nr_cpu_ids

inline constinit struct cpumask __cpu_possible_mask = {{(1UL << NR_CPUS) - 1}};
inline constinit struct cpumask __cpu_online_mask = {{1UL}};
inline constinit struct cpumask __cpu_active_mask = {{1UL}};

#define cpu_possible_mask ((const struct cpumask *)&__cpu_possible_mask)
#define cpu_online_mask   ((const struct cpumask *)&__cpu_online_mask)
#define cpu_present_mask  cpu_possible_mask
#define cpu_active_mask   ((const struct cpumask *)&__cpu_active_mask)

static inline bool cpumask_test_cpu(int cpu, const struct cpumask *mask)
{
	return cpu >= 0 && static_cast<unsigned int>(cpu) < nr_cpu_ids &&
	       (cpumask_bits(mask)[0] >> cpu) & 1;
}

static inline unsigned int cpumask_next(int n, const struct cpumask *mask)
{
	unsigned int cpu = static_cast<unsigned int>(n + 1);
	while (cpu < nr_cpu_ids && !((cpumask_bits(mask)[0] >> cpu) & 1))
		cpu++;
	return cpu;
}

static inline unsigned int cpumask_first(const struct cpumask *mask) { return cpumask_next(-1, mask); }

static inline unsigned int cpumask_weight(const struct cpumask *mask)
{
	return static_cast<unsigned int>(__builtin_popcountl(cpumask_bits(mask)[0] & ((1UL << NR_CPUS) - 1)));
}

#define for_each_cpu(cpu, mask)                                        \
	for ((cpu) = -1; (cpu) = static_cast<int>(cpumask_next((cpu), (mask))), \
	     static_cast<unsigned int>(cpu) < nr_cpu_ids;)

#define cpu_possible(cpu) cpumask_test_cpu((cpu), cpu_possible_mask)
#define cpu_online(cpu)   cpumask_test_cpu((cpu), cpu_online_mask)
#define cpu_present(cpu)  cpumask_test_cpu((cpu), cpu_present_mask)
#define cpu_active(cpu)   cpumask_test_cpu((cpu), cpu_active_mask)
#define cpu_dying(cpu)    false

#define num_possible_cpus() cpumask_weight(cpu_possible_mask)
#define num_online_cpus()   cpumask_weight(cpu_online_mask)

#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_online_cpu(cpu)   for_each_cpu((cpu), cpu_online_mask)
#define for_each_present_cpu(cpu)  for_each_cpu((cpu), cpu_present_mask)

/* Changing and combining masks. The result of the two-mask operations
 * covers the valid CPU numbers only. */
#define CPU_BITS_ALL ((1UL << NR_CPUS) - 1)
#define CPU_MASK_ALL  {{CPU_BITS_ALL}}
#define CPU_MASK_NONE {{0UL}}
#define CPU_MASK_CPU0 {{1UL}}

static inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *dst)
{
	__atomic_fetch_or(&cpumask_bits(dst)[0], 1UL << cpu, __ATOMIC_RELAXED);
}

static inline void cpumask_clear_cpu(unsigned int cpu, struct cpumask *dst)
{
	__atomic_fetch_and(&cpumask_bits(dst)[0], ~(1UL << cpu), __ATOMIC_RELAXED);
}

static inline void cpumask_clear(struct cpumask *dst) { cpumask_bits(dst)[0] = 0; }
static inline void cpumask_setall(struct cpumask *dst) { cpumask_bits(dst)[0] = CPU_BITS_ALL; }

static inline void cpumask_copy(struct cpumask *dst, const struct cpumask *src)
{
	cpumask_bits(dst)[0] = cpumask_bits(src)[0];
}

/* dst = a & b; true when the result is not empty. */
static inline bool cpumask_and(struct cpumask *dst, const struct cpumask *a, const struct cpumask *b)
{
	cpumask_bits(dst)[0] = cpumask_bits(a)[0] & cpumask_bits(b)[0] & CPU_BITS_ALL;
	return cpumask_bits(dst)[0] != 0;
}

static inline void cpumask_or(struct cpumask *dst, const struct cpumask *a, const struct cpumask *b)
{
	cpumask_bits(dst)[0] = (cpumask_bits(a)[0] | cpumask_bits(b)[0]) & CPU_BITS_ALL;
}

static inline bool cpumask_empty(const struct cpumask *m) { return !(cpumask_bits(m)[0] & CPU_BITS_ALL); }

static inline bool cpumask_equal(const struct cpumask *a, const struct cpumask *b)
{
	return ((cpumask_bits(a)[0] ^ cpumask_bits(b)[0]) & CPU_BITS_ALL) == 0;
}

/* Every CPU of a is in b. */
static inline bool cpumask_subset(const struct cpumask *a, const struct cpumask *b)
{
	return (cpumask_bits(a)[0] & ~cpumask_bits(b)[0] & CPU_BITS_ALL) == 0;
}

static inline bool cpumask_intersects(const struct cpumask *a, const struct cpumask *b)
{
	return (cpumask_bits(a)[0] & cpumask_bits(b)[0] & CPU_BITS_ALL) != 0;
}

/* The first CPU in both masks, or nr_cpu_ids. */
static inline unsigned int cpumask_first_and(const struct cpumask *a, const struct cpumask *b)
{
	unsigned long both = cpumask_bits(a)[0] & cpumask_bits(b)[0] & CPU_BITS_ALL;
	return both ? static_cast<unsigned int>(__builtin_ctzl(both)) : nr_cpu_ids;
}

/* The mask of one CPU. */
inline constexpr struct cpumask __cpu_single_masks[NR_CPUS] = {{{1UL << 0}}, {{1UL << 1}}};
static_assert(NR_CPUS == 2, "__cpu_single_masks lists one mask per CPU");
#define cpumask_of(cpu) (&__cpu_single_masks[(cpu)])

/* A CPU in both masks, starting after the one this CPU chose last time and
 * wrapping around, so that many changes at once spread over the CPUs; or
 * nr_cpu_ids when the masks share none. */
EXTERN_C unsigned int cpumask_any_and_distribute(const struct cpumask *a, const struct cpumask *b);

#define cpumask_any(mask) cpumask_first(mask)
