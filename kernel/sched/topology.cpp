/*
 * Root domains and scheduling domains.
 *
 * The CPUs of one partition share a root domain; load balancing walks each
 * CPU's chain of scheduling domains and compares the load of their groups.
 * This system has one topology level, "PKG", spanning the CPUs of a
 * partition with one group per CPU; a partition of one CPU has no domain
 * at all. Replaced chains and root domains are freed after a grace period,
 * so readers that found them under rcu_read_lock may finish with them.
 */
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "sched.h"

extern "C" {

constinit struct root_domain def_root_domain = {};
constinit bool sched_smp_initialized;
DEFINE_MUTEX(sched_domains_mutex);
constinit bool sched_debug_verbose;
constinit int default_relax_domain_level = -1;

const struct sd_flag_debug sd_flag_debug[SD_FLAG_CNT] = {
	{SDF_SHARED_CHILD | SDF_NEEDS_GROUPS, "SD_BALANCE_NEWIDLE"},
	{SDF_SHARED_CHILD | SDF_NEEDS_GROUPS, "SD_BALANCE_EXEC"},
	{SDF_SHARED_CHILD | SDF_NEEDS_GROUPS, "SD_BALANCE_FORK"},
	{SDF_SHARED_CHILD | SDF_NEEDS_GROUPS, "SD_BALANCE_WAKE"},
	{SDF_SHARED_CHILD, "SD_WAKE_AFFINE"},
	{SDF_SHARED_PARENT | SDF_NEEDS_GROUPS, "SD_ASYM_CPUCAPACITY"},
	{SDF_SHARED_PARENT | SDF_NEEDS_GROUPS, "SD_ASYM_CPUCAPACITY_FULL"},
	{SDF_SHARED_CHILD | SDF_NEEDS_GROUPS, "SD_SHARE_CPUCAPACITY"},
	{SDF_SHARED_CHILD | SDF_NEEDS_GROUPS, "SD_SHARE_PKG_RESOURCES"},
	{SDF_SHARED_PARENT | SDF_NEEDS_GROUPS, "SD_SERIALIZE"},
	{SDF_NEEDS_GROUPS, "SD_ASYM_PACKING"},
	{SDF_NEEDS_GROUPS, "SD_PREFER_SIBLING"},
	{SDF_SHARED_PARENT | SDF_NEEDS_GROUPS, "SD_OVERLAP"},
	{SDF_SHARED_PARENT | SDF_NEEDS_GROUPS, "SD_NUMA"},
};

} // extern "C"

/* The derived masks follow the table. */
static constexpr unsigned int flags_with_meta(unsigned int meta)
{
	const unsigned int metas[SD_FLAG_CNT] = {5, 5, 5, 5, 1, 6, 6, 5, 5, 6, 4, 4, 6, 6};
	unsigned int m = 0;
	for (unsigned int i = 0; i < SD_FLAG_CNT; i++)
		if (metas[i] & meta)
			m |= 1u << i;
	return m;
}
static_assert(flags_with_meta(SDF_SHARED_CHILD) == SD_SHARED_CHILD_MASK);
static_assert(flags_with_meta(SDF_NEEDS_GROUPS) == SD_DEGENERATE_GROUPS_MASK);

/* Shortcuts to the highest domain sharing a last-level cache and its
 * relatives; none of them exists here, so each CPU is its own cache. */
DEFINE_PER_CPU(struct sched_domain *, sd_llc);
DEFINE_PER_CPU(int, sd_llc_size);
DEFINE_PER_CPU(int, sd_llc_id);
DEFINE_PER_CPU(struct sched_domain_shared *, sd_llc_shared);
DEFINE_PER_CPU(struct sched_domain *, sd_numa);
DEFINE_PER_CPU(struct sched_domain *, sd_asym_packing);
DEFINE_PER_CPU(struct sched_domain *, sd_asym_cpucapacity);

/* The current partitions and their attributes; sched_domains_mutex. */
static struct cpumask *doms_cur;
static struct sched_domain_attr *dattr_cur;
static int ndoms_cur;
static struct cpumask fallback_doms;

static int __init sched_debug_setup(char *)
{
	sched_debug_verbose = true;
	return 0;
}
early_param("sched_verbose", sched_debug_setup);

