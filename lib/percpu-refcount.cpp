/*
 * Per-CPU reference counts: initialisation, mode switches, kill, resurrect
 * and exit. The hot get and put are inline in the header.
 *
 * Mode changes of every ref serialise on one lock. A switch to atomic mode
 * sets __PERCPU_REF_ATOMIC at once, so new gets and puts go to the atomic
 * count; the per-CPU counters are folded in only after an RCU grace period,
 * when no get or put that still saw per-CPU mode can be running.
 */
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/mm.h>
#include <vorix/percpu-refcount.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/wait.h>

namespace {

/* Added to the atomic count while the ref is in per-CPU mode. */
constexpr unsigned long PERCPU_COUNT_BIAS = 1UL << (BITS_PER_LONG - 1);

/* Serialises every mode change of every percpu_ref. */
constinit DEFINE_SPINLOCK(percpu_ref_switch_lock);
/* Waiters for a ref's switch in flight to confirm. */
constinit DECLARE_WAIT_QUEUE_HEAD(percpu_ref_switch_waitq);

/* Underflows found by the fold; only the first few are reported. */
constinit atomic_t underflows = ATOMIC_INIT(0);

unsigned long __percpu *percpu_count_ptr(struct percpu_ref *ref)
{
	return reinterpret_cast<unsigned long __percpu *>(ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC_DEAD);
}

/* Frees the per-CPU counters for good; the word keeps only its flags. */
void __percpu_ref_exit(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);

	/*
	 * Counters exist only while the data does. Once exited, the bits above
	 * the flags hold the final count, not an address: a second exit must
	 * not hand them to free_percpu.
	 */
	if (!ref->data)
		return;

	if (percpu_count) {
		/* A switch in flight would fold counters that are gone. */
		WARN_ON_ONCE(ref->data->confirm_switch);
		free_percpu(percpu_count);
		ref->percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD;
	}
}

/*
 * Drops the per-CPU counters of a ref that can never return to per-CPU mode,
 * once the fold has made them useless. Unlike the exit path this keeps the
 * dead flag as it is: a ref merely switched to atomic mode is still live, and
 * tryget_live and a later kill must see it so.
 */
void percpu_ref_drop_counters(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);

	free_percpu(percpu_count);
	WRITE_ONCE(ref->percpu_count_ptr, ref->percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD);
}

/* Runs after the grace period that follows setting __PERCPU_REF_ATOMIC. */
void percpu_ref_switch_to_atomic_rcu(struct rcu_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);
	unsigned long count = 0;
	int cpu;

	/* The counters are not cleared: per-CPU mode zeroes them on re-entry. */
	for_each_possible_cpu(cpu)
		count += *per_cpu_ptr(percpu_count, cpu);

	/* Fold in the per-CPU share and take the bias out, in one addition. */
	atomic_long_add(static_cast<long>(count - PERCPU_COUNT_BIAS), &data->count);

	if (WARN_ONCE(atomic_long_read(&data->count) <= 0,
		      "percpu ref (%ps) <= 0 (%ld) after switching to atomic\n", data->release,
		      atomic_long_read(&data->count)) &&
	    atomic_inc_return(&underflows) < 4) {
		pr_err("%s: %s(): percpu_ref underflow", __func__, __func__);
		mem_dump_obj(data);
	}

	/*
	 * Without allow_reinit the counters are not needed again. They go
	 * before the confirmation: while confirm_switch is set no other switch
	 * of this ref can start, so nothing races with the word's update.
	 */
	if (!data->allow_reinit)
		percpu_ref_drop_counters(ref);

	data->confirm_switch(ref);
	data->confirm_switch = nullptr;
	wake_up_all(&percpu_ref_switch_waitq);

	/* Drop the reference that kept the ref alive across the switch. */
	percpu_ref_put(ref);
}

void __percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}

	/* From here on gets and puts go to the atomic count. */
	WRITE_ONCE(ref->percpu_count_ptr, ref->percpu_count_ptr | __PERCPU_REF_ATOMIC);

	ref->data->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;

	/* Lands on the atomic count: the ref outlives the switch. */
	percpu_ref_get(ref);

	/* Gets and puts that saw per-CPU mode finish within a grace period. */
	call_rcu_hurry(&ref->data->rcu, percpu_ref_switch_to_atomic_rcu);
}

void __percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);
	int cpu;

	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;

	/*
	 * Without allow_reinit the counters were freed by the first switch:
	 * refuse (and stay atomic) before looking for them.
	 */
	if (WARN_ON_ONCE(!ref->data->allow_reinit))
		return;

	BUG_ON(!percpu_count);

	atomic_long_add(static_cast<long>(PERCPU_COUNT_BIAS), &ref->data->count);

	/* Zeroed before the flag clears, so no get or put lands on stale values. */
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(percpu_count, cpu) = 0;

	smp_store_release(&ref->percpu_count_ptr, ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC);
}

