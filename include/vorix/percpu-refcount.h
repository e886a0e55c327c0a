/*
 * Per-CPU reference counts.
 *
 * While its object is in use a percpu_ref counts in one unsigned long per
 * CPU, so the hot get and put touch only the calling CPU's counter. Killing
 * the ref (or asking for atomic mode) switches it to one shared atomic count:
 * after an RCU grace period the per-CPU counts are folded into it, and from
 * then on the put that brings it to zero calls the release callback.
 *
 * While the ref is in per-CPU mode its atomic count carries a bias of 2^31,
 * so it stays far from zero however the per-CPU counters are spread; the
 * fold removes the bias.
 *
 *   percpu_ref_init(&ref, release, 0, GFP_KERNEL);
 *   percpu_ref_get(&ref); ... percpu_ref_put(&ref);
 *   percpu_ref_kill(&ref);         // release runs when the last ref goes
 *   percpu_ref_exit(&ref);
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/irqflags.h>
#include <vorix/percpu.h>
#include <vorix/rcupdate.h>
#include <vorix/types.h>

struct percpu_ref;
typedef void(percpu_ref_func_t)(struct percpu_ref *);

/* Flag bits in the low bits of percpu_count_ptr. */
enum : unsigned long {
	__PERCPU_REF_ATOMIC = 1UL << 0,     /* the atomic count is authoritative */
	__PERCPU_REF_DEAD = 1UL << 1,       /* killed */
	__PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD,
	__PERCPU_REF_FLAG_BITS = 2,
};

/* Flags of percpu_ref_init. */
enum : unsigned int {
	PERCPU_REF_INIT_ATOMIC = 1U << 0,  /* start in atomic mode */
	PERCPU_REF_INIT_DEAD = 1U << 1,    /* start killed, count 0 */
	PERCPU_REF_ALLOW_REINIT = 1U << 2, /* keep the per-CPU counters for a way back */
};

struct percpu_ref_data {
	atomic_long_t count;
	percpu_ref_func_t *release;
	/* Non-NULL while a switch to atomic mode is in flight (switch lock). */
	percpu_ref_func_t *confirm_switch;
	bool force_atomic : 1;
	bool allow_reinit : 1;
	struct rcu_head rcu;
	struct percpu_ref *ref;
};

struct percpu_ref {
	/*
	 * The per-CPU counter's address with the flag bits above in its low
	 * bits. After percpu_ref_exit: no address, both flags, and the final
	 * atomic count shifted left by __PERCPU_REF_FLAG_BITS.
	 */
	unsigned long percpu_count_ptr;
	struct percpu_ref_data *data; /* NULL after exit */
};

static_assert(alignof(unsigned long) >= (1U << __PERCPU_REF_FLAG_BITS),
	      "the flag bits live in the counter address's low bits");

EXTERN_C [[nodiscard]] int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release,
					   unsigned int flags, gfp_t gfp);
EXTERN_C void percpu_ref_exit(struct percpu_ref *ref);
EXTERN_C void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch);
EXTERN_C void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref);
EXTERN_C void percpu_ref_switch_to_percpu(struct percpu_ref *ref);
EXTERN_C void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill);
EXTERN_C void percpu_ref_resurrect(struct percpu_ref *ref);
EXTERN_C void percpu_ref_reinit(struct percpu_ref *ref);
EXTERN_C bool percpu_ref_is_zero(struct percpu_ref *ref);
EXTERN_C void percpu_ref_noop_confirm_switch(struct percpu_ref *ref);

/* Marks the ref dead and drops the initial reference; release runs once the
 * last holder puts its reference. */
static inline void percpu_ref_kill(struct percpu_ref *ref) { percpu_ref_kill_and_confirm(ref, nullptr); }

/*
 * The per-CPU counter when the ref is in per-CPU mode. The caller is inside
 * an RCU read-side section: a switch to atomic mode folds the counters only
 * after a grace period, so an update that saw per-CPU mode here is counted.
 */
static __always_inline bool __ref_is_percpu(struct percpu_ref *ref,
					    unsigned long __percpu **percpu_countp)
{
	unsigned long percpu_ptr = READ_ONCE(ref->percpu_count_ptr);

	if (unlikely(percpu_ptr & __PERCPU_REF_ATOMIC_DEAD))
		return false;
	*percpu_countp = reinterpret_cast<unsigned long __percpu *>(percpu_ptr);
	return true;
}

/* The processor has no per-CPU atomic add: the read-modify-write of this
 * CPU's counter runs with local interrupts off. */
static __always_inline void __percpu_ref_count_add(unsigned long __percpu *percpu_count, unsigned long nr)
{
	unsigned long flags = arch_local_irq_save();
	*this_cpu_ptr(percpu_count) += nr;
	arch_local_irq_restore(flags);
}

static inline void percpu_ref_get_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long __percpu *percpu_count;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		__percpu_ref_count_add(percpu_count, nr);
	else
		atomic_long_add(static_cast<long>(nr), &ref->data->count);
	rcu_read_unlock();
}

static inline void percpu_ref_get(struct percpu_ref *ref) { percpu_ref_get_many(ref, 1); }

static inline void percpu_ref_put_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long __percpu *percpu_count;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count))
		__percpu_ref_count_add(percpu_count, -nr);
	else if (unlikely(atomic_long_sub_and_test(static_cast<long>(nr), &ref->data->count)))
		ref->data->release(ref);
	rcu_read_unlock();
}

static inline void percpu_ref_put(struct percpu_ref *ref) { percpu_ref_put_many(ref, 1); }

/* Takes nr references unless the atomic count is 0; a killed ref whose
 * count is still above 0 still gives references. */
static inline bool percpu_ref_tryget_many(struct percpu_ref *ref, unsigned long nr)
{
	unsigned long __percpu *percpu_count;
	bool ret;

	rcu_read_lock();
	if (__ref_is_percpu(ref, &percpu_count)) {
		__percpu_ref_count_add(percpu_count, nr);
		ret = true;
	} else {
		ret = atomic_long_add_unless(&ref->data->count, static_cast<long>(nr), 0);
	}
	rcu_read_unlock();
	return ret;
}

static inline bool percpu_ref_tryget(struct percpu_ref *ref) { return percpu_ref_tryget_many(ref, 1); }

/* As percpu_ref_tryget_live, for a caller already inside an RCU read-side
 * section. */
static inline bool percpu_ref_tryget_live_rcu(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;

	if (likely(__ref_is_percpu(ref, &percpu_count))) {
		__percpu_ref_count_add(percpu_count, 1);
		return true;
	}
	if (!(READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD))
		return atomic_long_inc_not_zero(&ref->data->count);
	return false;
}

/* Takes a reference unless the ref has been killed. */
static inline bool percpu_ref_tryget_live(struct percpu_ref *ref)
{
	bool ret;

	rcu_read_lock();
	ret = percpu_ref_tryget_live_rcu(ref);
	rcu_read_unlock();
	return ret;
}

static inline bool percpu_ref_is_dying(struct percpu_ref *ref)
{
	return READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD;
}