static int __init setup_relax_domain_level(char *str)
{
	int val;
	if (kstrtoint(str, 0, &val))
		pr_warn("Unable to set relax_domain_level\n");
	else
		default_relax_domain_level = val;
	return 1;
}
__setup("relax_domain_level=", setup_relax_domain_level);

/* ======================================================================
 * Root domains
 * ====================================================================== */

extern "C" int init_rootdomain(struct root_domain *rd)
{
	cpumask_clear(&rd->span);
	cpumask_clear(&rd->online);
	rd->overload = 0;
	rd->overutilized = 0;
	rd->max_cpu_capacity = 0;
	/* CALL SITE: the real-time overload mask and push irq_work, the
	 * deadline bandwidth, the earliest-deadline heap and the priority map
	 * once the real-time and deadline classes exist. */
	return 0;
}

extern "C" void init_defrootdomain(void)
{
	init_rootdomain(&def_root_domain);
	atomic_set(&def_root_domain.refcount, 1);
}

static struct root_domain *alloc_rootdomain(void)
{
	struct root_domain *rd = static_cast<struct root_domain *>(kzalloc(sizeof(*rd), GFP_KERNEL));
	if (!rd)
		return nullptr;
	if (init_rootdomain(rd) != 0) {
		kfree(rd);
		return nullptr;
	}
	return rd;
}

static void free_rootdomain(struct rcu_head *rcu)
{
	kfree(container_of(rcu, struct root_domain, rcu));
}

extern "C" void sched_get_rd(struct root_domain *rd)
{
	atomic_inc(&rd->refcount);
}

extern "C" void sched_put_rd(struct root_domain *rd)
{
	if (!atomic_dec_and_test(&rd->refcount))
		return;
	call_rcu(&rd->rcu, free_rootdomain);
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
		/* The last run queue out frees it, unless someone holds it. */
		if (!atomic_dec_and_test(&old_rd->refcount))
			old_rd = nullptr;
	}
	atomic_inc(&rd->refcount);
	rq->rd = rd;
	cpumask_set_cpu(static_cast<unsigned int>(rq->cpu), &rd->span);
	if (cpumask_test_cpu(rq->cpu, cpu_active_mask))
		set_rq_online(rq);
	rq_unlock_irqrestore(rq, &rf);

	if (old_rd)
		call_rcu(&old_rd->rcu, free_rootdomain);
}

/* ======================================================================
 * The topology levels
 * ====================================================================== */

struct sd_data {
	struct sched_domain *sd[NR_CPUS];
	struct sched_domain_shared *sds[NR_CPUS];
	struct sched_group *sg[NR_CPUS];
	struct sched_group_capacity *sgc[NR_CPUS];
};

struct sched_domain_topology_level {
	const struct cpumask *(*mask)(int cpu);
	int (*sd_flags)(void);
	int flags;
	int numa_level;
	struct sd_data data;
	const char *name;
};

/* Every CPU's package is the whole machine's online CPUs. */
static const struct cpumask *cpu_cpu_mask(int)
{
	return cpu_online_mask;
}

static struct sched_domain_topology_level default_topology[] = {
	{cpu_cpu_mask, nullptr, 0, 0, {}, "PKG"},
	{nullptr, nullptr, 0, 0, {}, nullptr},
};

static struct sched_domain_topology_level *sched_domain_topology = default_topology;

#define for_each_sd_topology(tl) for (tl = sched_domain_topology; tl->mask; tl++)

extern "C" void set_sched_topology(struct sched_domain_topology_level *tl)
{
	if (WARN_ON_ONCE(sched_smp_initialized))
		return;
	sched_domain_topology = tl;
}

extern "C" int arch_update_cpu_topology(void)
{
	return 0;
}

/* ---- capacity classes: every CPU here has capacity 1024 ---- */

struct asym_cap_data {
	struct list_head link;
	unsigned long capacity;
	struct cpumask cpus;
};

static LIST_HEAD(asym_cap_list);

