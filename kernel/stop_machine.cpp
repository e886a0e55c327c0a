/*
 * CPU stoppers and stop_machine.
 *
 * Each CPU's stopper takes cpu_stop_work records from its queue and runs
 * them with preemption disabled, in the stop scheduling class, so nothing
 * else runs on that CPU meanwhile. stop_machine queues the lock-step state
 * machine multi_cpu_stop on every online CPU's stopper: all of them pass
 * through each state together, with interrupts disabled from
 * MULTI_STOP_DISABLE_IRQ on, while the active ones run the function.
 *
 * Before the stoppers run (early start-up, one CPU online) stop_machine
 * runs its function directly with interrupts off, which is what the
 * lock-step machine amounts to on one CPU. The stoppers are the per-CPU
 * threads "migration/%u", started by an early initcall.
 */
#include <asm/processor.h>
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/completion.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/instruction_pointer.h>
#include <vorix/irqflags.h>
#include <vorix/kthread.h>
#include <vorix/list.h>
#include <vorix/mutex.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/smp.h>
#include <vorix/smpboot.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/stop_machine.h>

/* The waiters' side of queued works. */
struct cpu_stop_done {
	atomic_t nr_todo; /* works not finished yet */
	int ret;          /* the last non-zero result reported */
	struct completion completion;
};

struct cpu_stopper {
	struct task_struct *thread;
	raw_spinlock_t lock;
	bool enabled GUARDED_BY(lock);     /* works may be queued */
	struct list_head works GUARDED_BY(lock);
	struct cpu_stop_work stop_work;    /* for multi-CPU stops */
	unsigned long caller;              /* of the running work, for reports */
	cpu_stop_fn_t fn;
};

namespace {

enum multi_stop_state {
	MULTI_STOP_NONE,
	MULTI_STOP_PREPARE,
	MULTI_STOP_DISABLE_IRQ,
	MULTI_STOP_RUN,
	MULTI_STOP_EXIT,
};

struct multi_stop_data {
	cpu_stop_fn_t fn;
	void *data;
	unsigned int num_threads;
	const struct cpumask *active_cpus; /* null: the first online CPU */
	enum multi_stop_state state;
	atomic_t thread_ack; /* CPUs yet to acknowledge the current state */
};

/* Set at the end of the stoppers' start-up. */
constinit bool stop_machine_initialized;
constinit DEFINE_MUTEX(stop_cpus_mutex);
/* Set while a multi-CPU stop queues its works, so that a two-CPU stop
 * cannot queue in the opposite order. */
constinit bool stop_cpus_in_progress;

} // namespace

DEFINE_PER_CPU(struct cpu_stopper, cpu_stopper);

namespace {

void cpu_stop_init_done(struct cpu_stop_done *done, unsigned int nr_todo)
{
	memset(done, 0, sizeof(*done));
	atomic_set(&done->nr_todo, static_cast<int>(nr_todo));
	init_completion(&done->completion);
}

/* One work finished; the last one completes the waiter. */
void cpu_stop_signal_done(struct cpu_stop_done *done)
{
	if (atomic_dec_and_test(&done->nr_todo))
		complete(&done->completion);
}

void __cpu_stop_queue_work(struct cpu_stopper *stopper, struct cpu_stop_work *work,
			   struct task_struct **wakee) REQUIRES(&stopper->lock)
{
	list_add_tail(&work->list, &stopper->works);
	*wakee = stopper->thread;
}

/* Queues the work unless the stopper is disabled; false then, and a
 * waiting done is signalled so its waiter does not hang. */
bool cpu_stop_queue_work(unsigned int cpu, struct cpu_stop_work *work)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	struct task_struct *wakee = nullptr;
	unsigned long flags;
	bool enabled;

	preempt_disable();
	raw_spin_lock_irqsave(&stopper->lock, flags);
	enabled = stopper->enabled;
	if (enabled)
		__cpu_stop_queue_work(stopper, work, &wakee);
	else if (work->done)
		cpu_stop_signal_done(work->done);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);

	if (wakee)
		wake_up_process(wakee);
	preempt_enable();
	return enabled;
}

