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

#define cpu_possible_mask ((const struct cpumask *)&__cpu_possible_mask)
#define cpu_online_mask   ((const struct cpumask *)&__cpu_online_mask)
#define cpu_present_mask  cpu_possible_mask
/* Every processor the board can carry. */
inline constexpr struct cpumask __cpu_all_mask = {{(1UL << NR_CPUS) - 1}};
#define cpu_all_mask (&__cpu_all_mask)
/* The arguments of "%*pbl" for a mask. */
#define cpumask_pr_args(maskp) static_cast<int>(nr_cpu_ids), cpumask_bits(maskp)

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

#define num_possible_cpus() cpumask_weight(cpu_possible_mask)
#define num_online_cpus()   cpumask_weight(cpu_online_mask)

#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_online_cpu(cpu)   for_each_cpu((cpu), cpu_online_mask)
#define for_each_present_cpu(cpu)  for_each_cpu((cpu), cpu_present_mask)

/* Changing and combining masks; one word holds them all. */
#define CPU_BITS_ALL ((1UL << NR_CPUS) - 1)

static inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp)
{
	__atomic_fetch_or(&cpumask_bits(dstp)[0], 1UL << cpu, __ATOMIC_RELAXED);
}
static inline void cpumask_clear_cpu(int cpu, struct cpumask *dstp)
{
	__atomic_fetch_and(&cpumask_bits(dstp)[0], ~(1UL << cpu), __ATOMIC_RELAXED);
}
static inline bool cpumask_test_and_set_cpu(int cpu, struct cpumask *mask)
{
	return __atomic_fetch_or(&cpumask_bits(mask)[0], 1UL << cpu, __ATOMIC_SEQ_CST) & (1UL << cpu);
}
static inline bool cpumask_test_and_clear_cpu(int cpu, struct cpumask *mask)
{
	return __atomic_fetch_and(&cpumask_bits(mask)[0], ~(1UL << cpu), __ATOMIC_SEQ_CST) & (1UL << cpu);
}
static inline void cpumask_setall(struct cpumask *dstp) { cpumask_bits(dstp)[0] = CPU_BITS_ALL; }
static inline void cpumask_clear(struct cpumask *dstp) { cpumask_bits(dstp)[0] = 0; }
static inline void cpumask_copy(struct cpumask *dstp, const struct cpumask *srcp)
{
	cpumask_bits(dstp)[0] = cpumask_bits(srcp)[0];
}
static inline bool cpumask_and(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	cpumask_bits(dstp)[0] = cpumask_bits(src1p)[0] & cpumask_bits(src2p)[0] & CPU_BITS_ALL;
	return cpumask_bits(dstp)[0] != 0;
}
static inline void cpumask_or(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	cpumask_bits(dstp)[0] = (cpumask_bits(src1p)[0] | cpumask_bits(src2p)[0]) & CPU_BITS_ALL;
}
static inline bool cpumask_andnot(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	cpumask_bits(dstp)[0] = cpumask_bits(src1p)[0] & ~cpumask_bits(src2p)[0] & CPU_BITS_ALL;
	return cpumask_bits(dstp)[0] != 0;
}
static inline bool cpumask_empty(const struct cpumask *srcp) { return !(cpumask_bits(srcp)[0] & CPU_BITS_ALL); }
static inline bool cpumask_equal(const struct cpumask *a, const struct cpumask *b)
{
	return ((cpumask_bits(a)[0] ^ cpumask_bits(b)[0]) & CPU_BITS_ALL) == 0;
}
static inline bool cpumask_intersects(const struct cpumask *a, const struct cpumask *b)
{
	return (cpumask_bits(a)[0] & cpumask_bits(b)[0] & CPU_BITS_ALL) != 0;
}
static inline bool cpumask_subset(const struct cpumask *a, const struct cpumask *b)
{
	return (cpumask_bits(a)[0] & ~cpumask_bits(b)[0] & CPU_BITS_ALL) == 0;
}
static inline unsigned int cpumask_first_and(const struct cpumask *a, const struct cpumask *b)
{
	unsigned long w = cpumask_bits(a)[0] & cpumask_bits(b)[0] & CPU_BITS_ALL;
	return w ? static_cast<unsigned int>(__builtin_ctzl(w)) : nr_cpu_ids;
}

/* A mask of the one processor `cpu`. */
inline constexpr struct cpumask __cpu_bit_masks[NR_CPUS] = {{{1UL << 0}}, {{1UL << 1}}};
static_assert(NR_CPUS == 2, "one single-processor mask per processor");
#define cpumask_of(cpu) (&__cpu_bit_masks[(cpu)])