extern "C" void asym_cpu_capacity_scan(void)
{
	struct asym_cap_data *entry, *next;
	int cpu;

	list_for_each_entry(entry, &asym_cap_list, link)
		cpumask_clear(&entry->cpus);

	for_each_cpu(cpu, cpu_possible_mask) {
		unsigned long capacity = SCHED_CAPACITY_SCALE;
		bool found = false;
		list_for_each_entry(entry, &asym_cap_list, link) {
			if (entry->capacity == capacity) {
				found = true;
				break;
			}
		}
		if (!found) {
			entry = static_cast<struct asym_cap_data *>(kzalloc(sizeof(*entry), GFP_KERNEL));
			if (!entry) {
				WARN_ONCE(1, "Failed to allocate memory for asymmetry data\n");
				continue;
			}
			entry->capacity = capacity;
			list_add(&entry->link, &asym_cap_list);
		}
		cpumask_set_cpu(static_cast<unsigned int>(cpu), &entry->cpus);
	}

	list_for_each_entry_safe(entry, next, &asym_cap_list, link) {
		if (cpumask_empty(&entry->cpus)) {
			list_del(&entry->link);
			kfree(entry);
		}
	}
	/* One capacity only: no asymmetry to describe. */
	if (list_is_singular(&asym_cap_list)) {
		entry = list_first_entry(&asym_cap_list, struct asym_cap_data, link);
		list_del(&entry->link);
		kfree(entry);
	}
}

/* The asymmetric-capacity flags for a span: none with a single class. */
static int asym_cpu_capacity_classify(const struct cpumask *sd_span, const struct cpumask *cpu_map)
{
	struct asym_cap_data *entry;
	int count = 0, miss = 0;

	list_for_each_entry(entry, &asym_cap_list, link) {
		if (cpumask_intersects(sd_span, &entry->cpus))
			++count;
		else if (cpumask_intersects(cpu_map, &entry->cpus))
			++miss;
	}
	if (count < 2)
		return 0;
	if (miss)
		return SD_ASYM_CPUCAPACITY;
	return SD_ASYM_CPUCAPACITY | SD_ASYM_CPUCAPACITY_FULL;
}

/* ======================================================================
 * Destruction
 * ====================================================================== */

static void free_sched_groups(struct sched_group *sg, int free_sgc)
{
	if (!sg)
		return;
	struct sched_group *first = sg;
	do {
		struct sched_group *tmp = sg->next;
		if (free_sgc && atomic_dec_and_test(&sg->sgc->ref))
			kfree(sg->sgc);
		if (atomic_dec_and_test(&sg->ref))
			kfree(sg);
		sg = tmp;
	} while (sg != first);
}

static void destroy_sched_domain(struct sched_domain *sd)
{
	free_sched_groups(sd->groups, 1);
	if (sd->shared && atomic_dec_and_test(&sd->shared->ref))
		kfree(sd->shared);
	kfree(sd);
}

static void destroy_sched_domains_rcu(struct rcu_head *rcu)
{
	struct sched_domain *sd = container_of(rcu, struct sched_domain, rcu);
	while (sd) {
		struct sched_domain *parent = sd->parent;
		destroy_sched_domain(sd);
		sd = parent;
	}
}

static void destroy_sched_domains(struct sched_domain *sd)
{
	if (sd)
		call_rcu(&sd->rcu, destroy_sched_domains_rcu);
}

/* ======================================================================
 * The verbose printout
 * ====================================================================== */

