/*
 * Processor masks: the possible, present, online and active sets, and the
 * number of processor ids.
 *
 * The board can carry NR_CPUS processors, but only those its SMP operations
 * make possible count: the architecture set-up fixes the possible set and
 * `nr_cpu_ids` (one more than the highest possible processor number) before
 * the per-CPU areas are laid out, so those hold a unit for each possible
 * processor and no more. A mask holds bits below `nr_cpu_ids` only.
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

/* Written during start-up only (architecture set-up, then
 * setup_nr_cpu_ids), read without locks afterwards. */
EXTERN_C unsigned int nr_cpu_ids;
#define nr_cpumask_bits nr_cpu_ids

/* Bits change atomically: two processors may update the masks at once. */
EXTERN_C struct cpumask __cpu_possible_mask;
EXTERN_C struct cpumask __cpu_present_mask;
EXTERN_C struct cpumask __cpu_online_mask;
EXTERN_C struct cpumask __cpu_active_mask;
EXTERN_C unsigned int __boot_cpu_id;
EXTERN_C struct cpumask cpus_booted_once_mask;

#define cpu_possible_mask ((const struct cpumask *)&__cpu_possible_mask)
#define cpu_present_mask  ((const struct cpumask *)&__cpu_present_mask)
#define cpu_online_mask   ((const struct cpumask *)&__cpu_online_mask)
#define cpu_active_mask   ((const struct cpumask *)&__cpu_active_mask)

static inline bool cpumask_test_cpu(int cpu, const struct cpumask *mask)
{
	return cpu >= 0 && static_cast<unsigned int>(cpu) < nr_cpu_ids &&
	       (cpumask_bits(mask)[0] >> cpu) & 1;
}

static inline void cpumask_set_cpu(unsigned int cpu, struct cpumask *dstp)
{
	__atomic_fetch_or(&cpumask_bits(dstp)[0], 1UL << cpu, __ATOMIC_RELAXED);
}

static inline void cpumask_clear_cpu(unsigned int cpu, struct cpumask *dstp)
{
	__atomic_fetch_and(&cpumask_bits(dstp)[0], ~(1UL << cpu), __ATOMIC_RELAXED);
}

static inline void cpumask_clear(struct cpumask *dstp) { cpumask_bits(dstp)[0] = 0; }

static inline void cpumask_copy(struct cpumask *dstp, const struct cpumask *srcp)
{
	cpumask_bits(dstp)[0] = cpumask_bits(srcp)[0];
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
	unsigned long valid = nr_cpu_ids >= 32 ? ~0UL : (1UL << nr_cpu_ids) - 1;
	return static_cast<unsigned int>(__builtin_popcountl(cpumask_bits(mask)[0] & valid));
}

#define for_each_cpu(cpu, mask)                                        \
	for ((cpu) = -1; (cpu) = static_cast<int>(cpumask_next((cpu), (mask))), \
	     static_cast<unsigned int>(cpu) < nr_cpu_ids;)

#define cpu_possible(cpu) cpumask_test_cpu((cpu), cpu_possible_mask)
#define cpu_present(cpu)  cpumask_test_cpu((cpu), cpu_present_mask)
#define cpu_online(cpu)   cpumask_test_cpu((cpu), cpu_online_mask)
#define cpu_active(cpu)   cpumask_test_cpu((cpu), cpu_active_mask)
/* CPUs are never taken down in this system. */
#define cpu_dying(cpu)    false

#define num_possible_cpus() cpumask_weight(cpu_possible_mask)
#define num_present_cpus()  cpumask_weight(cpu_present_mask)
#define num_online_cpus()   cpumask_weight(cpu_online_mask)

#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_present_cpu(cpu)  for_each_cpu((cpu), cpu_present_mask)
#define for_each_online_cpu(cpu)   for_each_cpu((cpu), cpu_online_mask)

static inline void set_cpu_possible(unsigned int cpu, bool possible)
{
	if (possible)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_possible_mask);
}

static inline void set_cpu_present(unsigned int cpu, bool present)
{
	if (present)
		cpumask_set_cpu(cpu, &__cpu_present_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_present_mask);
}

static inline void set_cpu_online(unsigned int cpu, bool online)
{
	if (online)
		cpumask_set_cpu(cpu, &__cpu_online_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_online_mask);
}

static inline void set_cpu_active(unsigned int cpu, bool active)
{
	if (active)
		cpumask_set_cpu(cpu, &__cpu_active_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_active_mask);
}

