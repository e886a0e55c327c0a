/*
 * Segmented callback lists against a model: each callback is done, waits
 * for a grace period, or has none yet, in queue order. Random runs of
 * queueing, acceleration, advancing, invocation and barrier entrainment
 * must leave list, tails, counts and the model in agreement. Then the
 * sequence-number arithmetic at its edges.
 */
#include <vorix/ktest.h>
#include <vorix/rcu_segcblist.h>
#include <vorix/string.h>

#include "../rcu.h"

namespace {

constexpr int NCBS = 64;

struct model_cb {
	int id;
	int seg;            /* RCU_DONE_TAIL, RCU_WAIT_TAIL (gp below) or RCU_NEXT_TAIL */
	unsigned long gp;
};

struct fixture {
	struct rcu_segcblist l;
	struct rcu_head heads[NCBS];
	model_cb model[NCBS];
	int nmodel;
	long running; /* extracted, not yet uncounted */
	int next_id;
};

int id_of(fixture *f, struct rcu_head *h)
{
	return static_cast<int>(h - f->heads);
}

/* Walks the list: every callback in the model's order, in the segment the
 * model says, tails ordered, counts right. */
bool check(ktest *t, fixture *f)
{
	struct rcu_head **pp = &f->l.head;
	long seglen[RCU_CBLIST_NSEGS] = {};
	int seg = 0;
	int i = 0;
	bool ok = true;

	for (;;) {
		while (seg < RCU_CBLIST_NSEGS && f->l.tails[seg] == pp)
			seg++;
		struct rcu_head *h = *pp;
		if (!h)
			break;
		if (seg >= RCU_CBLIST_NSEGS || i >= f->nmodel) {
			ok = false;
			break;
		}
		const model_cb &m = f->model[i];
		int want = m.seg == RCU_WAIT_TAIL ? -1 : m.seg;
		if (id_of(f, h) != m.id || (want >= 0 && seg != want) ||
		    (want < 0 && (seg != RCU_WAIT_TAIL && seg != RCU_NEXT_READY_TAIL)) ||
		    (want < 0 && f->l.gp_seq[seg] != m.gp)) {
			ktest_fail(t, __FILE__, __LINE__, "callback %d: id %d seg %d gp %lx, model id %d seg %d gp %lx",
				   i, id_of(f, h), seg, f->l.gp_seq[seg < 4 ? seg : 3], m.id, m.seg, m.gp);
			return false;
		}
		seglen[seg]++;
		i++;
		pp = &h->next;
	}
	/* Every tail at or before the end, the last at the end. */
	if (ok && (i != f->nmodel || seg < RCU_CBLIST_NSEGS - 1 || f->l.tails[RCU_NEXT_TAIL] != pp))
		ok = false;
	for (int s = 0; ok && s < RCU_CBLIST_NSEGS; s++)
		if (seglen[s] != f->l.seglen[s])
			ok = false;
	if (ok && f->l.len != f->nmodel + f->running)
		ok = false;
	if (!ok)
		ktest_fail(t, __FILE__, __LINE__, "list shape: %d of %d callbacks, len %ld", i, f->nmodel,
			   f->l.len);
	return ok;
}

void setup(fixture *f)
{
	memset(f, 0, sizeof(*f));
	rcu_segcblist_init(&f->l);
}

void model_enqueue(fixture *f)
{
	int id = f->next_id++ % NCBS;
	rcu_segcblist_enqueue(&f->l, &f->heads[id]);
	f->model[f->nmodel++] = {id, RCU_NEXT_TAIL, 0};
}

/* Every waiting callback whose grace period s has reached is done. */
void model_advance(fixture *f, unsigned long s)
{
	for (int i = 0; i < f->nmodel; i++)
		if (f->model[i].seg == RCU_WAIT_TAIL && ULONG_CMP_GE(s, f->model[i].gp))
			f->model[i].seg = RCU_DONE_TAIL;
}

/* Callbacks without a grace period, or waiting for one not before s, get
 * s, unless two earlier grace periods already fill both waiting segments. */
bool model_accelerate(fixture *f, unsigned long s)
{
	unsigned long earlier[2];
	int nearlier = 0;
	bool any = false;

	for (int i = 0; i < f->nmodel; i++) {
		const model_cb &m = f->model[i];
		if (m.seg == RCU_WAIT_TAIL && ULONG_CMP_LT(m.gp, s)) {
			if (!nearlier || earlier[nearlier - 1] != m.gp)
				earlier[nearlier++] = m.gp;
		} else if (m.seg != RCU_DONE_TAIL) {
			any = true;
		}
	}
	if (!any || nearlier >= 2)
		return false;
	for (int i = 0; i < f->nmodel; i++)
		if (f->model[i].seg != RCU_DONE_TAIL && !(f->model[i].seg == RCU_WAIT_TAIL &&
							     ULONG_CMP_LT(f->model[i].gp, s)))
			f->model[i] = {f->model[i].id, RCU_WAIT_TAIL, s};
	return true;
}

void segcblist_matches_model_through_random_runs(ktest *t)
{
	static fixture fx;
	fixture *f = &fx;

	for (u32 seed = 1; seed <= 40; seed++) {
		ktest_rng rng{seed * 2654435761u};
		unsigned long gp = RCU_SEQ_INITIAL + 4 * (seed % 3);
		setup(f);
		for (int step = 0; step < 300; step++) {
			switch (rng.below(6)) {
			case 0:
			case 1:
				if (f->nmodel < NCBS - 1)
					model_enqueue(f);
				break;
			case 2: {
				unsigned long s = rcu_seq_snap(&gp);
				bool want = model_accelerate(f, s);
				KEXPECT_EQ(t, rcu_segcblist_accelerate(&f->l, s), want);
				break;
			}
			case 3:
				if (rcu_seq_state(gp))
					rcu_seq_end(&gp);
				else
					rcu_seq_start(&gp);
				rcu_segcblist_advance(&f->l, gp);
				model_advance(f, gp);
				break;
			case 4: {
				/* Invoke the done ones, as a batch would. */
				struct rcu_cblist done = RCU_CBLIST_INITIALIZER(done);
				rcu_segcblist_extract_done_cbs(&f->l, &done);
				int n = 0;
				while (n < f->nmodel && f->model[n].seg == RCU_DONE_TAIL)
					n++;
				KEXPECT_EQ(t, done.len, n);
				f->running = n;
				/* Only part of the batch runs; the rest goes back. */
				int ran = n ? static_cast<int>(rng.below(static_cast<u32>(n) + 1)) : 0;
				for (int i = 0; i < ran; i++)
					KEXPECT_EQ(t, id_of(f, rcu_cblist_dequeue(&done)), f->model[i].id);
				rcu_segcblist_insert_done_cbs(&f->l, &done);
				rcu_segcblist_add_len(&f->l, -ran);
				f->running = 0;
				memmove(f->model, f->model + ran, sizeof(f->model[0]) * static_cast<size_t>(f->nmodel - ran));
				f->nmodel -= ran;
				break;
			}
			case 5: {
				if (f->nmodel >= NCBS - 1)
					break;
				int id = f->next_id++ % NCBS;
				bool want = f->nmodel != 0;
				KEXPECT_EQ(t, rcu_segcblist_entrain(&f->l, &f->heads[id]), want);
				if (want) {
					f->model[f->nmodel] = f->model[f->nmodel - 1];
					f->model[f->nmodel++].id = id;
				}
				break;
			}
			}
			if (!check(t, f))
				return;
		}
	}
}

void segcblist_edge_cases(ktest *t)
{
	static fixture fx;
	fixture *f = &fx;
	const unsigned long s = 0x100;

	/* Three queued and accelerated to s wait in segment 1; s - 1 moves
	 * nothing; s makes them all done. */
	setup(f);
	for (int i = 0; i < 3; i++)
		model_enqueue(f);
	KEXPECT_TRUE(t, rcu_segcblist_accelerate(&f->l, s));
	KEXPECT_EQ(t, f->l.gp_seq[RCU_WAIT_TAIL], s);
	KEXPECT_EQ(t, rcu_segcblist_get_seglen(&f->l, RCU_WAIT_TAIL), 3);
	rcu_segcblist_advance(&f->l, s - 1);
	KEXPECT_FALSE(t, rcu_segcblist_ready_cbs(&f->l));
	rcu_segcblist_advance(&f->l, s);
	KEXPECT_TRUE(t, rcu_segcblist_ready_cbs(&f->l));
	KEXPECT_FALSE(t, rcu_segcblist_pend_cbs(&f->l));
	KEXPECT_EQ(t, rcu_segcblist_get_seglen(&f->l, RCU_DONE_TAIL), 3);

	/* Extracting when every callback is done points every tail at head. */
	struct rcu_cblist done = RCU_CBLIST_INITIALIZER(done);
	rcu_segcblist_extract_done_cbs(&f->l, &done);
	KEXPECT_EQ(t, done.len, 3);
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++)
		KEXPECT_TRUE(t, f->l.tails[i] == &f->l.head);
	KEXPECT_TRUE(t, f->l.head == nullptr);