void set_state(struct multi_stop_data *msdata, enum multi_stop_state newstate)
{
	/* The acknowledgement count is reset before the state moves on. */
	atomic_set(&msdata->thread_ack, static_cast<int>(msdata->num_threads));
	smp_wmb();
	WRITE_ONCE(msdata->state, newstate);
}

/* The last CPU to acknowledge a state moves every CPU to the next. */
void ack_state(struct multi_stop_data *msdata)
{
	if (atomic_dec_and_test(&msdata->thread_ack))
		set_state(msdata, static_cast<enum multi_stop_state>(msdata->state + 1));
}

int multi_cpu_stop(void *data)
{
	auto *msdata = static_cast<struct multi_stop_data *>(data);
	enum multi_stop_state newstate, curstate = MULTI_STOP_NONE;
	int cpu = smp_processor_id(), err = 0;
	unsigned long flags;
	bool is_active;

	local_save_flags(flags);

	if (!msdata->active_cpus)
		is_active = static_cast<unsigned int>(cpu) == cpumask_first(cpu_online_mask);
	else
		is_active = cpumask_test_cpu(cpu, msdata->active_cpus);

	do {
		/* The platform has nothing to do while a CPU spins here. */
		cpu_relax();
		newstate = READ_ONCE(msdata->state);
		if (newstate != curstate) {
			curstate = newstate;
			switch (curstate) {
			case MULTI_STOP_DISABLE_IRQ:
				local_irq_disable();
				break;
			case MULTI_STOP_RUN:
				if (is_active)
					err = msdata->fn(msdata->data);
				break;
			default:
				break;
			}
			ack_state(msdata);
		}
		/* Every pass is a quiescent state: a long stop must not stall
		 * a grace period. */
		rcu_momentary_eqs();
	} while (curstate != MULTI_STOP_EXIT);

	local_irq_restore(flags);
	return err;
}

bool queue_stop_cpus_work(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg,
			  struct cpu_stop_done *done)
{
	unsigned int cpu;
	int c;
	bool queued = false;

	/* One CPU order while the flag is up: a concurrent two-CPU stop backs
	 * off instead of queueing in the other order. */
	preempt_disable();
	stop_cpus_in_progress = true;
	barrier();
	for_each_cpu(c, cpumask) {
		cpu = static_cast<unsigned int>(c);
		struct cpu_stop_work *work = &per_cpu(cpu_stopper, cpu).stop_work;
		work->fn = fn;
		work->arg = arg;
		work->done = done;
		work->caller = _RET_IP_;
		if (cpu_stop_queue_work(cpu, work))
			queued = true;
	}
	barrier();
	stop_cpus_in_progress = false;
	preempt_enable();
	return queued;
}

int cpu_stop_queue_two_works(int cpu1, struct cpu_stop_work *work1, int cpu2, struct cpu_stop_work *work2)
{
	struct cpu_stopper *stopper1 = per_cpu_ptr(&cpu_stopper, cpu1);
	struct cpu_stopper *stopper2 = per_cpu_ptr(&cpu_stopper, cpu2);
	struct task_struct *wakee1 = nullptr, *wakee2 = nullptr;
	int err;

retry:
	/* The lower-numbered CPU's lock first (callers pass cpu1 < cpu2). */
	preempt_disable();
	unsigned long flags;
	raw_spin_lock_irqsave(&stopper1->lock, flags);
	raw_spin_lock(&stopper2->lock);

	if (!stopper1->enabled || !stopper2->enabled) {
		err = -ENOENT;
		goto unlock;
	}
	/* A multi-CPU stop is queueing: let it finish, then try again. */
	if (unlikely(stop_cpus_in_progress)) {
		err = -EDEADLK;
		goto unlock;
	}
	err = 0;
	__cpu_stop_queue_work(stopper1, work1, &wakee1);
	__cpu_stop_queue_work(stopper2, work2, &wakee2);

unlock:
	raw_spin_unlock(&stopper2->lock);
	raw_spin_unlock_irqrestore(&stopper1->lock, flags);

	if (unlikely(err == -EDEADLK)) {
		preempt_enable();
		while (READ_ONCE(stop_cpus_in_progress))
			cpu_relax();
		goto retry;
	}

	if (wakee1)
		wake_up_process(wakee1);
	if (wakee2)
		wake_up_process(wakee2);
	preempt_enable();
	return err;
}

} // namespace