/* Marks the processor running start-up online, active, present and possible. */
EXTERN_C void boot_cpu_init(void);
/* Records the boot processor as having walked every hot-plug state. */
EXTERN_C void boot_cpu_hotplug_init(void);
/* Fixes nr_cpu_ids from the possible set. */
EXTERN_C void setup_nr_cpu_ids(void);

/* Combining masks: only the bits below nr_cpu_ids count. */
static inline unsigned long __cpumask_valid(void)
{
	return nr_cpu_ids >= 32 ? ~0UL : (1UL << nr_cpu_ids) - 1;
}

static inline bool cpumask_test_and_set_cpu(int cpu, struct cpumask *mask)
{
	return __atomic_fetch_or(&cpumask_bits(mask)[0], 1UL << cpu, __ATOMIC_SEQ_CST) & (1UL << cpu);
}
static inline bool cpumask_test_and_clear_cpu(int cpu, struct cpumask *mask)
{
	return __atomic_fetch_and(&cpumask_bits(mask)[0], ~(1UL << cpu), __ATOMIC_SEQ_CST) & (1UL << cpu);
}
static inline void cpumask_setall(struct cpumask *dstp) { cpumask_bits(dstp)[0] = __cpumask_valid(); }
static inline bool cpumask_and(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	cpumask_bits(dstp)[0] = cpumask_bits(src1p)[0] & cpumask_bits(src2p)[0] & __cpumask_valid();
	return cpumask_bits(dstp)[0] != 0;
}
static inline void cpumask_or(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	cpumask_bits(dstp)[0] = (cpumask_bits(src1p)[0] | cpumask_bits(src2p)[0]) & __cpumask_valid();
}
static inline bool cpumask_andnot(struct cpumask *dstp, const struct cpumask *src1p, const struct cpumask *src2p)
{
	cpumask_bits(dstp)[0] = cpumask_bits(src1p)[0] & ~cpumask_bits(src2p)[0] & __cpumask_valid();
	return cpumask_bits(dstp)[0] != 0;
}
static inline bool cpumask_empty(const struct cpumask *srcp) { return !(cpumask_bits(srcp)[0] & __cpumask_valid()); }
static inline bool cpumask_equal(const struct cpumask *a, const struct cpumask *b)
{
	return ((cpumask_bits(a)[0] ^ cpumask_bits(b)[0]) & __cpumask_valid()) == 0;
}
static inline bool cpumask_intersects(const struct cpumask *a, const struct cpumask *b)
{
	return (cpumask_bits(a)[0] & cpumask_bits(b)[0] & __cpumask_valid()) != 0;
}
static inline bool cpumask_subset(const struct cpumask *a, const struct cpumask *b)
{
	return (cpumask_bits(a)[0] & ~cpumask_bits(b)[0] & __cpumask_valid()) == 0;
}
static inline unsigned int cpumask_first_and(const struct cpumask *a, const struct cpumask *b)
{
	unsigned long w = cpumask_bits(a)[0] & cpumask_bits(b)[0] & __cpumask_valid();
	return w ? static_cast<unsigned int>(__builtin_ctzl(w)) : nr_cpu_ids;
}

/* A mask of the one processor `cpu`. */
inline constexpr struct cpumask __cpu_bit_masks[NR_CPUS] = {{{1UL << 0}}, {{1UL << 1}}};
static_assert(NR_CPUS == 2, "one single-processor mask per processor");
#define cpumask_of(cpu) (&__cpu_bit_masks[(cpu)])

/* Static initialisers: every CPU the board can carry, none, CPU 0. */
#define CPU_MASK_ALL  {{(1UL << NR_CPUS) - 1}}
#define CPU_MASK_NONE {{0UL}}
#define CPU_MASK_CPU0 {{1UL}}

#define cpumask_any(mask) cpumask_first(mask)

/* Every CPU the board can carry. */
inline constexpr struct cpumask __cpu_all_mask = CPU_MASK_ALL;
#define cpu_all_mask (&__cpu_all_mask)

/* The arguments of "%*pbl" (a list like 0-1) for a mask. */
#define cpumask_pr_args(maskp) nr_cpumask_bits, cpumask_bits(maskp)

/* A CPU in both masks, starting after the one this CPU chose last time and
 * wrapping around, so that many changes at once spread over the CPUs; or
 * nr_cpu_ids when the masks share none. */
EXTERN_C unsigned int cpumask_any_and_distribute(const struct cpumask *a, const struct cpumask *b);