	/* Segment 1 for s and segment 2 for s + 4: advancing to s makes
	 * segment 2 the wait segment for s + 4. */
	setup(f);
	model_enqueue(f);
	rcu_segcblist_accelerate(&f->l, s);
	model_enqueue(f);
	rcu_segcblist_accelerate(&f->l, s + 4);
	KEXPECT_EQ(t, f->l.gp_seq[RCU_NEXT_READY_TAIL], s + 4);
	rcu_segcblist_advance(&f->l, s);
	KEXPECT_EQ(t, rcu_segcblist_get_seglen(&f->l, RCU_DONE_TAIL), 1);
	KEXPECT_EQ(t, rcu_segcblist_get_seglen(&f->l, RCU_WAIT_TAIL), 1);
	KEXPECT_EQ(t, f->l.gp_seq[RCU_WAIT_TAIL], s + 4);
	unsigned long next = 0;
	KEXPECT_TRUE(t, rcu_segcblist_nextgp(&f->l, &next));
	KEXPECT_EQ(t, next, s + 4);

	/* Both waiting segments hold earlier grace periods: new callbacks
	 * stay unassigned and the result is false. */
	setup(f);
	model_enqueue(f);
	rcu_segcblist_accelerate(&f->l, s - 8);
	model_enqueue(f);
	rcu_segcblist_accelerate(&f->l, s - 4);
	model_enqueue(f);
	KEXPECT_FALSE(t, rcu_segcblist_accelerate(&f->l, s));
	KEXPECT_EQ(t, rcu_segcblist_get_seglen(&f->l, RCU_NEXT_TAIL), 1);