extern "C" int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work = {.list = LIST_HEAD_INIT(work.list), .fn = fn, .caller = _RET_IP_,
				     .arg = arg, .done = &done};

	cpu_stop_init_done(&done, 1);
	if (!cpu_stop_queue_work(cpu, &work))
		return -ENOENT;
	/* The stopper preempts us right away when cpu is this CPU. */
	wait_for_completion(&done.completion);
	return done.ret;
}

extern "C" bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg,
				    struct cpu_stop_work *work_buf)
{
	*work_buf = (struct cpu_stop_work){.list = LIST_HEAD_INIT(work_buf->list), .fn = fn,
					   .caller = _RET_IP_, .arg = arg, .done = nullptr};
	return cpu_stop_queue_work(cpu, work_buf);
}

extern "C" int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work1, work2;
	struct multi_stop_data msdata = {.fn = fn, .data = arg, .num_threads = 2,
					 .active_cpus = cpumask_of(cpu1), .state = MULTI_STOP_NONE,
					 .thread_ack = ATOMIC_INIT(0)};

	work1 = work2 = (struct cpu_stop_work){.list = LIST_HEAD_INIT(work1.list), .fn = multi_cpu_stop,
					       .caller = _RET_IP_, .arg = &msdata, .done = &done};
	cpu_stop_init_done(&done, 2);
	set_state(&msdata, MULTI_STOP_PREPARE);

	if (cpu1 > cpu2) {
		unsigned int tmp = cpu1;
		cpu1 = cpu2;
		cpu2 = tmp;
	}
	if (cpu_stop_queue_two_works(static_cast<int>(cpu1), &work1, static_cast<int>(cpu2), &work2))
		return -ENOENT;

	wait_for_completion(&done.completion);
	return done.ret;
}

extern "C" int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = {.fn = fn, .data = data, .num_threads = num_online_cpus(),
					 .active_cpus = cpus, .state = MULTI_STOP_NONE,
					 .thread_ack = ATOMIC_INIT(0)};

	if (!stop_machine_initialized) {
		unsigned long flags;
		int ret;

		/* Nothing else can run: this is the only CPU. */
		WARN_ON_ONCE(msdata.num_threads != 1);
		local_irq_save(flags);
		ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}

	set_state(&msdata, MULTI_STOP_PREPARE);

	struct cpu_stop_done done;
	mutex_guard guard(&stop_cpus_mutex);
	cpu_stop_init_done(&done, num_online_cpus());
	if (!queue_stop_cpus_work(cpu_online_mask, multi_cpu_stop, &msdata, &done))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

extern "C" int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	/* There is no CPU hot-plug lock to take in this system. */
	return stop_machine_cpuslocked(fn, data, cpus);
}

extern "C" int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = {.fn = fn, .data = data, .num_threads = 0, .active_cpus = cpus,
					 .state = MULTI_STOP_NONE, .thread_ack = ATOMIC_INIT(0)};
	struct cpu_stop_done done;
	int ret;

	/* The caller's CPU is not active: it cannot sleep on the mutex. */
	BUG_ON(cpu_active(raw_smp_processor_id()));
	msdata.num_threads = cpumask_weight(cpu_active_mask) + 1;

	while (!mutex_trylock(&stop_cpus_mutex))
		cpu_relax();

	set_state(&msdata, MULTI_STOP_PREPARE);
	cpu_stop_init_done(&done, cpumask_weight(cpu_active_mask));
	queue_stop_cpus_work(cpu_active_mask, multi_cpu_stop, &msdata, &done);
	ret = multi_cpu_stop(&msdata);

	/* Busy-wait for the others: this CPU cannot sleep either. */
	while (!completion_done(&done.completion))
		cpu_relax();

	mutex_unlock(&stop_cpus_mutex);
	return ret ?: done.ret;
}

