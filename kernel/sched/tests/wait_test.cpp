/*
 * Wait queues: insertion order, the exclusive budget, the wake-function
 * contract, the batched walk, and the sleeper's prepare and finish steps.
 * The walks run with recording wake functions, so no task sleeps.
 */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/wait.h>

namespace {

constexpr int MAX_LOG = 256;

struct recorder {
	int calls;
	int order[MAX_LOG];
};

/* An entry whose wake function records its id and answers `result`. */
struct rec_entry {
	struct wait_queue_entry wq;
	struct recorder *rec;
	int id;
	int result;
};

int record_wake(struct wait_queue_entry *wq, unsigned, int, void *)
{
	struct rec_entry *e = container_of(wq, struct rec_entry, wq);
	if (e->rec->calls < MAX_LOG)
		e->rec->order[e->rec->calls] = e->id;
	e->rec->calls++;
	return e->result;
}

void rec_init(struct rec_entry *e, struct recorder *rec, int id, int result = 1)
{
	init_waitqueue_func_entry(&e->wq, record_wake);
	e->rec = rec;
	e->id = id;
	e->result = result;
}

void queue_orders_priority_then_newest_shared_then_oldest_exclusive(ktest *t)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct recorder rec = {};
	struct rec_entry e[7];

	for (int i = 0; i < 7; i++)
		rec_init(&e[i], &rec, i, 0); /* nobody accepts: every entry is visited */
	add_wait_queue_exclusive(&wq, &e[0].wq);
	add_wait_queue(&wq, &e[1].wq);
	add_wait_queue_priority(&wq, &e[2].wq);
	add_wait_queue(&wq, &e[3].wq);
	add_wait_queue_exclusive(&wq, &e[4].wq);
	add_wait_queue_priority(&wq, &e[5].wq);
	add_wait_queue(&wq, &e[6].wq);

	KEXPECT_EQ(t, __wake_up(&wq, TASK_NORMAL, 1, nullptr), 0);
	static const int want[] = {2, 5, 6, 3, 1, 0, 4};
	KASSERT_EQ(t, rec.calls, 7);
	for (int i = 0; i < 7; i++)
		KEXPECT_EQ(t, rec.order[i], want[i]);
	KEXPECT_EQ(t, e[5].wq.flags, WQ_FLAG_EXCLUSIVE | WQ_FLAG_PRIORITY);
	for (auto &x : e)
		remove_wait_queue(&wq, &x.wq);
	KEXPECT_FALSE(t, waitqueue_active(&wq));
}

void budget_counts_only_exclusive_entries_that_accept(ktest *t)
{
	static const struct {
		const char *what;
		int results[5];     /* per entry: 2 shared, then 3 exclusive */
		int nr_exclusive;
		int want_calls;
		int want_ret;
	} cases[] = {
		{"budget 1: shared ones and the first exclusive", {1, 1, 1, 1, 1}, 1, 3, 1},
		{"budget 2", {1, 1, 1, 1, 1}, 2, 4, 2},
		{"budget 0 wakes everyone", {1, 1, 1, 1, 1}, 0, 5, 3},
		{"a refusing exclusive entry spends nothing", {1, 1, 0, 1, 1}, 1, 4, 1},
		{"a negative answer stops the walk", {1, -1, 1, 1, 1}, 1, 2, 0},
		{"nobody accepts", {0, 0, 0, 0, 0}, 1, 5, 0},
	};

	for (const auto &c : cases) {
		DECLARE_WAIT_QUEUE_HEAD(wq);
		struct recorder rec = {};
		struct rec_entry e[5];

		for (int i = 0; i < 5; i++)
			rec_init(&e[i], &rec, i, c.results[i]);
		add_wait_queue(&wq, &e[1].wq);
		add_wait_queue(&wq, &e[0].wq);
		for (int i = 2; i < 5; i++)
			add_wait_queue_exclusive(&wq, &e[i].wq);

		int ret = __wake_up(&wq, TASK_NORMAL, c.nr_exclusive, nullptr);
		if (rec.calls != c.want_calls || ret != c.want_ret)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d calls, returned %d", c.what, rec.calls, ret);
		for (int i = 0; i < rec.calls && i < 5; i++)
			KEXPECT_EQ(t, rec.order[i], i);
		for (auto &x : e)
			remove_wait_queue(&wq, &x.wq);
	}
}