	/* Entraining onto an empty list queues nothing. */
	setup(f);
	KEXPECT_FALSE(t, rcu_segcblist_entrain(&f->l, &f->heads[0]));
	KEXPECT_EQ(t, rcu_segcblist_n_cbs(&f->l), 0);
	KEXPECT_TRUE(t, rcu_segcblist_empty(&f->l));

	/* A disabled list answers no query. */
	model_enqueue(f);
	struct rcu_segcblist off = f->l;
	off.flags = 0;
	KEXPECT_FALSE(t, rcu_segcblist_pend_cbs(&off));
	KEXPECT_TRUE(t, rcu_segcblist_first_cb(&off) == nullptr);
}

void segcblist_merge_keeps_done_and_requeues_pending(ktest *t)
{
	static fixture a, b;

	setup(&a);
	setup(&b);
	model_enqueue(&b);
	model_enqueue(&b);
	rcu_segcblist_accelerate(&b.l, 8);
	rcu_segcblist_advance(&b.l, 8);
	b.next_id = 2;
	model_enqueue(&b);
	rcu_segcblist_accelerate(&b.l, 12);
	b.next_id = 3;
	model_enqueue(&b);
	a.next_id = 10;
	model_enqueue(&a);

	rcu_segcblist_merge(&a.l, &b.l);
	KEXPECT_EQ(t, rcu_segcblist_n_cbs(&a.l), 5);
	KEXPECT_EQ(t, rcu_segcblist_n_cbs(&b.l), 0);
	KEXPECT_TRUE(t, rcu_segcblist_empty(&b.l));
	KEXPECT_EQ(t, rcu_segcblist_get_seglen(&a.l, RCU_DONE_TAIL), 2);
	KEXPECT_EQ(t, rcu_segcblist_get_seglen(&a.l, RCU_NEXT_TAIL), 3);
	/* Done ones first, then a's own, then b's pending ones. */
	static const int order[] = {0, 1, 10, 2, 3};
	struct rcu_head *h = a.l.head;
	for (int id : order) {
		KASSERT_TRUE(t, h != nullptr);
		KEXPECT_EQ(t, h - (id >= 10 ? a.heads : b.heads), id);
		h = h->next;
	}
	KEXPECT_TRUE(t, h == nullptr);
}

