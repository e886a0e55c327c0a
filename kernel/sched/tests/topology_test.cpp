/*
 * Root domains and scheduling domains on this board's CPUs: a partition
 * of one CPU has no domain but a root domain of its own, an unchanged
 * repartition rebuilds nothing, a dropped partition falls back to the
 * default root domain, and "sched_verbose" prints what is attached.
 */
#include <vorix/ktest.h>
#include <vorix/mutex.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>

#include "../sched.h"

namespace {

void restore_active_partition()
{
	partition_sched_domains(0, nullptr, nullptr);
}

void a_one_cpu_partition_has_a_root_domain_and_no_domain(ktest *t)
{
	KTEST_SKIP_UNLESS(t, cpumask_weight(cpu_active_mask) == 1, "more than one CPU is active");
	struct rq *rq = cpu_rq(0);

	partition_sched_domains(0, nullptr, nullptr);
	KEXPECT_EQ(t, rq->sd, nullptr);
	KASSERT_NE(t, rq->rd, &def_root_domain);
	KEXPECT_TRUE(t, cpumask_equal(&rq->rd->span, cpumask_of(0)));
	KEXPECT_TRUE(t, cpumask_equal(&rq->rd->online, cpumask_of(0)));
	KEXPECT_EQ(t, atomic_read(&rq->rd->refcount), 1);
	KEXPECT_EQ(t, rq->rd->max_cpu_capacity, 1024ul);
	KEXPECT_EQ(t, rq->online, 1);
	KEXPECT_EQ(t, per_cpu(sd_llc_id, 0), 0);
	KEXPECT_EQ(t, per_cpu(sd_llc_size, 0), 1);
}

void an_unchanged_repartition_rebuilds_nothing(ktest *t)
{
	restore_active_partition();
	struct root_domain *rd = cpu_rq(0)->rd;

	struct cpumask *doms = alloc_sched_domains(1);
	KASSERT_TRUE(t, doms != nullptr);
	cpumask_copy(doms, cpu_active_mask);
	partition_sched_domains(1, doms, nullptr);
	KEXPECT_EQ(t, cpu_rq(0)->rd, rd);

	/* Different attributes are a different partition: it is rebuilt. */
	doms = alloc_sched_domains(1);
	auto *attr = static_cast<struct sched_domain_attr *>(kmalloc(sizeof(struct sched_domain_attr), GFP_KERNEL));
	KASSERT_TRUE(t, doms && attr);
	cpumask_copy(doms, cpu_active_mask);
	attr->relax_domain_level = 0;
	partition_sched_domains(1, doms, attr);
	KEXPECT_NE(t, cpu_rq(0)->rd, rd);
	restore_active_partition();
}

void a_dropped_partition_falls_back_to_the_default_root_domain(ktest *t)
{
	restore_active_partition();
	struct cpumask *doms = alloc_sched_domains(1);
	KASSERT_TRUE(t, doms != nullptr);

	int before = atomic_read(&def_root_domain.refcount);
	partition_sched_domains(0, doms, nullptr);
	int cpu;
	for_each_cpu(cpu, cpu_active_mask) {
		KEXPECT_EQ(t, cpu_rq(cpu)->rd, &def_root_domain);
		KEXPECT_EQ(t, cpu_rq(cpu)->sd, nullptr);
	}
	KEXPECT_EQ(t, atomic_read(&def_root_domain.refcount), before + static_cast<int>(cpumask_weight(cpu_active_mask)));
	KEXPECT_TRUE(t, cpumask_subset(cpu_active_mask, &def_root_domain.span));
	restore_active_partition();
	KEXPECT_NE(t, cpu_rq(0)->rd, &def_root_domain);
	KEXPECT_EQ(t, atomic_read(&def_root_domain.refcount), before);
}

void sched_verbose_reports_the_attachment(ktest *t)
{
	bool saved = sched_debug_verbose;
	struct cpumask *doms = alloc_sched_domains(1);
	KASSERT_TRUE(t, doms != nullptr);
	cpumask_copy(doms, cpu_active_mask);

	u64 mark = ktest_log_mark();
	sched_debug_verbose = true;
	/* A dropped partition, then the active one again. */
	partition_sched_domains(0, doms, nullptr);
	restore_active_partition();
	sched_debug_verbose = saved;

	KEXPECT_EQ(t, ktest_logged_since(mark, "CPU0 attaching NULL sched-domain."), 2);
	if (cpumask_weight(cpu_active_mask) == 1)
		KEXPECT_EQ(t, ktest_logged_since(mark, "root domain span: 0 (max cpu_capacity = 1024)"), 1);
}

const ktest_case cases[] = {
	KTEST_CASE(a_one_cpu_partition_has_a_root_domain_and_no_domain),
	KTEST_CASE(an_unchanged_repartition_rebuilds_nothing),
	KTEST_CASE(a_dropped_partition_falls_back_to_the_default_root_domain),
	KTEST_CASE(sched_verbose_reports_the_attachment),
	{},
};

} // namespace

KTEST_SUITE(sched_domains, KTEST_LATE, cases);
