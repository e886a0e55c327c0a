/*
 * Root domains and scheduling domains.
 *
 * The CPUs of one partition share a root domain; each CPU's scheduling
 * domain (one level here, "PKG") spans its partition for load balancing.
 */
#include <vorix/init.h>
#include <vorix/mutex.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>

#include "sched.h"

extern "C" {

constinit struct root_domain def_root_domain = {};
constinit bool sched_smp_initialized;
DEFINE_MUTEX(sched_domains_mutex);

} // extern "C"

/* Shortcuts to the domains that share a last-level cache: none here, so
 * each CPU is its own cache identifier. */
DEFINE_PER_CPU(int, sd_llc_size);
DEFINE_PER_CPU(int, sd_llc_id);

static int init_rootdomain(struct root_domain *rd)
{
	cpumask_clear(&rd->span);
	cpumask_clear(&rd->online);
	rd->overload = 0;
	rd->overutilized = 0;
	rd->max_cpu_capacity = 0;
	return 0;
}

extern "C" void init_defrootdomain(void)
{
	init_rootdomain(&def_root_domain);
	atomic_set(&def_root_domain.refcount, 1);
}

extern "C" void set_rq_online(struct rq *rq)
{
	if (rq->online)
		return;
	const struct sched_class *cls;

	cpumask_set_cpu(static_cast<unsigned int>(rq->cpu), &rq->rd->online);
	rq->online = 1;
	for_each_class(cls) {
		if (cls->rq_online)
			cls->rq_online(rq);
	}
}

extern "C" void set_rq_offline(struct rq *rq)
{
	if (!rq->online)
		return;
	const struct sched_class *cls;

	update_rq_clock(rq);
	for_each_class(cls) {
		if (cls->rq_offline)
			cls->rq_offline(rq);
	}
	cpumask_clear_cpu(static_cast<unsigned int>(rq->cpu), &rq->rd->online);
	rq->online = 0;
}

static void free_rootdomain(struct rcu_head *rcu)
{
	kfree(container_of(rcu, struct root_domain, rcu));
}

extern "C" void rq_attach_root(struct rq *rq, struct root_domain *rd)
{
	struct root_domain *old_rd = nullptr;
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	if (rq->rd) {
		old_rd = rq->rd;
		if (cpumask_test_cpu(rq->cpu, &old_rd->online))
			set_rq_offline(rq);
		cpumask_clear_cpu(static_cast<unsigned int>(rq->cpu), &old_rd->span);
		/* The last run queue out frees it, unless someone else holds it. */
		if (!atomic_dec_and_test(&old_rd->refcount))
			old_rd = nullptr;
	}
	atomic_inc(&rd->refcount);
	rq->rd = rd;
	cpumask_set_cpu(static_cast<unsigned int>(rq->cpu), &rd->span);
	if (cpumask_test_cpu(rq->cpu, cpu_active_mask))
		set_rq_online(rq);
	rq_unlock_irqrestore(rq, &rf);

	if (old_rd && old_rd != &def_root_domain)
		call_rcu(&old_rd->rcu, free_rootdomain);
}

extern "C" int sched_init_domains(const struct cpumask *cpu_map)
{
	int cpu;

	/* One CPU forms no domain: it stays on the default root domain. */
	for_each_cpu(cpu, cpu_map) {
		per_cpu(sd_llc_size, cpu) = 1;
		per_cpu(sd_llc_id, cpu) = cpu;
	}
	return 0;
}