void empty_queue_wakes_nothing(ktest *t)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	KEXPECT_EQ(t, __wake_up(&wq, TASK_NORMAL, 1, nullptr), 0);
	KEXPECT_EQ(t, __wake_up(&wq, TASK_NORMAL, 0, nullptr), 0);
}

/* The walk with a bookmark releases the lock after 65 wake functions. */
void long_walk_is_cut_into_passes_of_65(ktest *t)
{
	static struct rec_entry e[200];
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct recorder rec = {};
	struct wait_queue_entry bookmark;
	int passes[8] = {};
	int npass = 0;

	for (int i = 0; i < 200; i++) {
		rec_init(&e[i], &rec, i);
		add_wait_queue(&wq, &e[i].wq);
	}

	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);
	do {
		int before = rec.calls;
		unsigned long flags;
		spin_lock_irqsave(&wq.lock, flags);
		__wake_up_locked_key_bookmark(&wq, TASK_NORMAL, nullptr, &bookmark);
		spin_unlock_irqrestore(&wq.lock, flags);
		if (npass < 8)
			passes[npass] = rec.calls - before;
		npass++;
		/* A walk with budget 1 over shared entries never runs out. */
	} while (bookmark.flags & WQ_FLAG_BOOKMARK);

	KEXPECT_EQ(t, npass, 4);
	KEXPECT_EQ(t, passes[0], 65);
	KEXPECT_EQ(t, passes[1], 65);
	KEXPECT_EQ(t, passes[2], 65);
	KEXPECT_EQ(t, passes[3], 5);
	/* Newest first, each once. */
	KEXPECT_EQ(t, rec.calls, 200);
	for (int i = 0; i < 200; i++)
		KEXPECT_EQ(t, rec.order[i], 199 - i);

	/* The locked wake-up does the same passes itself: everyone, and no
	 * exclusive entry counted. */
	rec.calls = 0;
	KEXPECT_EQ(t, __wake_up(&wq, TASK_NORMAL, 0, nullptr), 0);
	KEXPECT_EQ(t, rec.calls, 200);
	for (auto &x : e)
		remove_wait_queue(&wq, &x.wq);
}

void prepare_queues_an_entry_once(ktest *t)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	DEFINE_WAIT(a);
	DEFINE_WAIT(b);

	prepare_to_wait(&wq, &a, TASK_UNINTERRUPTIBLE);
	prepare_to_wait(&wq, &a, TASK_UNINTERRUPTIBLE);
	KEXPECT_TRUE(t, wq_has_single_sleeper(&wq));
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_UNINTERRUPTIBLE));
	finish_wait(&wq, &a);
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
	KEXPECT_FALSE(t, waitqueue_active(&wq));

	KEXPECT_TRUE(t, prepare_to_wait_exclusive(&wq, &a, TASK_UNINTERRUPTIBLE));
	KEXPECT_FALSE(t, prepare_to_wait_exclusive(&wq, &a, TASK_UNINTERRUPTIBLE));
	KEXPECT_FALSE(t, prepare_to_wait_exclusive(&wq, &b, TASK_UNINTERRUPTIBLE));
	KEXPECT_TRUE(t, a.flags & WQ_FLAG_EXCLUSIVE);
	finish_wait(&wq, &a);
	finish_wait(&wq, &b);
	KEXPECT_FALSE(t, waitqueue_active(&wq));
}

