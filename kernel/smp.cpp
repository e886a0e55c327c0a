/*
 * The number of processor ids, fixed once the possible set is known, and
 * cross-CPU function calls.
 *
 * A request is a call_single_data record queued on the target's lock-less
 * call_single_queue; the sender raises the call-function interrupt only
 * when that list was empty, and the target drains the whole list at once.
 * A record belongs to its sender from setting CSD_FLAG_LOCK until the
 * target clears its flags word; synchronous records are unlocked after the
 * function ran, asynchronous ones before, so the function may reuse them.
 */
#include <asm/processor.h>
#include <vorix/bug.h>
#include <vorix/cmdline.h>
#include <vorix/completion.h>
#include <vorix/cpuhotplug.h>
#include <vorix/cpumask.h>
#include <vorix/find.h>
#include <vorix/hardirq.h>
#include <vorix/init.h>
#include <vorix/interrupt.h>
#include <vorix/irq_work.h>
#include <vorix/panic.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>
#include <vorix/smp.h>
#include <vorix/smpboot.h>
#include <vorix/workqueue.h>

extern "C" {

/* Until the architecture set-up narrows it: every processor the board
 * can carry. */
constinit unsigned int nr_cpu_ids = NR_CPUS;

} // extern "C"

extern "C" void __init setup_nr_cpu_ids(void)
{
	nr_cpu_ids = static_cast<unsigned int>(find_last_bit(cpumask_bits(cpu_possible_mask), NR_CPUS)) + 1;
}

extern "C" {

/* How many CPUs start-up brings up ("nosmp", "maxcpus="). */
constinit unsigned int setup_max_cpus = NR_CPUS;

/* The scheduler's drain of queued remote wake-ups. */
void sched_ttwu_pending(void *arg);

} // extern "C"

namespace {

struct call_function_data {
	call_single_data_t __percpu *csd; /* one slot per target CPU */
	struct cpumask cpumask;           /* targets of the current call */
	struct cpumask cpumask_ipi;       /* targets whose list was empty */
};

constexpr unsigned int CSD_SCOPE_CONTEXT = 0x00ff0100; /* NMI, hard irq, serving softirq */

} // namespace

DEFINE_PER_CPU_ALIGNED(struct call_function_data, cfd_data);
DEFINE_PER_CPU_SHARED_ALIGNED(struct llist_head, call_single_queue);
DEFINE_PER_CPU_SHARED_ALIGNED(call_single_data_t, csd_data);