static int sched_domain_debug_one(struct sched_domain *sd, int cpu, int level, struct cpumask *groupmask)
{
	struct sched_group *group = sd->groups;

	cpumask_clear(groupmask);
	printk(KERN_DEBUG "%*s domain-%d: ", level, "", level);
	printk(KERN_CONT "span=%*pbl level=%s\n", cpumask_pr_args(sched_domain_span(sd)), sd->name);

	if (!cpumask_test_cpu(cpu, sched_domain_span(sd)))
		printk(KERN_ERR "ERROR: domain->span does not contain CPU%d\n", cpu);
	if (group && !cpumask_test_cpu(cpu, sched_group_span(group)))
		printk(KERN_ERR "ERROR: domain->groups does not contain CPU%d\n", cpu);

	printk(KERN_DEBUG "%*s groups:", level + 1, "");
	do {
		if (!group) {
			printk(KERN_CONT "\n");
			printk(KERN_ERR "ERROR: group is NULL\n");
			break;
		}
		if (cpumask_empty(sched_group_span(group))) {
			printk(KERN_CONT "\n");
			printk(KERN_ERR "ERROR: empty group\n");
			break;
		}
		if (cpumask_intersects(groupmask, sched_group_span(group))) {
			printk(KERN_CONT "\n");
			printk(KERN_ERR "ERROR: repeated CPUs\n");
			break;
		}
		cpumask_or(groupmask, groupmask, sched_group_span(group));
		printk(KERN_CONT " %d:{ span=%*pbl", group->sgc->id, cpumask_pr_args(sched_group_span(group)));
		if (group->sgc->capacity != SCHED_CAPACITY_SCALE)
			printk(KERN_CONT " cap=%lu", group->sgc->capacity);
		if (group == sd->groups && sd->child &&
		    !cpumask_equal(sched_domain_span(sd->child), sched_group_span(group)))
			printk(KERN_ERR "ERROR: domain->groups does not match domain->child\n");
		printk(KERN_CONT " }");
		group = group->next;
		if (group != sd->groups)
			printk(KERN_CONT ",");
	} while (group != sd->groups);
	printk(KERN_CONT "\n");

	if (!cpumask_equal(sched_domain_span(sd), groupmask))
		printk(KERN_ERR "ERROR: groups don't span domain->span\n");
	if (sd->parent && !cpumask_subset(groupmask, sched_domain_span(sd->parent)))
		printk(KERN_ERR "ERROR: parent span is not a superset of domain->span\n");
	return 0;
}

static void sched_domain_debug(struct sched_domain *sd, int cpu)
{
	struct cpumask groupmask;
	int level = 0;

	if (!sched_debug_verbose)
		return;
	if (!sd) {
		printk(KERN_DEBUG "CPU%d attaching NULL sched-domain.\n", cpu);
		return;
	}
	printk(KERN_DEBUG "CPU%d attaching sched-domain(s):\n", cpu);
	for (;;) {
		if (sched_domain_debug_one(sd, cpu, level, &groupmask))
			break;
		level++;
		sd = sd->parent;
		if (!sd)
			break;
	}
}

/* ======================================================================
 * Attaching a CPU to its domains
 * ====================================================================== */

/* A domain that gives the balancer nothing to do. */
static bool sd_degenerate(struct sched_domain *sd)
{
	if (cpumask_weight(sched_domain_span(sd)) == 1)
		return true;
	if ((sd->flags & SD_DEGENERATE_GROUPS_MASK) && sd->groups != sd->groups->next)
		return false;
	if (sd->flags & SD_WAKE_AFFINE)
		return false;
	return true;
}

static struct sched_domain *highest_flag_domain(int cpu, int flag)
{
	struct sched_domain *sd, *hsd = nullptr;
	for_each_domain(cpu, sd) {
		if (!(sd->flags & flag))
			break;
		hsd = sd;
	}
	return hsd;
}

static struct sched_domain *lowest_flag_domain(int cpu, int flag)
{
	struct sched_domain *sd;
	for_each_domain(cpu, sd) {
		if (sd->flags & flag)
			break;
	}
	return sd;
}

static void update_top_cache_domain(int cpu)
{
	struct sched_domain_shared *sds = nullptr;
	struct sched_domain *sd;
	int id = cpu;
	int size = 1;

	sd = highest_flag_domain(cpu, SD_SHARE_PKG_RESOURCES);
	if (sd) {
		id = static_cast<int>(cpumask_first(sched_domain_span(sd)));
		size = static_cast<int>(cpumask_weight(sched_domain_span(sd)));
		sds = sd->shared;
	}
	rcu_assign_pointer(per_cpu(sd_llc, cpu), sd);
	per_cpu(sd_llc_size, cpu) = size;
	per_cpu(sd_llc_id, cpu) = id;
	rcu_assign_pointer(per_cpu(sd_llc_shared, cpu), sds);

	rcu_assign_pointer(per_cpu(sd_numa, cpu), lowest_flag_domain(cpu, SD_NUMA));

	/* The highest packing domain, searching every level. */
	struct sched_domain *pack = nullptr;
	for_each_domain(cpu, sd) {
		if (sd->flags & SD_ASYM_PACKING)
			pack = sd;
	}
	rcu_assign_pointer(per_cpu(sd_asym_packing, cpu), pack);
	rcu_assign_pointer(per_cpu(sd_asym_cpucapacity, cpu), lowest_flag_domain(cpu, SD_ASYM_CPUCAPACITY_FULL));
}