namespace {

int cpu_stop_should_run(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&stopper->lock, flags);
	bool run = !list_empty(&stopper->works);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	return run;
}

/* Runs every queued work, one at a time, with preemption disabled. */
void cpu_stopper_thread(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

	for (;;) {
		struct cpu_stop_work *work = nullptr;

		raw_spin_lock_irq(&stopper->lock);
		if (!list_empty(&stopper->works)) {
			work = list_first_entry(&stopper->works, struct cpu_stop_work, list);
			list_del_init(&work->list);
		}
		raw_spin_unlock_irq(&stopper->lock);
		if (!work)
			return;

		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		struct cpu_stop_done *done = work->done;

		stopper->caller = work->caller;
		stopper->fn = fn;
		preempt_count_inc();
		int ret = fn(arg);
		if (done) {
			if (ret)
				done->ret = ret;
			cpu_stop_signal_done(done);
		}
		preempt_count_dec();
		stopper->fn = nullptr;
		stopper->caller = 0;
		WARN_ONCE(preempt_count(), "cpu_stop: %ps(%p) leaked preempt count\n",
			  reinterpret_cast<void *>(fn), arg);
	}
}

/* A new stopper becomes its CPU's task of the stop scheduling class. */
void cpu_stop_create(unsigned int cpu)
{
	sched_set_stop_task(static_cast<int>(cpu), per_cpu(cpu_stopper, cpu).thread);
}

void cpu_stop_park(unsigned int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&stopper->lock, flags);
	WARN_ON(!list_empty(&stopper->works));
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
}

constinit struct smp_hotplug_thread cpu_stop_threads = {
	.store = &cpu_stopper.thread,
	.thread_should_run = cpu_stop_should_run,
	.thread_fn = cpu_stopper_thread,
	.create = cpu_stop_create,
	.park = cpu_stop_park,
	.selfparking = true,
	.thread_comm = "migration/%u",
};

} // namespace

extern "C" void stop_machine_park(int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

	/* Nothing is queued from now on; what is queued still runs before
	 * the thread parks. */
	raw_spin_lock_irq(&stopper->lock);
	stopper->enabled = false;
	raw_spin_unlock_irq(&stopper->lock);
	kthread_park(stopper->thread);
}

extern "C" void stop_machine_unpark(int cpu)
{
	struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

	raw_spin_lock_irq(&stopper->lock);
	stopper->enabled = true;
	raw_spin_unlock_irq(&stopper->lock);
	kthread_unpark(stopper->thread);
}

namespace {

int __init cpu_stop_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct cpu_stopper *stopper = &per_cpu(cpu_stopper, cpu);

		raw_spin_lock_init(&stopper->lock);
		raw_spin_lock_irq(&stopper->lock);
		INIT_LIST_HEAD(&stopper->works);
		raw_spin_unlock_irq(&stopper->lock);
	}

	BUG_ON(smpboot_register_percpu_thread(&cpu_stop_threads));
	stop_machine_unpark(static_cast<int>(raw_smp_processor_id()));
	stop_machine_initialized = true;
	return 0;
}
early_initcall(cpu_stop_init);

} // namespace

extern "C" void print_stop_info(const char *log_lvl, struct task_struct *task)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, task_cpu(task));

	if (task != stopper->thread)
		return;
	printk("%sStopper: %pS <- %pS\n", log_lvl, reinterpret_cast<void *>(stopper->fn),
	       reinterpret_cast<void *>(stopper->caller));
}
