/*
 * Flexible proportions: which fraction of the recent events came from one
 * party.
 *
 * Every event is counted twice, in its party's count and in the global
 * count. Advancing the global period halves the global history once per
 * period; a party catches up lazily, halving its own count by the periods it
 * missed the next time it counts or is asked for its fraction. So events
 * age away at the same rate on both sides of the fraction.
 *
 *   fprop_global_init(&p, GFP_KERNEL);
 *   fprop_local_init_single(&a);
 *   __fprop_inc_single(&p, &a);
 *   fprop_new_period(&p, 1);
 *   fprop_fraction_single(&p, &a, &num, &den);
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/percpu_counter.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>

/* Fractions are out of 1024. */
#define FPROP_FRAC_SHIFT 10
#define FPROP_FRAC_BASE  (1UL << FPROP_FRAC_SHIFT)

struct fprop_global {
	/* Events of every party; starts at 1 so it is never 0. */
	struct percpu_counter events;
	/* The current period: each one halved the history once. */
	unsigned int period;
	/* Odd while fprop_new_period installs a new period. */
	seqcount_t sequence;
};

/* A party that counts rarely: a plain count under its own lock. */
struct fprop_local_single {
	unsigned long events;
	/* The global period the events were last brought up to. */
	unsigned int period;
	raw_spinlock_t lock; /* serialises aging */
};

/* A party that counts often, from several CPUs. */
struct fprop_local_percpu {
	struct percpu_counter events;
	unsigned int period;
	raw_spinlock_t lock; /* serialises aging */
};

EXTERN_C [[nodiscard]] int fprop_global_init(struct fprop_global *p, gfp_t gfp);
EXTERN_C void fprop_global_destroy(struct fprop_global *p);
EXTERN_C bool fprop_new_period(struct fprop_global *p, int periods);

EXTERN_C int fprop_local_init_single(struct fprop_local_single *pl);
EXTERN_C void fprop_local_destroy_single(struct fprop_local_single *pl);
EXTERN_C void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl);
EXTERN_C void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl,
				    unsigned long *numerator, unsigned long *denominator);

EXTERN_C [[nodiscard]] int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp);
EXTERN_C void fprop_local_destroy_percpu(struct fprop_local_percpu *pl);
EXTERN_C void __fprop_add_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, long nr);
EXTERN_C void __fprop_add_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl,
				     int max_frac, long nr);
EXTERN_C void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl,
				    unsigned long *numerator, unsigned long *denominator);