namespace {

unsigned int csd_type(const call_single_data_t *csd)
{
	return READ_ONCE(csd->node.u_flags) & CSD_FLAG_TYPE_MASK;
}

void csd_lock_wait(call_single_data_t *csd)
{
	while (smp_load_acquire(&csd->node.u_flags) & CSD_FLAG_LOCK)
		cpu_relax();
}

void csd_lock(call_single_data_t *csd)
{
	csd_lock_wait(csd);
	csd->node.u_flags |= CSD_FLAG_LOCK;
	/* The flag is set before the record's other fields are written. */
	smp_wmb();
}

void csd_unlock(call_single_data_t *csd)
{
	WARN_ON(!(csd->node.u_flags & CSD_FLAG_LOCK));
	smp_store_release(&csd->node.u_flags, 0u);
}

bool in_task_scope(void)
{
	return !(preempt_count() & CSD_SCOPE_CONTEXT);
}

void send_call_function_single_ipi(int cpu)
{
	/* CALL SITE: trace_ipi_send_cpu(cpu, _RET_IP_,
	 * generic_smp_call_function_single_interrupt) once trace events exist. */
	arch_send_call_function_single_ipi(cpu);
}

/* Runs func(info) here with interrupts off, as the target would. */
void run_func_here(smp_call_func_t func, void *info)
{
	unsigned long flags;

	local_irq_save(flags);
	/* CALL SITE: trace_csd_function_entry/exit(func, nullptr) once trace events exist. */
	func(info);
	local_irq_restore(flags);
}

int generic_exec_single(int cpu, call_single_data_t *csd)
{
	if (cpu == smp_processor_id()) {
		smp_call_func_t func = csd->func;
		void *info = csd->info;

		csd_unlock(csd);
		run_func_here(func, info);
		return 0;
	}
	if (static_cast<unsigned int>(cpu) >= nr_cpu_ids || !cpu_online(cpu)) {
		csd_unlock(csd);
		return -ENXIO;
	}
	__smp_call_single_queue(cpu, &csd->node.llist);
	return 0;
}

void __flush_smp_call_function_queue(bool warn_cpu_offline)
{
	struct llist_head *head = this_cpu_ptr(&call_single_queue);
	struct llist_node *entry, *prev;
	call_single_data_t *csd, *csd_next;
	static bool warned;

	lockdep_assert_irqs_disabled();

	entry = llist_del_all(head);
	entry = llist_reverse_order(entry);

	if (unlikely(warn_cpu_offline && !cpu_online(smp_processor_id()) && !warned && entry)) {
		warned = true;
		WARN(1, "IPI on offline CPU %d\n", smp_processor_id());
		llist_for_each_entry(csd, entry, node.llist) {
			switch (csd_type(csd)) {
			case CSD_TYPE_ASYNC:
			case CSD_TYPE_SYNC:
			case CSD_TYPE_IRQ_WORK:
				pr_warn("smp: IPI callback %pS sent to offline CPU\n",
					reinterpret_cast<void *>(csd->func));
				break;
			case CSD_TYPE_TTWU:
				pr_warn("smp: IPI task-wakeup sent to offline CPU\n");
				break;
			default:
				pr_warn("smp: IPI callback, unknown type %d, sent to offline CPU\n", csd_type(csd));
				break;
			}
		}
	}

	/* Synchronous calls first: their senders spin. */
	prev = nullptr;
	llist_for_each_entry_safe(csd, csd_next, entry, node.llist) {
		if (csd_type(csd) == CSD_TYPE_SYNC) {
			smp_call_func_t func = csd->func;
			void *info = csd->info;

			if (prev)
				prev->next = &csd_next->node.llist;
			else
				entry = &csd_next->node.llist;
			/* CALL SITE: trace_csd_function_entry/exit(func, csd) once trace events exist. */
			func(info);
			csd_unlock(csd);
		} else {
			prev = &csd->node.llist;
		}
	}
	if (!entry)
		return;

	/* Then the rest in arrival order; wake-ups last, as one batch. */
	prev = nullptr;
	llist_for_each_entry_safe(csd, csd_next, entry, node.llist) {
		unsigned int type = csd_type(csd);

		if (type == CSD_TYPE_TTWU) {
			prev = &csd->node.llist;
			continue;
		}
		if (prev)
			prev->next = &csd_next->node.llist;
		else
			entry = &csd_next->node.llist;

		if (type == CSD_TYPE_ASYNC) {
			smp_call_func_t func = csd->func;
			void *info = csd->info;

			csd_unlock(csd);
			/* CALL SITE: trace_csd_function_entry/exit(func, csd) once trace events exist. */
			func(info);
		} else if (type == CSD_TYPE_IRQ_WORK) {
			irq_work_single(csd);
		}
	}
	if (!entry)
		return;

	/* CALL SITE: trace_csd_function_entry/exit(sched_ttwu_pending, entry) once trace events exist. */
	sched_ttwu_pending(entry);
}

} // namespace

extern "C" void __smp_call_single_queue(int cpu, struct llist_node *node)
{
	/* CALL SITE: trace_csd_queue_cpu(cpu, _RET_IP_, func, node) once trace events exist. */

	/* Only the first entry needs the interrupt: the pending one drains
	 * everything added before the target takes the list. */
	if (llist_add(node, &per_cpu(call_single_queue, cpu)))
		send_call_function_single_ipi(cpu);
}

extern "C" int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	call_single_data_t *csd;
	call_single_data_t csd_stack = {.node = CSD_INIT_NODE(CSD_FLAG_LOCK | CSD_TYPE_SYNC), .func = nullptr,
					.info = nullptr};
	int err;

	preempt_disable();
	int this_cpu = smp_processor_id();

	/* Waiting with interrupts off deadlocks against a CPU that waits for us. */
	WARN_ON_ONCE(cpu_online(this_cpu) && irqs_disabled() && !oops_in_progress);
	WARN_ON_ONCE(!in_task_scope());

	csd = &csd_stack;
	if (!wait) {
		csd = this_cpu_ptr(&csd_data);
		csd_lock(csd);
	}
	csd->func = func;
	csd->info = info;

	err = generic_exec_single(cpu, csd);
	if (wait)
		csd_lock_wait(csd);

	preempt_enable();
	return err;
}

extern "C" int smp_call_function_single_async(int cpu, call_single_data_t *csd)
{
	int err = 0;

	preempt_disable();
	if (csd->node.u_flags & CSD_FLAG_LOCK) {
		err = -EBUSY;
		goto out;
	}
	csd->node.u_flags = CSD_FLAG_LOCK;
	smp_wmb();
	err = generic_exec_single(cpu, csd);
out:
	preempt_enable();
	return err;
}

extern "C" int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait)
{
	/* All CPUs form one node: the current one if it may, else the first
	 * online one of the mask. */
	unsigned int cpu = static_cast<unsigned int>(get_cpu());
	if (!cpumask_test_cpu(static_cast<int>(cpu), mask))
		cpu = cpumask_first_and(mask, cpu_online_mask);
	int ret = smp_call_function_single(static_cast<int>(cpu), func, info, wait);
	put_cpu();
	return ret;
}