static void cpu_attach_domain(struct sched_domain *sd, struct root_domain *rd, int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	if (sd && sd_degenerate(sd)) {
		/* One CPU, or nothing to balance: no domain at all. */
		struct sched_domain *parent = sd->parent;
		destroy_sched_domain(sd);
		sd = parent;
		if (sd)
			sd->child = nullptr;
	}

	sched_domain_debug(sd, cpu);
	rq_attach_root(rq, rd);
	struct sched_domain *tmp = rq->sd;
	rcu_assign_pointer(rq->sd, sd);
	/* CALL SITE: dirty_sched_domain_sysctl(cpu) once the scheduler's debug
	 * files exist. */
	destroy_sched_domains(tmp);
	update_top_cache_domain(cpu);
}

/* ======================================================================
 * Building the domains of one partition
 * ====================================================================== */

struct s_data {
	struct sched_domain *sd[NR_CPUS]; /* each CPU's bottom domain */
	struct root_domain *rd;
};

static void free_level_storage(struct sched_domain_topology_level *tl)
{
	struct sd_data *sdd = &tl->data;
	for (int j = 0; j < NR_CPUS; j++) {
		if (sdd->sd[j] && (sdd->sd[j]->flags & SD_OVERLAP))
			free_sched_groups(sdd->sd[j]->groups, 0);
		kfree(sdd->sd[j]);
		kfree(sdd->sds[j]);
		kfree(sdd->sg[j]);
		kfree(sdd->sgc[j]);
		sdd->sd[j] = nullptr;
		sdd->sds[j] = nullptr;
		sdd->sg[j] = nullptr;
		sdd->sgc[j] = nullptr;
	}
}

static int alloc_level_storage(const struct cpumask *cpu_map)
{
	struct sched_domain_topology_level *tl;
	int j;

	for_each_sd_topology(tl) {
		struct sd_data *sdd = &tl->data;
		for_each_cpu(j, cpu_map) {
			sdd->sd[j] = static_cast<struct sched_domain *>(kzalloc(sizeof(struct sched_domain), GFP_KERNEL));
			sdd->sds[j] = static_cast<struct sched_domain_shared *>(
				kzalloc(sizeof(struct sched_domain_shared), GFP_KERNEL));
			sdd->sg[j] = static_cast<struct sched_group *>(kzalloc(sizeof(struct sched_group), GFP_KERNEL));
			sdd->sgc[j] = static_cast<struct sched_group_capacity *>(
				kzalloc(sizeof(struct sched_group_capacity), GFP_KERNEL));
			if (!sdd->sd[j] || !sdd->sds[j] || !sdd->sg[j] || !sdd->sgc[j])
				return -ENOMEM;
			sdd->sg[j]->next = sdd->sg[j];
			sdd->sgc[j]->id = j;
		}
	}
	return 0;
}

static void free_all_level_storage(void)
{
	struct sched_domain_topology_level *tl;
	for_each_sd_topology(tl)
		free_level_storage(tl);
}

static int sd_init_flags(struct sched_domain_topology_level *tl)
{
	int sd_flags = 0;
	if (tl->sd_flags)
		sd_flags = tl->sd_flags();
	/* A level may add only flags that make sense without groups. */
	WARN_ONCE(sd_flags & ~0x1980, "wrong sd_flags in topology description\n");
	return sd_flags;
}

static struct sched_domain *sd_init(struct sched_domain_topology_level *tl, const struct cpumask *cpu_map,
				    struct sched_domain *child, int cpu)
{
	struct sd_data *sdd = &tl->data;
	struct sched_domain *sd = sdd->sd[cpu];
	int sd_weight = static_cast<int>(cpumask_weight(tl->mask(cpu)));
	int sd_flags = sd_init_flags(tl);