void cblist_flush_enqueue_and_dequeue(ktest *t)
{
	struct rcu_head h[3];
	struct rcu_cblist src = RCU_CBLIST_INITIALIZER(src);
	struct rcu_cblist dst;

	rcu_cblist_enqueue(&src, &h[0]);
	rcu_cblist_enqueue(&src, &h[1]);
	rcu_cblist_flush_enqueue(&dst, &src, &h[2]);
	KEXPECT_EQ(t, dst.len, 2);
	KEXPECT_EQ(t, src.len, 1);
	KEXPECT_TRUE(t, src.head == &h[2] && h[2].next == nullptr);
	KEXPECT_TRUE(t, rcu_cblist_dequeue(&dst) == &h[0]);
	KEXPECT_TRUE(t, rcu_cblist_dequeue(&dst) == &h[1]);
	KEXPECT_TRUE(t, rcu_cblist_dequeue(&dst) == nullptr);
	KEXPECT_TRUE(t, dst.tail == &dst.head);

	struct rcu_cblist empty = RCU_CBLIST_INITIALIZER(empty);
	rcu_cblist_flush_enqueue(&dst, &empty, nullptr);
	KEXPECT_TRUE(t, dst.head == nullptr && dst.tail == &dst.head && dst.len == 0);
}

void rcu_seq_arithmetic_table(ktest *t)
{
	static const struct {
		unsigned long s;
		unsigned long snap;
	} snaps[] = {
		{8, 12}, {9, 16}, {0xFFFFFB50, 0xFFFFFB54}, {0xFFFFFFFC, 0}, {0xFFFFFFFD, 4},
	};
	for (const auto &c : snaps)
		KEXPECT_EQ(t, rcu_seq_snap(&c.s), c.snap);

	/* done_exact: only 1 to 7 below the cookie is not yet done. */
	static const struct {
		unsigned long cur;
		unsigned long cookie;
		bool done;
		bool done_exact;
	} dones[] = {
		{100, 100, true, true},       {100 - 1, 100, false, false},
		{100 - 7, 100, false, false}, {100 - 8, 100, false, true},
		{104, 100, true, true},       {100 - 0x80000000UL, 100, false, true},
		{4, 0xFFFFFFFCUL, true, true}, {0xFFFFFFF8UL, 4, false, true},
		{0, 4, false, false},
	};
	for (const auto &c : dones) {
		KEXPECT_EQ(t, rcu_seq_done(&c.cur, c.cookie), c.done);
		KEXPECT_EQ(t, rcu_seq_done_exact(&c.cur, c.cookie), c.done_exact);
	}

	/* Start and end step through the phase; the initial value wraps to 0
	 * after 300 grace periods. */
	unsigned long s = RCU_SEQ_INITIAL;
	KEXPECT_EQ(t, s, 0xFFFFFB50UL);
	for (int i = 0; i < 300; i++) {
		rcu_seq_start(&s);
		KEXPECT_EQ(t, rcu_seq_state(s), 1);
		rcu_seq_end(&s);
	}
	KEXPECT_EQ(t, s, 0UL);
	KEXPECT_TRUE(t, rcu_seq_completed_gp(0xFFFFFFFCUL, 1));
	KEXPECT_FALSE(t, rcu_seq_completed_gp(0, 1));
	KEXPECT_TRUE(t, rcu_seq_new_gp(0xFFFFFFFCUL, 1));
	KEXPECT_FALSE(t, rcu_seq_new_gp(1, 1));
	KEXPECT_TRUE(t, rcu_seq_started(&s, 4) == false);
	s = 1;
	KEXPECT_TRUE(t, rcu_seq_started(&s, 4));
}

const ktest_case cases[] = {
	KTEST_CASE(segcblist_matches_model_through_random_runs),
	KTEST_CASE(segcblist_edge_cases),
	KTEST_CASE(segcblist_merge_keeps_done_and_requeues_pending),
	KTEST_CASE(cblist_flush_enqueue_and_dequeue),
	KTEST_CASE(rcu_seq_arithmetic_table),
	{},
};

} // namespace

KTEST_SUITE(rcu_segcblist, KTEST_EARLY, cases);
