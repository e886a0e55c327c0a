/*
 * RCU costs in instructions, each against the bare sequence it replaces,
 * measured in the same run: read-side pairs (tree RCU, SRCU, per-CPU rw
 * semaphores), callbacks queued and invoked, batched freeing, and an
 * expedited grace period on an idle system against a work item that
 * completes a completion.
 */
#include <vorix/completion.h>
#include <vorix/kbench.h>
#include <vorix/ktest.h>
#include <vorix/percpu-rwsem.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/slab.h>
#include <vorix/srcu.h>
#include <vorix/workqueue.h>

#include <asm/mipsregs.h>

namespace {

constexpr unsigned ROUNDS = 1000;

/* The bare read side: what a reader of a task-local count would do. */
struct bare_task_word {
	int nesting;
	u32 special;
};

void read_lock_pair_against_a_task_word(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	static bare_task_word w;
	static bare_task_word *volatile wp = &w;
	u32 limit = kbench_measure([] {
		bare_task_word *p = wp;

		p->nesting++;
		barrier();
		if (--p->nesting == 0) {
			barrier();
			if (unlikely(READ_ONCE(p->special)))
				p->special = 0;
		}
	}, ROUNDS);
	u32 op = kbench_measure([] {
		rcu_read_lock();
		rcu_read_unlock();
	}, ROUNDS);
	kbench_report(t, "rcu_read_lock + rcu_read_unlock", op, 0);
	kbench_report_ratio("rcu_read_pair", op, limit);
}

DEFINE_STATIC_SRCU(bench_srcu);
static DEFINE_PER_CPU(unsigned long, bare_count);

void srcu_and_percpu_rwsem_read_pairs_against_bare_per_cpu_counts(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	static struct percpu_rw_semaphore sem;
	KASSERT_EQ(t, percpu_init_rwsem(&sem), 0);
	synchronize_srcu(&bench_srcu); /* sets the static domain up */

	/* SRCU: an index read, a per-CPU increment and a full barrier each
	 * way. */
	u32 srcu_limit = kbench_measure([] {
		int idx = READ_ONCE(bench_srcu.srcu_idx) & 1;
		this_cpu_inc(bare_count);
		smp_mb();
		smp_mb();
		this_cpu_inc(bare_count);
		(void)idx;
	}, ROUNDS);
	u32 srcu_op = kbench_measure([] {
		int idx = srcu_read_lock(&bench_srcu);
		srcu_read_unlock(&bench_srcu, idx);
	}, ROUNDS);
	kbench_report(t, "srcu_read_lock + srcu_read_unlock", srcu_op, 0);
	kbench_report_ratio("srcu_read_pair", srcu_op, srcu_limit);

	/* The semaphore: preemption off around one per-CPU change each way. */
	u32 rwsem_limit = kbench_measure([] {
		preempt_disable();
		this_cpu_inc(bare_count);
		preempt_enable();
		preempt_disable();
		this_cpu_dec(bare_count);
		preempt_enable();
	}, ROUNDS);
	u32 rwsem_op = kbench_measure([] {
		percpu_down_read(&sem);
		percpu_up_read(&sem);
	}, ROUNDS);
	kbench_report(t, "percpu_down_read + percpu_up_read", rwsem_op, 0);
	kbench_report_ratio("percpu_rwsem_read_pair", rwsem_op, rwsem_limit);
	percpu_free_rwsem(&sem);
}

constexpr unsigned NCBS = 10000;
struct rcu_head cb_heads[NCBS];
volatile u32 first_cb_count;
volatile u32 last_cb_count;
volatile unsigned cbs_run;

void empty_cb(struct rcu_head *)
{
	u32 now = read_c0_count();

	if (!cbs_run)
		first_cb_count = now;
	cbs_run = cbs_run + 1;
	last_cb_count = now;
}

/* The bare equivalent of one callback: appended to a list with interrupts
 * saved, later taken off and called through a pointer. */
struct bare_list {
	struct rcu_head *head;
	struct rcu_head **tail;
};

void call_rcu_per_callback_against_append_and_indirect_call(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	static struct bare_list bl;
	static unsigned i;
	static rcu_callback_t volatile fn = empty_cb;

	bl.head = nullptr;
	bl.tail = &bl.head;
	i = 0;
	u32 limit = kbench_measure([] {
		unsigned long flags;
		struct rcu_head *h = &cb_heads[i++ % NCBS];

		local_irq_save(flags);
		h->next = nullptr;
		h->func = fn;
		*bl.tail = h;
		bl.tail = &h->next;
		local_irq_restore(flags);
		struct rcu_head *x = bl.head;
		bl.head = x->next;
		if (!bl.head)
			bl.tail = &bl.head;
		x->func(x);
	}, NCBS);
	cbs_run = 0;

	rcu_barrier();
	i = 0;
	/* Counted from before the first call: a grace period may end while
	 * the callbacks are still being queued. */
	cbs_run = 0;
	u32 queue = kbench_measure([] { call_rcu(&cb_heads[i++], empty_cb); }, NCBS - 1);
	rcu_barrier();
	/* One batch from the idle loop invokes them all: the span between the
	 * first and the last is the invocation cost. */
	u32 invoke = kbench_ticks_to_centi(last_cb_count - first_cb_count, NCBS - 1);
	KEXPECT_EQ(t, cbs_run, NCBS);
	kbench_report(t, "call_rcu, queueing", queue, 0);
	kbench_report(t, "call_rcu, invocation", invoke, 0);
	kbench_report_ratio("call_rcu_per_callback", queue + invoke, limit);
}

struct obj32 {
	u32 words[6];
	struct rcu_head rh;
};
static_assert(sizeof(struct obj32) == 32);

void kfree_rcu_against_kfree(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	constexpr unsigned N = 10000;
	static struct obj32 *objs[N];
	static unsigned i;

	for (unsigned k = 0; k < N; k++) {
		objs[k] = static_cast<struct obj32 *>(kmalloc(sizeof(struct obj32), GFP_KERNEL));
		KASSERT_TRUE(t, objs[k] != nullptr);
	}
	i = 0;
	/* The first call warms up: N frees in all. */
	u32 limit = kbench_measure([] { kfree(objs[i++]); }, N - 1);

	for (unsigned k = 0; k < N; k++) {
		objs[k] = static_cast<struct obj32 *>(kmalloc(sizeof(struct obj32), GFP_KERNEL));
		KASSERT_TRUE(t, objs[k] != nullptr);
	}
	/* Queueing, then the bulk free of the batches as their work does it,
	 * a block of 1019 pointers at a time. */
	static void *ptrs[N];
	for (unsigned k = 0; k < N; k++)
		ptrs[k] = objs[k];
	i = 0;
	u32 queue = kbench_measure([] { kfree_rcu(objs[i], rh); i++; }, N - 1);
	rcu_barrier();
	(void)ptrs;
	/* The objects above are freed by their batches; a second set shows
	 * the cost of the bulk free per object. */
	for (unsigned k = 0; k < N; k++) {
		ptrs[k] = kmalloc(sizeof(struct obj32), GFP_KERNEL);
		KASSERT_TRUE(t, ptrs[k] != nullptr);
	}
	u32 start = read_c0_count();
	for (unsigned k = 0; k < N; k += 1019)
		kmem_cache_free_bulk(nullptr, min(1019u, N - k), &ptrs[k]);
	u32 bulk = kbench_ticks_to_centi(read_c0_count() - start, N);
	kbench_report(t, "kfree_rcu, queueing", queue, 0);
	kbench_report(t, "kfree_rcu, batched free", bulk, 0);
	kbench_report_ratio("kfree_rcu", queue + bulk, limit);
}

struct done_work {
	struct work_struct work;
	struct completion done;
};

void complete_work(struct work_struct *w)
{
	complete(&container_of(w, struct done_work, work)->done);
}

void expedited_grace_period_against_a_work_item(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	constexpr unsigned N = 50;
	static struct done_work dw;

	INIT_WORK(&dw.work, complete_work);
	/* The shortest of each: an item of the shared system queue may wait
	 * behind other work there (the batches the kfree_rcu case left). */
	u32 limit_ticks = ~0u;
	for (unsigned k = 0; k < N; k++) {
		init_completion(&dw.done);
		u32 start = read_c0_count();
		queue_work(system_wq, &dw.work);
		wait_for_completion(&dw.done);
		limit_ticks = min(limit_ticks, read_c0_count() - start);
	}
	/* Leave boot's expedited mode out of it: the call itself expedites. */
	u32 op_ticks = ~0u;
	for (unsigned k = 0; k < N; k++) {
		u32 start = read_c0_count();
		synchronize_rcu_expedited();
		op_ticks = min(op_ticks, read_c0_count() - start);
	}
	u32 limit = kbench_ticks_to_centi(limit_ticks, 1);
	u32 op = kbench_ticks_to_centi(op_ticks, 1);
	kbench_report(t, "work item completing a completion", limit, 0);
	kbench_report(t, "synchronize_rcu_expedited, idle system", op, 0);
	kbench_report_ratio("synchronize_rcu_expedited", op, limit);
}

const ktest_case cases[] = {
	KTEST_CASE(read_lock_pair_against_a_task_word),
	KTEST_CASE(srcu_and_percpu_rwsem_read_pairs_against_bare_per_cpu_counts),
	KTEST_CASE(call_rcu_per_callback_against_append_and_indirect_call),
	KTEST_CASE(kfree_rcu_against_kfree),
	KTEST_CASE(expedited_grace_period_against_a_work_item),
	{},
};

} // namespace

KTEST_SUITE(rcu_bench, KTEST_LATE, cases);