extern "C" void smp_call_function_many_cond(const struct cpumask *mask, smp_call_func_t func, void *info,
					    unsigned int scf_flags, smp_cond_func_t cond_func)
{
	int cpu, last_cpu = -1, this_cpu = smp_processor_id();
	bool wait = scf_flags & SCF_WAIT;
	bool run_remote = false;
	bool run_local = false;
	int nr_cpus = 0;

	WARN_ON_ONCE(!in_task_scope());

	if ((scf_flags & SCF_RUN_LOCAL) && cpumask_test_cpu(this_cpu, mask))
		run_local = true;

	struct cpumask others;
	cpumask_and(&others, mask, cpu_online_mask);
	cpumask_clear_cpu(static_cast<unsigned int>(this_cpu), &others);
	if (!cpumask_empty(&others))
		run_remote = true;

	struct call_function_data *cfd = this_cpu_ptr(&cfd_data);
	if (run_remote) {
		cpumask_copy(&cfd->cpumask, &others);
		cpumask_clear(&cfd->cpumask_ipi);
		for_each_cpu(cpu, &others) {
			if (cond_func && !cond_func(cpu, info)) {
				cpumask_clear_cpu(static_cast<unsigned int>(cpu), &cfd->cpumask);
				continue;
			}
			call_single_data_t *csd = per_cpu_ptr(cfd->csd, cpu);
			csd_lock(csd);
			if (wait)
				csd->node.u_flags |= CSD_TYPE_SYNC;
			csd->func = func;
			csd->info = info;
			/* CALL SITE: trace_csd_queue_cpu(cpu, _RET_IP_, func, csd) once trace events exist. */
			if (llist_add(&csd->node.llist, &per_cpu(call_single_queue, cpu))) {
				cpumask_set_cpu(static_cast<unsigned int>(cpu), &cfd->cpumask_ipi);
				nr_cpus++;
				last_cpu = cpu;
			}
		}
		if (nr_cpus == 1)
			send_call_function_single_ipi(last_cpu);
		else if (nr_cpus > 1)
			arch_send_call_function_ipi_mask(&cfd->cpumask_ipi);
	}

	if (run_local && (!cond_func || cond_func(this_cpu, info)))
		run_func_here(func, info);

	if (run_remote && wait) {
		for_each_cpu(cpu, &cfd->cpumask)
			csd_lock_wait(per_cpu_ptr(cfd->csd, cpu));
	}
}

extern "C" void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	smp_call_function_many_cond(mask, func, info, wait ? SCF_WAIT : 0, nullptr);
}

extern "C" void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait);
	preempt_enable();
}

extern "C" void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info,
				      bool wait, const struct cpumask *mask)
{
	unsigned int scf_flags = SCF_RUN_LOCAL;

	if (wait)
		scf_flags |= SCF_WAIT;
	preempt_disable();
	smp_call_function_many_cond(mask, func, info, scf_flags, cond_func);
	preempt_enable();
}

namespace {

void do_nothing(void *) {}

} // namespace

extern "C" void kick_all_cpus_sync(void)
{
	/* Every other CPU has taken an interrupt when this returns. */
	smp_mb();
	smp_call_function(do_nothing, nullptr, 1);
}

extern "C" void wake_up_all_idle_cpus(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		preempt_disable();
		if (cpu != smp_processor_id() && cpu_online(cpu))
			wake_up_if_idle(cpu);
		preempt_enable();
	}
}

namespace {

struct smp_call_on_cpu_struct {
	struct work_struct work;
	struct completion done;
	int (*func)(void *);
	void *data;
	int ret;
	int cpu; /* -1 unless the physical CPU was asked for */
};

void smp_call_on_cpu_callback(struct work_struct *work)
{
	struct smp_call_on_cpu_struct *sscs = container_of(work, struct smp_call_on_cpu_struct, work);

	/* No hypervisor here, so no virtual CPU to pin for phys. */
	sscs->ret = sscs->func(sscs->data);
	complete(&sscs->done);
}

} // namespace

extern "C" int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys)
{
	struct smp_call_on_cpu_struct sscs = {
		.work = {},
		.done = {},
		.func = func,
		.data = par,
		.ret = 0,
		.cpu = phys ? static_cast<int>(cpu) : -1,
	};

	init_completion(&sscs.done);
	INIT_WORK(&sscs.work, smp_call_on_cpu_callback);
	if (cpu >= nr_cpu_ids || !cpu_online(static_cast<int>(cpu)))
		return -ENXIO;

	/* In a worker of that CPU, in process context: func may sleep. */
	queue_work_on(static_cast<int>(cpu), system_wq, &sscs.work);
	wait_for_completion(&sscs.done);
	return sscs.ret;
}