	*sd = sched_domain{};
	sd->min_interval = static_cast<unsigned long>(sd_weight);
	sd->max_interval = 2 * static_cast<unsigned long>(sd_weight);
	sd->busy_factor = 16;
	sd->imbalance_pct = 117;
	sd->cache_nice_tries = 1;
	sd->flags = SD_BALANCE_NEWIDLE | SD_BALANCE_EXEC | SD_BALANCE_FORK | SD_WAKE_AFFINE |
		    SD_PREFER_SIBLING | sd_flags;
	sd->last_balance = jiffies;
	sd->balance_interval = static_cast<unsigned int>(sd_weight);
	sd->newidle_call = 512;
	sd->newidle_success = 256;
	sd->newidle_ratio = 512;
	sd->last_decay_max_lb_cost = jiffies;
	sd->child = child;
	sd->name = tl->name;

	cpumask_and(sched_domain_span(sd), cpu_map, tl->mask(cpu));
	sd->flags |= asym_cpu_capacity_classify(sched_domain_span(sd), cpu_map);
	sd->private_ = sdd;
	return sd;
}

static void set_domain_attribute(struct sched_domain *sd, struct sched_domain_attr *attr)
{
	int request;

	if (!attr || attr->relax_domain_level < 0) {
		if (default_relax_domain_level < 0)
			return;
		request = default_relax_domain_level;
	} else {
		request = attr->relax_domain_level;
	}
	if (sd->level >= request)
		sd->flags &= ~(SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);
}

/* Each level's mask of a CPU is either equal to or disjoint from that of
 * every other CPU in the partition. */
static bool topology_span_sane(struct sched_domain_topology_level *tl, const struct cpumask *cpu_map,
			       int cpu)
{
	int i;
	if (tl->flags & SD_OVERLAP)
		return true;
	for_each_cpu(i, cpu_map) {
		if (i == cpu)
			continue;
		if (!cpumask_equal(tl->mask(cpu), tl->mask(i)) && cpumask_intersects(tl->mask(cpu), tl->mask(i)))
			return false;
	}
	return true;
}

/* j's group at this level: shared by every domain whose span holds j. */
static struct sched_group *get_group(int cpu, struct sd_data *sdd)
{
	struct sched_group *sg = sdd->sg[cpu];
	struct sched_group_capacity *sgc = sdd->sgc[cpu];

	bool already_visited = atomic_add_return(1, &sg->ref) > 1;
	atomic_inc(&sgc->ref);
	sg->sgc = sgc;
	if (already_visited)
		return sg;

	cpumask_clear(sched_group_span(sg));
	cpumask_set_cpu(static_cast<unsigned int>(cpu), sched_group_span(sg));
	cpumask_clear(group_balance_mask(sg));
	cpumask_set_cpu(static_cast<unsigned int>(cpu), group_balance_mask(sg));
	sg->sgc->capacity = SCHED_CAPACITY_SCALE * cpumask_weight(sched_group_span(sg));
	sg->sgc->min_capacity = SCHED_CAPACITY_SCALE;
	sg->sgc->max_capacity = SCHED_CAPACITY_SCALE;
	return sg;
}

static void build_sched_groups(struct sched_domain *sd, int cpu)
{
	struct sched_group *first = nullptr, *last = nullptr;
	struct sd_data *sdd = static_cast<struct sd_data *>(sd->private_);
	const struct cpumask *span = sched_domain_span(sd);
	struct cpumask covered;

	cpumask_clear(&covered);
	/* The walk starts at the owning CPU, so its group comes first. */
	for (unsigned int n = 0; n < nr_cpu_ids; n++) {
		int i = static_cast<int>((static_cast<unsigned int>(cpu) + n) % nr_cpu_ids);
		if (!cpumask_test_cpu(i, span) || cpumask_test_cpu(i, &covered))
			continue;
		struct sched_group *sg = get_group(i, sdd);
		cpumask_or(&covered, &covered, sched_group_span(sg));
		if (!first)
			first = sg;
		if (last)
			last->next = sg;
		last = sg;
	}
	last->next = first;
	sd->groups = first;
}

extern "C" int group_balance_cpu(struct sched_group *sg)
{
	return static_cast<int>(cpumask_first(group_balance_mask(sg)));
}