void __percpu_ref_switch_mode(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	struct percpu_ref_data *data = ref->data;

	lockdep_assert_held(&percpu_ref_switch_lock);

	/* Only one switch per ref is in flight: wait for the last to confirm. */
	while (data->confirm_switch) {
		DEFINE_WAIT(wait);

		prepare_to_wait(&percpu_ref_switch_waitq, &wait, TASK_UNINTERRUPTIBLE);
		if (data->confirm_switch) {
			spin_unlock_irq(&percpu_ref_switch_lock);
			schedule();
			spin_lock_irq(&percpu_ref_switch_lock);
		}
		finish_wait(&percpu_ref_switch_waitq, &wait);
	}
	if (data->force_atomic || percpu_ref_is_dying(ref))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

} // namespace

extern "C" int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags,
			       gfp_t gfp)
{
	/* The address's low bits must be free for the flags. */
	size_t align = max_t(size_t, 1U << __PERCPU_REF_FLAG_BITS, __alignof__(unsigned long));
	unsigned long start_count = 0;
	struct percpu_ref_data *data;

	ref->percpu_count_ptr =
		reinterpret_cast<unsigned long>(__alloc_percpu_gfp(sizeof(unsigned long), align, gfp));
	if (!ref->percpu_count_ptr)
		return -ENOMEM;

	data = static_cast<struct percpu_ref_data *>(kzalloc(sizeof(*data), gfp));
	if (!data) {
		free_percpu(percpu_count_ptr(ref));
		ref->percpu_count_ptr = 0;
		return -ENOMEM;
	}

	data->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	data->allow_reinit = flags & PERCPU_REF_ALLOW_REINIT;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
		/* Started outside per-CPU mode: keep the counters for the way in. */
		data->allow_reinit = true;
	} else {
		start_count += PERCPU_COUNT_BIAS;
	}

	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	atomic_long_set(&data->count, static_cast<long>(start_count));

	data->release = release;
	data->confirm_switch = nullptr;
	data->ref = ref;
	ref->data = data;
	return 0;
}

extern "C" void percpu_ref_exit(struct percpu_ref *ref)
{
	struct percpu_ref_data *data = ref->data;
	unsigned long flags;

	__percpu_ref_exit(ref);

	if (!data)
		return;

	/* The final count stays readable for percpu_ref_is_zero. */
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->percpu_count_ptr = __PERCPU_REF_ATOMIC_DEAD |
				(static_cast<unsigned long>(atomic_long_read(&data->count))
				 << __PERCPU_REF_FLAG_BITS);
	ref->data = nullptr;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);

	kfree(data);
}

extern "C" void percpu_ref_noop_confirm_switch(struct percpu_ref *ref) {}

extern "C" void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = true;
	__percpu_ref_switch_mode(ref, confirm_switch);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	wait_event(percpu_ref_switch_waitq, !READ_ONCE(ref->data->confirm_switch));
}

extern "C" void percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	ref->data->force_atomic = false;
	__percpu_ref_switch_mode(ref, nullptr);
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);

	WARN_ONCE(percpu_ref_is_dying(ref), "%s called more than once on %ps!\n", __func__,
		  ref->data->release);

	WRITE_ONCE(ref->percpu_count_ptr, ref->percpu_count_ptr | __PERCPU_REF_DEAD);
	__percpu_ref_switch_mode(ref, confirm_kill);
	/* The initial reference. */
	percpu_ref_put(ref);

	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}

extern "C" bool percpu_ref_is_zero(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	unsigned long count, flags;

	if (__ref_is_percpu(ref, &percpu_count))
		return false;

	/* After exit the count lives in the pointer word, above the flags. */
	spin_lock_irqsave(&percpu_ref_switch_lock, flags);
	if (ref->data)
		count = static_cast<unsigned long>(atomic_long_read(&ref->data->count));
	else
		count = ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS;
	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);

	return !count;
}

extern "C" void percpu_ref_reinit(struct percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));

	percpu_ref_resurrect(ref);
}

extern "C" void percpu_ref_resurrect(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	unsigned long flags;

	spin_lock_irqsave(&percpu_ref_switch_lock, flags);

	WARN_ON_ONCE(!percpu_ref_is_dying(ref));
	WARN_ON_ONCE(__ref_is_percpu(ref, &percpu_count));

	WRITE_ONCE(ref->percpu_count_ptr, ref->percpu_count_ptr & ~__PERCPU_REF_DEAD);
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr);

	spin_unlock_irqrestore(&percpu_ref_switch_lock, flags);
}