extern "C" void generic_smp_call_function_single_interrupt(void)
{
	__flush_smp_call_function_queue(true);
}

extern "C" void flush_smp_call_function_queue(void)
{
	unsigned long flags;

	if (llist_empty(this_cpu_ptr(&call_single_queue)))
		return;

	local_irq_save(flags);
	__flush_smp_call_function_queue(true);
	if (local_softirq_pending())
		do_softirq();
	local_irq_restore(flags);
}

extern "C" int smpcfd_prepare_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = &per_cpu(cfd_data, cpu);

	cpumask_clear(&cfd->cpumask);
	cpumask_clear(&cfd->cpumask_ipi);
	cfd->csd = alloc_percpu(call_single_data_t);
	if (!cfd->csd)
		return -ENOMEM;
	return 0;
}

extern "C" int smpcfd_dead_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = &per_cpu(cfd_data, cpu);

	free_percpu(cfd->csd);
	cfd->csd = nullptr;
	return 0;
}

extern "C" int smpcfd_dying_cpu(unsigned int)
{
	/* The outgoing CPU runs what was queued for it. */
	__flush_smp_call_function_queue(false);
	irq_work_run();
	return 0;
}

extern "C" void __init call_function_init(void)
{
	int i;

	for_each_possible_cpu(i)
		init_llist_head(&per_cpu(call_single_queue, i));
	if (smpcfd_prepare_cpu(static_cast<unsigned int>(smp_processor_id())))
		panic("call_function_init: no call-function records");
}

/* "nosmp": only the boot CPU. */
namespace {

int __init nosmp(char *)
{
	setup_max_cpus = 0;
	/* The platform has nothing to switch off for it. */
	return 0;
}
early_param("nosmp", nosmp);

int __init maxcpus(char *str)
{
	int n;
	get_option(&str, &n);
	setup_max_cpus = n > 0 ? static_cast<unsigned int>(n) : 0;
	return 0;
}
early_param("maxcpus", maxcpus);

int __init nrcpus(char *str)
{
	int nr_cpus;
	if (get_option(&str, &nr_cpus) && nr_cpus > 0 && static_cast<unsigned int>(nr_cpus) < nr_cpu_ids)
		nr_cpu_ids = static_cast<unsigned int>(nr_cpus);
	return 0;
}
early_param("nr_cpus", nrcpus);

/* The idle task of each CPU, the boot CPU's being its start-up task. */
constinit struct task_struct *idle_threads[NR_CPUS];

} // namespace

extern "C" struct task_struct *idle_thread_get(unsigned int cpu)
{
	struct task_struct *tsk = idle_threads[cpu];

	if (!tsk)
		return static_cast<struct task_struct *>(ERR_PTR(-ENOMEM));
	return tsk;
}

extern "C" void __init idle_thread_set_boot_cpu(void)
{
	idle_threads[smp_processor_id()] = current;
}

extern "C" void __init idle_threads_init(void)
{
	unsigned int boot_cpu = static_cast<unsigned int>(smp_processor_id());
	int cpu;

	for_each_possible_cpu(cpu) {
		if (static_cast<unsigned int>(cpu) == boot_cpu || idle_threads[cpu])
			continue;
		struct task_struct *tsk = fork_idle(cpu);
		if (IS_ERR(tsk))
			pr_err("SMP: fork_idle() failed for CPU %u\n", cpu);
		else
			idle_threads[cpu] = tsk;
	}
}

extern "C" void __init bringup_nonboot_cpus(unsigned int max_cpus)
{
	unsigned int n = 0;
	int cpu;

	if (!max_cpus)
		return;
	for_each_present_cpu(cpu) {
		if (n++ >= max_cpus)
			break;
		/* The boot CPU counts against the limit and is up already. */
		if (cpu_online(cpu))
			continue;
		if (cpu_up(static_cast<unsigned int>(cpu), CPUHP_ONLINE))
			cpuhp_rollback_to_offline(static_cast<unsigned int>(cpu));
	}
}

extern "C" void __init smp_init(void)
{
	unsigned int num_nodes = 1, num_cpus;

	idle_threads_init();
	cpuhp_threads_init();

	pr_info("smp: Bringing up secondary CPUs ...\n");
	bringup_nonboot_cpus(setup_max_cpus);

	num_cpus = num_online_cpus();
	pr_info("smp: Brought up %d node%s, %d CPU%s\n", num_nodes, num_nodes > 1 ? "s" : "", num_cpus,
		num_cpus > 1 ? "s" : "");
	/* CALL SITE: smp_cpus_done(setup_max_cpus) once the platform has its
	 * bring-up hooks. */
}