static void init_sched_groups_capacity(int cpu, struct sched_domain *sd)
{
	struct sched_group *sg = sd->groups;

	WARN_ON_ONCE(!sg);
	do {
		sg->group_weight = cpumask_weight(sched_group_span(sg));
		sg->cores = sg->group_weight;
		sg = sg->next;
	} while (sg != sd->groups);

	if (cpu != group_balance_cpu(sg))
		return;
	/* CALL SITE: update_group_capacity(sd, cpu) once the load-balance
	 * statistics exist; the capacities set at build time stand until
	 * then. */
}

/* Keeps what the built domains use: the storage pointers of claimed
 * objects are cleared so the final free skips them. */
static void claim_allocations(int cpu, struct sched_domain *sd)
{
	struct sd_data *sdd = static_cast<struct sd_data *>(sd->private_);

	WARN_ON_ONCE(sdd->sd[cpu] != sd);
	sdd->sd[cpu] = nullptr;
	if (atomic_read(&sdd->sds[cpu]->ref))
		sdd->sds[cpu] = nullptr;
	if (atomic_read(&sdd->sg[cpu]->ref))
		sdd->sg[cpu] = nullptr;
	if (atomic_read(&sdd->sgc[cpu]->ref))
		sdd->sgc[cpu] = nullptr;
}

extern "C" int build_sched_domains(const struct cpumask *cpu_map, struct sched_domain_attr *attr)
{
	struct s_data d = {};
	struct sched_domain_topology_level *tl;
	struct sched_domain *sd;
	int i, ret = -ENOMEM;

	if (WARN_ON(cpumask_empty(cpu_map)))
		return -ENOMEM;

	if (alloc_level_storage(cpu_map))
		goto error;
	d.rd = alloc_rootdomain();
	if (!d.rd)
		goto error;

	for_each_cpu(i, cpu_map) {
		sd = nullptr;
		for_each_sd_topology(tl) {
			if (WARN_ON(!topology_span_sane(tl, cpu_map, i)))
				goto error;
			struct sched_domain *child = sd;
			sd = sd_init(tl, cpu_map, child, i);
			if (child) {
				sd->level = child->level + 1;
				child->parent = sd;
			}
			set_domain_attribute(sd, attr);
			if (tl == sched_domain_topology)
				d.sd[i] = sd;
			if (cpumask_equal(cpu_map, sched_domain_span(sd)))
				break;
		}
	}

	for_each_cpu(i, cpu_map) {
		for (sd = d.sd[i]; sd; sd = sd->parent) {
			sd->span_weight = cpumask_weight(sched_domain_span(sd));
			build_sched_groups(sd, i);
		}
	}

	for_each_cpu(i, cpu_map) {
		for (sd = d.sd[i]; sd; sd = sd->parent)
			sd->imb_numa_nr = 0;
	}

	for (i = static_cast<int>(nr_cpu_ids) - 1; i >= 0; i--) {
		if (!cpumask_test_cpu(i, cpu_map))
			continue;
		for (sd = d.sd[i]; sd; sd = sd->parent) {
			claim_allocations(i, sd);
			init_sched_groups_capacity(i, sd);
		}
	}

	rcu_read_lock();
	for_each_cpu(i, cpu_map) {
		struct rq *rq = cpu_rq(i);
		if (rq->cpu_capacity > READ_ONCE(d.rd->max_cpu_capacity))
			WRITE_ONCE(d.rd->max_cpu_capacity, rq->cpu_capacity);
		cpu_attach_domain(d.sd[i], d.rd, i);
	}
	rcu_read_unlock();

	if (sched_debug_verbose)
		pr_info("root domain span: %*pbl (max cpu_capacity = %lu)\n", cpumask_pr_args(cpu_map),
			d.rd->max_cpu_capacity);
	ret = 0;
error:
	/* A root domain no run queue took a reference on goes now. */
	if (d.rd && !atomic_read(&d.rd->refcount))
		kfree(d.rd);
	free_all_level_storage();
	return ret;
}

/* ======================================================================
 * Partitions
 * ====================================================================== */

extern "C" struct cpumask *alloc_sched_domains(unsigned int ndoms)
{
	if (ndoms > 0x3fffffff / sizeof(struct cpumask))
		return nullptr;
	return static_cast<struct cpumask *>(kmalloc_array(ndoms, sizeof(struct cpumask), GFP_KERNEL));
}