void prepare_to_wait_event_stops_for_a_signal_the_state_admits(ktest *t)
{
	static const struct {
		unsigned int state;
		long want;
	} cases[] = {
		{TASK_INTERRUPTIBLE, -ERESTARTSYS},
		{TASK_UNINTERRUPTIBLE, 0},
		{TASK_KILLABLE, 0}, /* an ordinary signal does not end a killable sleep */
	};

	for (const auto &c : cases) {
		DECLARE_WAIT_QUEUE_HEAD(wq);
		struct wait_queue_entry w;
		init_wait_entry(&w, 0);

		set_thread_flag(TIF_SIGPENDING);
		long ret = prepare_to_wait_event(&wq, &w, static_cast<int>(c.state));
		clear_thread_flag(TIF_SIGPENDING);
		KEXPECT_EQ(t, ret, c.want);
		KEXPECT_EQ(t, waitqueue_active(&wq), ret == 0);
		if (ret)
			KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
		else
			KEXPECT_EQ(t, current->__state, c.state);
		finish_wait(&wq, &w);
	}
}

void finish_wait_skips_the_lock_after_an_autoremoving_wake_up(ktest *t)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	DEFINE_WAIT(w);

	prepare_to_wait(&wq, &w, TASK_UNINTERRUPTIBLE);
	/* Waking the current task removes its entry. */
	KEXPECT_EQ(t, __wake_up(&wq, TASK_NORMAL, 1, nullptr), 0);
	KEXPECT_FALSE(t, waitqueue_active(&wq));
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));

	/* With the lock held here, a finish_wait that took it would hang. */
	unsigned long flags;
	spin_lock_irqsave(&wq.lock, flags);
	finish_wait(&wq, &w);
	spin_unlock_irqrestore(&wq.lock, flags);
	KEXPECT_TRUE(t, list_empty(&w.entry));
}

void wait_woken_returns_at_once_when_already_woken(ktest *t)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	DEFINE_WAIT_FUNC(w, woken_wake_function);

	add_wait_queue(&wq, &w);
	wake_up(&wq);
	KEXPECT_TRUE(t, w.flags & WQ_FLAG_WOKEN);
	KEXPECT_EQ(t, wait_woken(&w, TASK_INTERRUPTIBLE, 1234), 1234);
	KEXPECT_FALSE(t, w.flags & WQ_FLAG_WOKEN);
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
	remove_wait_queue(&wq, &w);
}

int leave_on_wake(struct wait_queue_entry *wq, unsigned, int, void *key)
{
	/* The hang-up key with the poll-free bit. */
	if (reinterpret_cast<unsigned long>(key) != 0x4010ul)
		ktest_fail(static_cast<ktest *>(wq->private_), __FILE__, __LINE__, "key %p", key);
	list_del_init(&wq->entry);
	return 1;
}

void pollfree_is_quiet_when_every_waiter_leaves(ktest *t)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct wait_queue_entry a, b;

	init_waitqueue_func_entry(&a, leave_on_wake);
	init_waitqueue_func_entry(&b, leave_on_wake);
	a.private_ = b.private_ = t;
	add_wait_queue(&wq, &a);
	add_wait_queue_exclusive(&wq, &b);
	u64 mark = ktest_log_mark();
	__wake_up_pollfree(&wq);
	KEXPECT_FALSE(t, waitqueue_active(&wq));
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING"), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(queue_orders_priority_then_newest_shared_then_oldest_exclusive),
	KTEST_CASE(budget_counts_only_exclusive_entries_that_accept),
	KTEST_CASE(empty_queue_wakes_nothing),
	KTEST_CASE(long_walk_is_cut_into_passes_of_65),
	KTEST_CASE(prepare_queues_an_entry_once),
	KTEST_CASE(prepare_to_wait_event_stops_for_a_signal_the_state_admits),
	KTEST_CASE(finish_wait_skips_the_lock_after_an_autoremoving_wake_up),
	KTEST_CASE(wait_woken_returns_at_once_when_already_woken),
	KTEST_CASE(pollfree_is_quiet_when_every_waiter_leaves),
	{},
};

} // namespace

KTEST_SUITE(waitqueue, KTEST_LATE, cases);
