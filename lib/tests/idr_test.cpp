/* IDR and IDA: ID allocation, ranges, cyclic wrap, replace and remove,
 * walking, and the IDA's value-entry and bitmap forms. */
#include <vorix/errno.h>
#include <vorix/idr.h>
#include <vorix/ktest.h>
#include <vorix/prandom.h>

namespace {

void *ptr(unsigned long v) { return (void *)(v << 2); }

void idr_alloc_first_id_lives_in_a_leaf(ktest *t)
{
	DEFINE_IDR(idr);
	KEXPECT_EQ(t, idr.idr_rt.xa_flags, 0x04000004u);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(1), 0, 0, GFP_KERNEL), 0);
	KEXPECT_TRUE(t, xa_is_node(idr.idr_rt.xa_head));
	KEXPECT_EQ(t, xa_to_node(idr.idr_rt.xa_head)->shift, 0u);
	KEXPECT_EQ(t, idr_find(&idr, 0), ptr(1));
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(2), 0, 0, GFP_KERNEL), 1);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(3), 10, 12, GFP_KERNEL), 10);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(4), 10, 12, GFP_KERNEL), 11);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(5), 10, 12, GFP_KERNEL), -ENOSPC);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(5), -1, 0, GFP_KERNEL), -EINVAL);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(6), 5000, 0, GFP_KERNEL), 5000);
	KEXPECT_EQ(t, idr_find(&idr, 5000), ptr(6));
	KEXPECT_EQ(t, idr_remove(&idr, 10), ptr(3));
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(7), 10, 12, GFP_KERNEL), 10);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(8), 0x7FFFFFFF, 0, GFP_KERNEL), 0x7FFFFFFF);
	KEXPECT_EQ(t, idr_find(&idr, 0x7FFFFFFF), ptr(8));
	idr_destroy(&idr);
	KEXPECT_TRUE(t, idr_is_empty(&idr));
	KEXPECT_EQ(t, idr_find(&idr, 0), (void *)nullptr);
}

void idr_cyclic_wraps_to_start(ktest *t)
{
	DEFINE_IDR(idr);
	KEXPECT_EQ(t, idr_alloc_cyclic(&idr, ptr(1), 1, 4, GFP_KERNEL), 1);
	KEXPECT_EQ(t, idr_alloc_cyclic(&idr, ptr(1), 1, 4, GFP_KERNEL), 2);
	KEXPECT_EQ(t, idr_alloc_cyclic(&idr, ptr(1), 1, 4, GFP_KERNEL), 3);
	idr_remove(&idr, 2);
	KEXPECT_EQ(t, idr_alloc_cyclic(&idr, ptr(1), 1, 4, GFP_KERNEL), 2);
	KEXPECT_EQ(t, idr_alloc_cyclic(&idr, ptr(1), 1, 4, GFP_KERNEL), -ENOSPC);
	idr_remove(&idr, 1);
	KEXPECT_EQ(t, idr_alloc_cyclic(&idr, ptr(1), 1, 4, GFP_KERNEL), 1);
	idr_destroy(&idr);
	/* the search started at start: no second search */
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(1), 0, 1, GFP_KERNEL), 0);
	idr.idr_next = 0;
	KEXPECT_EQ(t, idr_alloc_cyclic(&idr, ptr(1), 0, 1, GFP_KERNEL), -ENOSPC);
	idr_destroy(&idr);
}

void idr_null_pointer_ids_replace_and_remove(ktest *t)
{
	DEFINE_IDR(idr);
	KEXPECT_EQ(t, idr_replace(&idr, ptr(1), 3), ERR_PTR(-ENOENT));
	KEXPECT_EQ(t, idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 0);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(2), 0, 0, GFP_KERNEL), 1);
	/* an ID allocated for NULL is taken */
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(3), 0, 1, GFP_KERNEL), -ENOSPC);
	KEXPECT_EQ(t, idr_replace(&idr, ptr(9), 5), ERR_PTR(-ENOENT));
	KEXPECT_EQ(t, idr_replace(&idr, ptr(9), 0), (void *)nullptr);
	KEXPECT_EQ(t, idr_find(&idr, 0), ptr(9));
	KEXPECT_EQ(t, idr_replace(&idr, nullptr, 0), ptr(9));
	KEXPECT_EQ(t, xa_to_node(idr.idr_rt.xa_head)->count, 2u);
	/* removing it frees the ID although the slot was empty */
	KEXPECT_EQ(t, idr_remove(&idr, 0), (void *)nullptr);
	KEXPECT_EQ(t, xa_to_node(idr.idr_rt.xa_head)->count, 1u);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(3), 0, 1, GFP_KERNEL), 0);
	KEXPECT_EQ(t, idr_remove(&idr, 7), (void *)nullptr);
	idr_remove(&idr, 0);
	idr_remove(&idr, 1);
	KEXPECT_TRUE(t, idr_is_empty(&idr));
}

