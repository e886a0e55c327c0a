/*
 * Per-CPU counters: batched updates, exact sums and comparisons.
 *
 * Each CPU's delta changes with local interrupts off, so an interrupt
 * handler updating the same counter cannot come between the read and the
 * write of the delta. The lock is taken only to move a delta into the
 * shared count and by the exact readers.
 */
#include <vorix/bug.h>
#include <vorix/cpuhotplug.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/percpu_counter.h>
#include <vorix/spinlock.h>

extern "C" constinit int percpu_counter_batch = 32;

namespace {

s64 abs64(s64 v) { return v < 0 ? -v : v; }

/*
 * The CPUs whose deltas belong to the sum: the online ones and any that is
 * going down. No CPU can go down yet, so the dying set is empty and the
 * online set is all of it.
 */
#define for_each_summed_cpu(cpu) for_each_online_cpu(cpu)

int compute_batch_value(unsigned int cpu)
{
	int nr = static_cast<int>(num_online_cpus());

	percpu_counter_batch = max(32, nr * 2);
	return 0;
}

/* Nothing to fold: a dead CPU's delta stays in its area and is summed only
 * while that CPU is online or dying. */
int percpu_counter_cpu_dead(unsigned int cpu) { return 0; }

} // namespace

extern "C" void percpu_counter_set(struct percpu_counter *fbc, s64 amount)
{
	unsigned long flags;
	int cpu;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(fbc->counters, cpu) = 0;
	fbc->count = amount;
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}

extern "C" void percpu_counter_add_batch(struct percpu_counter *fbc, s64 amount, s32 batch)
{
	unsigned long flags;
	s32 *delta;
	s64 count;

	local_irq_save(flags);
	delta = this_cpu_ptr(fbc->counters);
	count = *delta + amount;
	if (abs64(count) >= batch) {
		s32 folded = *delta;

		raw_spin_lock(&fbc->lock);
		fbc->count += count;
		/* What was added since the read stays; with interrupts off, nothing. */
		*delta -= folded;
		raw_spin_unlock(&fbc->lock);
	} else {
		*delta += static_cast<s32>(amount);
	}
	local_irq_restore(flags);
}

extern "C" void percpu_counter_sync(struct percpu_counter *fbc)
{
	unsigned long flags;
	s32 *delta;
	s32 count;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	delta = this_cpu_ptr(fbc->counters);
	count = *delta;
	fbc->count += count;
	*delta -= count;
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
}

extern "C" s64 __percpu_counter_sum(struct percpu_counter *fbc)
{
	unsigned long flags;
	s64 ret;
	int cpu;

	raw_spin_lock_irqsave(&fbc->lock, flags);
	ret = fbc->count;
	for_each_summed_cpu(cpu)
		ret += *per_cpu_ptr(fbc->counters, cpu);
	raw_spin_unlock_irqrestore(&fbc->lock, flags);
	return ret;
}

extern "C" int __percpu_counter_compare(struct percpu_counter *fbc, s64 rhs, s32 batch)
{
	s64 count = percpu_counter_read(fbc);

	/* Far enough apart that no spread of the deltas can change the answer. */
	if (abs64(count - rhs) > static_cast<s64>(batch) * num_online_cpus())
		return count > rhs ? 1 : -1;

	count = __percpu_counter_sum(fbc);
	if (count > rhs)
		return 1;
	if (count < rhs)
		return -1;
	return 0;
}

extern "C" int __percpu_counter_init_many(struct percpu_counter *fbc, s64 amount, gfp_t gfp,
					  u32 nr_counters, struct lock_class_key *key)
{
	s32 __percpu *counters = nullptr;

	/* One allocation serves every counter of the array. A count whose
	 * size does not fit is as impossible to satisfy as a short memory. */
	if (nr_counters && nr_counters <= SIZE_MAX / sizeof(s32))
		counters = static_cast<s32 __percpu *>(
			__alloc_percpu_gfp(nr_counters * sizeof(s32), __alignof__(s32), gfp));
	if (!counters) {
		fbc[0].counters = nullptr;
		return -ENOMEM;
	}

	for (u32 i = 0; i < nr_counters; i++) {
		raw_spin_lock_init(&fbc[i].lock);
		fbc[i].count = amount;
		fbc[i].counters = counters + i;
	}
	return 0;
}

extern "C" void percpu_counter_destroy_many(struct percpu_counter *fbc, u32 nr_counters)
{
	if (WARN_ON_ONCE(!fbc))
		return;

	if (!fbc[0].counters)
		return;

	free_percpu(fbc[0].counters);
	for (u32 i = 0; i < nr_counters; i++)
		fbc[i].counters = nullptr;
}

extern "C" int __init percpu_counter_startup(void)
{
	int ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "lib/percpu_cnt:online", compute_batch_value,
				    nullptr);
	WARN_ON(ret < 0);
	ret = cpuhp_setup_state_nocalls(CPUHP_PERCPU_CNT_DEAD, "lib/percpu_cnt:dead", nullptr,
					percpu_counter_cpu_dead);
	WARN_ON(ret < 0);
	return 0;
}
device_initcall(percpu_counter_startup);