extern "C" void free_sched_domains(struct cpumask *doms, unsigned int)
{
	kfree(doms);
}

/* The CPUs that take part in domains: all of them (no isolation). */
static const struct cpumask *housekeeping_domain_mask(void)
{
	/* CALL SITE: housekeeping_cpumask(HK_TYPE_DOMAIN) once CPU isolation
	 * exists. */
	return cpu_possible_mask;
}

extern "C" int sched_init_domains(const struct cpumask *cpu_map)
{
	arch_update_cpu_topology();
	asym_cpu_capacity_scan();
	ndoms_cur = 1;
	doms_cur = alloc_sched_domains(1);
	if (!doms_cur)
		doms_cur = &fallback_doms;
	cpumask_and(doms_cur, cpu_map, housekeeping_domain_mask());
	dattr_cur = nullptr;
	return build_sched_domains(doms_cur, nullptr);
}

static bool dattrs_equal(struct sched_domain_attr *cur, int idx_cur, struct sched_domain_attr *nw,
			 int idx_new)
{
	struct sched_domain_attr tmp = {-1};
	if (!nw && !cur)
		return true;
	return !memcmp(cur ? (cur + idx_cur) : &tmp, nw ? (nw + idx_new) : &tmp, sizeof(tmp));
}

extern "C" void partition_sched_domains_locked(int ndoms_new, struct cpumask *doms_new,
					      struct sched_domain_attr *dattr_new)
{
	bool has_changed = arch_update_cpu_topology() != 0;
	int i, j, n;

	if (has_changed)
		asym_cpu_capacity_scan();

	/* Without new partitions there is one: the active CPUs. */
	bool one_default = !doms_new;
	n = doms_new ? ndoms_new : 0;
	if (!doms_new) {
		WARN_ON_ONCE(dattr_new);
		n = 0;
		doms_new = alloc_sched_domains(1);
		if (doms_new) {
			n = 1;
			cpumask_and(doms_new, cpu_active_mask, housekeeping_domain_mask());
		}
	}

	/* Destroy the partitions that go. */
	for (i = 0; i < ndoms_cur; i++) {
		bool keep = false;
		for (j = 0; j < n && !has_changed; j++) {
			if (cpumask_equal(&doms_cur[i], &doms_new[j]) && dattrs_equal(dattr_cur, i, dattr_new, j)) {
				/* CALL SITE: dl_clear_root_domain(cpu_rq(first CPU)->rd) once
				 * the deadline bandwidth exists. */
				keep = true;
				break;
			}
		}
		if (keep)
			continue;
		int cpu;
		rcu_read_lock();
		for_each_cpu(cpu, &doms_cur[i])
			cpu_attach_domain(nullptr, &def_root_domain, cpu);
		rcu_read_unlock();
	}

	n = ndoms_cur;
	if (!doms_new) {
		n = 0;
		doms_new = &fallback_doms;
		cpumask_and(doms_new, cpu_active_mask, housekeeping_domain_mask());
	}

	/* Build the partitions that come. */
	int nnew = one_default ? 1 : ndoms_new;
	for (i = 0; i < nnew; i++) {
		bool same = false;
		for (j = 0; j < n && !has_changed; j++) {
			if (cpumask_equal(&doms_new[i], &doms_cur[j]) && dattrs_equal(dattr_new, i, dattr_cur, j)) {
				same = true;
				break;
			}
		}
		if (!same)
			build_sched_domains(&doms_new[i], dattr_new ? dattr_new + i : nullptr);
	}

	if (doms_cur != &fallback_doms)
		free_sched_domains(doms_cur, static_cast<unsigned int>(ndoms_cur));
	kfree(dattr_cur);
	doms_cur = doms_new;
	dattr_cur = dattr_new;
	ndoms_cur = nnew;
	/* CALL SITE: update_sched_domain_debugfs() once the scheduler's debug
	 * files exist. */
}

extern "C" void partition_sched_domains(int ndoms_new, struct cpumask *doms_new,
				       struct sched_domain_attr *dattr_new)
{
	mutex_lock(&sched_domains_mutex);
	partition_sched_domains_locked(ndoms_new, doms_new, dattr_new);
	mutex_unlock(&sched_domains_mutex);
}