struct walk {
	int ids[8];
	int n;
	int stop_at;
};

int record(int id, void *p, void *data)
{
	auto *w = static_cast<walk *>(data);
	(void)p;
	if (w->n < 8)
		w->ids[w->n] = id;
	w->n++;
	return id == w->stop_at ? -EINTR : 0;
}

void idr_walks_in_order_with_base(ktest *t)
{
	struct idr idr;
	idr_init_base(&idr, 1);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(1), 0, 0, GFP_KERNEL), 1);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(2), 70, 0, GFP_KERNEL), 70);
	KEXPECT_EQ(t, idr_alloc(&idr, ptr(3), 4000, 0, GFP_KERNEL), 4000);
	KEXPECT_EQ(t, idr_find(&idr, 70), ptr(2));
	walk w = {{}, 0, -1};
	KEXPECT_EQ(t, idr_for_each(&idr, record, &w), 0);
	KEXPECT_EQ(t, w.n, 3);
	KEXPECT_EQ(t, w.ids[0], 1);
	KEXPECT_EQ(t, w.ids[1], 70);
	KEXPECT_EQ(t, w.ids[2], 4000);
	w = {{}, 0, 70};
	KEXPECT_EQ(t, idr_for_each(&idr, record, &w), -EINTR);
	KEXPECT_EQ(t, w.n, 2);
	int id = 2;
	KEXPECT_EQ(t, idr_get_next(&idr, &id), ptr(2));
	KEXPECT_EQ(t, id, 70);
	id = 71;
	KEXPECT_EQ(t, idr_get_next(&idr, &id), ptr(3));
	KEXPECT_EQ(t, id, 4000);
	id = 4001;
	KEXPECT_EQ(t, idr_get_next(&idr, &id), (void *)nullptr);
	KEXPECT_EQ(t, id, 4001);
	idr_destroy(&idr);
}

void ida_value_entry_then_bitmap(ktest *t)
{
	DEFINE_IDA(ida);
	bool seq = true;
	for (int i = 0; i < 31; i++)
		seq &= ida_alloc_range(&ida, 0, 30, GFP_KERNEL) == i;
	KEXPECT_TRUE(t, seq);
	KEXPECT_TRUE(t, xa_is_value(ida.xa.xa_head));
	KEXPECT_EQ(t, ida_alloc_range(&ida, 0, 30, GFP_KERNEL), -ENOSPC);
	KEXPECT_EQ(t, ida_alloc_range(&ida, 0, 40, GFP_KERNEL), 31);
	KEXPECT_FALSE(t, xa_is_value(ida.xa.xa_head));
	KEXPECT_EQ(t, ida_alloc_range(&ida, 0, 40, GFP_KERNEL), 32);
	ida_free(&ida, 5);
	KEXPECT_EQ(t, ida_alloc_range(&ida, 0, 40, GFP_KERNEL), 5);
	KEXPECT_EQ(t, ida_alloc_range(&ida, 38, 40, GFP_KERNEL), 38);
	KEXPECT_EQ(t, ida_alloc_range(&ida, (unsigned)-1, 40, GFP_KERNEL), -ENOSPC);
	ida_destroy(&ida);
	KEXPECT_TRUE(t, ida_is_empty(&ida));
}

void ida_ranges_across_bitmaps_and_free(ktest *t)
{
	DEFINE_IDA(ida);
	KEXPECT_EQ(t, ida_alloc_min(&ida, 5000, GFP_KERNEL), 5000);
	KEXPECT_EQ(t, ida_alloc_range(&ida, 5000, 5001, GFP_KERNEL), 5001);
	KEXPECT_EQ(t, ida_alloc_range(&ida, 5000, 5001, GFP_KERNEL), -ENOSPC);
	KEXPECT_EQ(t, ida_alloc(&ida, GFP_KERNEL), 0);
	/* fill one whole 1024-ID range: the next ID comes from the next slot */
	bool seq = true;
	for (int i = 1; i < 1024; i++)
		seq &= ida_alloc(&ida, GFP_KERNEL) == i;
	KEXPECT_TRUE(t, seq);
	KEXPECT_EQ(t, ida_alloc(&ida, GFP_KERNEL), 1024);
	KEXPECT_EQ(t, ida_alloc_max(&ida, 1023, GFP_KERNEL), -ENOSPC);
	ida_free(&ida, 700);
	KEXPECT_EQ(t, ida_alloc_max(&ida, 1023, GFP_KERNEL), 700);
	/* freeing a free ID warns and changes nothing */
	ida_free(&ida, 4999);
	ida_free(&ida, 100000);
	KEXPECT_EQ(t, ida_alloc_range(&ida, 4999, 4999, GFP_KERNEL), 4999);
	ida_free(&ida, 4999);
	/* freeing the last IDs of a bitmap range frees it and empties the slot */
	ida_free(&ida, 5000);
	ida_free(&ida, 5001);
	KEXPECT_EQ(t, xa_load(&ida.xa, 4), (void *)nullptr);
	for (int i = 0; i <= 1024; i++)
		ida_free(&ida, i);
	KEXPECT_TRUE(t, ida_is_empty(&ida));
	KEXPECT_EQ(t, ida_alloc_max(&ida, 0x7FFFFFFF, GFP_KERNEL), 0);
	KEXPECT_EQ(t, ida_alloc_min(&ida, 0x7FFFFFFF, GFP_KERNEL), 0x7FFFFFFF);
	KEXPECT_EQ(t, ida_alloc_min(&ida, 0x7FFFFFFF, GFP_KERNEL), -ENOSPC);
	ida_destroy(&ida);
	KEXPECT_TRUE(t, ida_is_empty(&ida));
}

/* IDs 0..N-1 cover value entries, bitmaps and the edge between slots. */
void ida_random_sequence_matches_bitmap_model(ktest *t)
{
	enum { N = 2304 };
	static bool used[N];
	DEFINE_IDA(ida);
	struct rnd_state rs = {0x2545f491u, 0x9e3779b9u, 0x7f4a7c15u, 0x6a09e667u};

	for (unsigned i = 0; i < N; i++)
		used[i] = false;
	for (unsigned step = 0; step < 3000 && !t->failed; step++) {
		u32 r = prandom_u32_state(&rs);
		unsigned a = (r >> 4) % N;
		if (r & 1) {
			unsigned span = (r >> 20) % 64;
			unsigned b = a + span < N ? a + span : N - 1;
			int expect = -ENOSPC;
			for (unsigned i = a; i <= b; i++) {
				if (!used[i]) {
					expect = i;
					break;
				}
			}
			KEXPECT_EQ(t, ida_alloc_range(&ida, a, b, GFP_KERNEL), expect);
			if (expect >= 0)
				used[expect] = true;
		} else if (used[a]) {
			ida_free(&ida, a);
			used[a] = false;
		}
	}
	for (unsigned i = 0; i < N; i++)
		if (used[i])
			ida_free(&ida, i);
	KEXPECT_TRUE(t, ida_is_empty(&ida));
}

const ktest_case cases[] = {
	KTEST_CASE(idr_alloc_first_id_lives_in_a_leaf),
	KTEST_CASE(idr_cyclic_wraps_to_start),
	KTEST_CASE(idr_null_pointer_ids_replace_and_remove),
	KTEST_CASE(idr_walks_in_order_with_base),
	KTEST_CASE(ida_value_entry_then_bitmap),
	KTEST_CASE(ida_ranges_across_bitmaps_and_free),
	KTEST_CASE(ida_random_sequence_matches_bitmap_model),
	{},
};

} // namespace

KTEST_SUITE(idr, KTEST_LATE, cases);
