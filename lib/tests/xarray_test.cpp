/* The XArray: tree shape after stores and erases, marks, multi-index
 * entries, ID allocation and a random sequence checked against an array. */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/prandom.h>
#include <vorix/xarray.h>

namespace {

void *ptr(unsigned long v) { return (void *)(v << 2); }

struct xa_node *head_node(struct xarray *xa)
{
	return xa_is_node(xa->xa_head) ? xa_to_node(xa->xa_head) : nullptr;
}

void store_at_zero_lives_in_head_then_one_builds_leaf(ktest *t)
{
	DEFINE_XA(xa);
	KEXPECT_EQ(t, xa_store(&xa, 0, ptr(1), GFP_KERNEL), (void *)nullptr);
	KEXPECT_EQ(t, xa.xa_head, ptr(1));
	KEXPECT_EQ(t, xa_store(&xa, 1, ptr(2), GFP_KERNEL), (void *)nullptr);
	struct xa_node *n = head_node(&xa);
	KEXPECT_NE(t, n, (struct xa_node *)nullptr);
	if (!n)
		return;
	KEXPECT_EQ(t, n->shift, 0u);
	KEXPECT_EQ(t, n->count, 2u);
	KEXPECT_EQ(t, xa_load(&xa, 0), ptr(1));
	KEXPECT_EQ(t, xa_load(&xa, 1), ptr(2));
	KEXPECT_EQ(t, xa_load(&xa, 2), (void *)nullptr);
	KEXPECT_EQ(t, xa_load(&xa, 0xFFFFFFFFUL), (void *)nullptr);
	xa_destroy(&xa);
	KEXPECT_TRUE(t, xa_empty(&xa));
}

void store_at_64_grows_and_erase_shrinks_to_head(ktest *t)
{
	DEFINE_XA(xa);
	xa_store(&xa, 0, xa_mk_value(7), GFP_KERNEL);
	xa_store(&xa, 64, ptr(64), GFP_KERNEL);
	struct xa_node *top = head_node(&xa);
	KEXPECT_NE(t, top, (struct xa_node *)nullptr);
	if (!top)
		return;
	KEXPECT_EQ(t, top->shift, 6u);
	KEXPECT_EQ(t, top->count, 2u);
	KEXPECT_TRUE(t, xa_is_node(top->slots[0]));
	struct xa_node *leaf = xa_to_node(top->slots[0]);
	KEXPECT_EQ(t, leaf->shift, 0u);
	KEXPECT_EQ(t, leaf->nr_values, 1u);
	KEXPECT_EQ(t, leaf->parent, top);
	KEXPECT_EQ(t, xa_load(&xa, 64), ptr(64));
	KEXPECT_EQ(t, xa_erase(&xa, 64), ptr(64));
	KEXPECT_EQ(t, xa.xa_head, xa_mk_value(7));
	KEXPECT_EQ(t, xa_erase(&xa, 0), xa_mk_value(7));
	KEXPECT_TRUE(t, xa_empty(&xa));
}

void store_returns_old_and_refuses_advanced_entries(ktest *t)
{
	DEFINE_XA(xa);
	KEXPECT_EQ(t, xa_store(&xa, 5, ptr(1), GFP_KERNEL), (void *)nullptr);
	KEXPECT_EQ(t, xa_store(&xa, 5, ptr(2), GFP_KERNEL), ptr(1));
	void *r = xa_store(&xa, 6, XA_RETRY_ENTRY, GFP_KERNEL);
	KEXPECT_EQ(t, xa_err(r), -EINVAL);
	KEXPECT_EQ(t, (unsigned long)r, 0xFFFFFFAAUL);
	KEXPECT_EQ(t, xa_err(xa_store(&xa, 6, xa_mk_sibling(3), GFP_KERNEL)), -EINVAL);
	KEXPECT_EQ(t, xa_load(&xa, 6), (void *)nullptr);
	KEXPECT_EQ(t, xa_cmpxchg(&xa, 5, ptr(9), ptr(3), GFP_KERNEL), ptr(2));
	KEXPECT_EQ(t, xa_load(&xa, 5), ptr(2));
	KEXPECT_EQ(t, xa_cmpxchg(&xa, 5, ptr(2), ptr(3), GFP_KERNEL), ptr(2));
	KEXPECT_EQ(t, xa_load(&xa, 5), ptr(3));
	KEXPECT_EQ(t, xa_insert(&xa, 5, ptr(4), GFP_KERNEL), -EBUSY);
	KEXPECT_EQ(t, xa_insert(&xa, 7, ptr(4), GFP_KERNEL), 0);
	/* a reserved index reads NULL but is occupied */
	KEXPECT_EQ(t, xa_reserve(&xa, 8, GFP_KERNEL), 0);
	KEXPECT_EQ(t, xa_load(&xa, 8), (void *)nullptr);
	KEXPECT_EQ(t, xa_insert(&xa, 8, ptr(4), GFP_KERNEL), -EBUSY);
	xa_release(&xa, 8);
	KEXPECT_EQ(t, xa_insert(&xa, 8, ptr(4), GFP_KERNEL), 0);
	KEXPECT_EQ(t, (unsigned long)XA_ERROR(-ENOMEM), 0xFFFFFFD2UL);
	KEXPECT_EQ(t, (unsigned long)XA_ERROR(-EBUSY), 0xFFFFFFC2UL);
	xa_destroy(&xa);
}

void marks_set_clear_and_search(ktest *t)
{
	DEFINE_XA(xa);
	static const unsigned long idx[] = {3, 70, 4100, 262144, 0xFFFFFFF0UL};
	for (unsigned long i : idx)
		xa_store(&xa, i, ptr(i & 0xFFFFFFF), GFP_KERNEL);
	/* marking an absent index does nothing */
	xa_set_mark(&xa, 5, XA_MARK_1);
	KEXPECT_FALSE(t, xa_get_mark(&xa, 5, XA_MARK_1));
	KEXPECT_FALSE(t, xa_marked(&xa, XA_MARK_1));
	xa_set_mark(&xa, 70, XA_MARK_1);
	xa_set_mark(&xa, 262144, XA_MARK_1);
	xa_set_mark(&xa, 0xFFFFFFF0UL, XA_MARK_2);
	KEXPECT_TRUE(t, xa_marked(&xa, XA_MARK_1));
	KEXPECT_TRUE(t, xa_get_mark(&xa, 70, XA_MARK_1));
	KEXPECT_FALSE(t, xa_get_mark(&xa, 70, XA_MARK_2));
	KEXPECT_FALSE(t, xa_get_mark(&xa, 3, XA_MARK_1));

	unsigned long index = 0;
	KEXPECT_EQ(t, xa_find(&xa, &index, ~0UL, XA_MARK_1), ptr(70));
	KEXPECT_EQ(t, index, 70u);
	KEXPECT_EQ(t, xa_find_after(&xa, &index, ~0UL, XA_MARK_1), ptr(262144));
	KEXPECT_EQ(t, index, 262144u);
	KEXPECT_EQ(t, xa_find_after(&xa, &index, ~0UL, XA_MARK_1), (void *)nullptr);
	KEXPECT_EQ(t, index, 262144u);
	index = 71;
	KEXPECT_EQ(t, xa_find(&xa, &index, 262143, XA_MARK_1), (void *)nullptr);
	KEXPECT_EQ(t, index, 71u);
	index = 0;
	KEXPECT_EQ(t, xa_find(&xa, &index, ~0UL, XA_MARK_2), ptr(0xFFFFFF0));
	KEXPECT_EQ(t, index, 0xFFFFFFF0UL);

	xa_clear_mark(&xa, 70, XA_MARK_1);
	KEXPECT_FALSE(t, xa_get_mark(&xa, 70, XA_MARK_1));
	KEXPECT_TRUE(t, xa_marked(&xa, XA_MARK_1));
	/* erasing drops the entry's marks and the root mark with the last one */
	xa_erase(&xa, 262144);
	KEXPECT_FALSE(t, xa_marked(&xa, XA_MARK_1));
	index = 0;
	KEXPECT_EQ(t, xa_find(&xa, &index, ~0UL, XA_MARK_1), (void *)nullptr);

	void *got[8];
	KEXPECT_EQ(t, xa_extract(&xa, got, 0, ~0UL, 8, XA_PRESENT), 4u);
	KEXPECT_EQ(t, got[0], ptr(3));
	KEXPECT_EQ(t, got[3], ptr(0xFFFFFF0));
	KEXPECT_EQ(t, xa_extract(&xa, got, 4, 5000, 8, XA_PRESENT), 2u);
	KEXPECT_EQ(t, xa_extract(&xa, got, 0, ~0UL, 0, XA_PRESENT), 0u);
	KEXPECT_EQ(t, xa_extract(&xa, got, 0, ~0UL, 8, XA_MARK_2), 1u);

	unsigned long seen[8], n = 0;
	void *entry;
	xa_for_each(&xa, index, entry) {
		if (n < 8)
			seen[n] = index;
		n++;
	}
	KEXPECT_EQ(t, n, 4u);
	KEXPECT_EQ(t, seen[1], 70u);
	KEXPECT_EQ(t, seen[2], 4100u);
	index = 0xFFFFFFFFUL;
	KEXPECT_EQ(t, xa_find_after(&xa, &index, ~0UL, XA_PRESENT), (void *)nullptr);
	xa_destroy(&xa);
	KEXPECT_FALSE(t, xa_marked(&xa, XA_MARK_2));
}

void multi_index_entry_covers_range_and_splits(ktest *t)
{
	DEFINE_XA(xa);
	xa_store(&xa, 200, ptr(1), GFP_KERNEL); /* build the tree first */
	/* order 3 at index 8: indices 8..15 */
	{
		XA_STATE(xas, &xa, 8);
		xas.xa_sibs = 7;
		xa_lock(&xa);
		xas_store(&xas, ptr(88));
		xa_unlock(&xa);
		KEXPECT_EQ(t, xas_error(&xas), 0);
	}
	for (unsigned long i = 6; i < 18; i++)
		KEXPECT_EQ(t, xa_load(&xa, i), (i >= 8 && i < 16) ? ptr(88) : (void *)nullptr);
	struct xa_node *leaf = xa_to_node(xa_to_node(xa.xa_head)->slots[0]);
	KEXPECT_EQ(t, leaf->count, 8u);
	/* a store at a covered index replaces the entry for the whole range */
	KEXPECT_EQ(t, xa_store(&xa, 12, ptr(99), GFP_KERNEL), ptr(88));
	KEXPECT_EQ(t, xa_load(&xa, 15), ptr(99));
	/* a smaller multi-index store at the start splits the range */
	{
		XA_STATE(xas, &xa, 8);
		xas.xa_sibs = 1;
		xa_lock(&xa);
		xas_store(&xas, ptr(7));
		xa_unlock(&xa);
	}
	KEXPECT_EQ(t, xa_load(&xa, 9), ptr(7));
	for (unsigned long i = 10; i < 16; i++)
		KEXPECT_EQ(t, xa_load(&xa, i), ptr(99));
	KEXPECT_EQ(t, leaf->count, 8u);
	/* walking sees each entry once, at its first index */
	unsigned long index;
	void *entry;
	unsigned n = 0;
	xa_for_each(&xa, index, entry) n++;
	KEXPECT_EQ(t, n, 3u);
	/* erasing the entry clears every slot that continues it */
	KEXPECT_EQ(t, xa_erase(&xa, 9), ptr(7));
	KEXPECT_EQ(t, xa_load(&xa, 8), (void *)nullptr);
	KEXPECT_EQ(t, xa_load(&xa, 9), (void *)nullptr);
	KEXPECT_EQ(t, leaf->count, 6u);
	KEXPECT_EQ(t, xa_load(&xa, 10), ptr(99));
	KEXPECT_EQ(t, xa_erase(&xa, 15), ptr(99));
	xa_erase(&xa, 200);
	KEXPECT_TRUE(t, xa_empty(&xa));
	xa_destroy(&xa);
}

void alloc_limits_and_busy(ktest *t)
{
	DEFINE_XARRAY_ALLOC(xa);
	u32 id = 77;
	KEXPECT_EQ(t, xa_alloc(&xa, &id, ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 0u);
	KEXPECT_EQ(t, xa.xa_head, ptr(1));
	KEXPECT_EQ(t, xa_alloc(&xa, &id, ptr(2), XA_LIMIT(5, 7), GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 5u);
	KEXPECT_EQ(t, xa_alloc(&xa, &id, nullptr, XA_LIMIT(5, 7), GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 6u);
	KEXPECT_EQ(t, xa_load(&xa, 6), (void *)nullptr);
	KEXPECT_EQ(t, xa_alloc(&xa, &id, ptr(3), XA_LIMIT(5, 7), GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 7u);
	id = 1234;
	KEXPECT_EQ(t, xa_alloc(&xa, &id, ptr(3), XA_LIMIT(5, 7), GFP_KERNEL), -EBUSY);
	KEXPECT_EQ(t, id, 1234u);
	/* storing NULL keeps the index allocated */
	xa_store(&xa, 5, nullptr, GFP_KERNEL);
	KEXPECT_EQ(t, xa_insert(&xa, 5, ptr(4), GFP_KERNEL), -EBUSY);
	KEXPECT_EQ(t, xa_alloc(&xa, &id, ptr(3), XA_LIMIT(5, 7), GFP_KERNEL), -EBUSY);
	xa_erase(&xa, 6);
	KEXPECT_EQ(t, xa_alloc(&xa, &id, ptr(3), XA_LIMIT(5, 7), GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 6u);
	/* high limits build a deep tree */
	KEXPECT_EQ(t, xa_alloc(&xa, &id, ptr(5), XA_LIMIT(0xFFFFFFFEu, 0xFFFFFFFFu), GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 0xFFFFFFFEu);
	KEXPECT_EQ(t, xa_load(&xa, 0xFFFFFFFEUL), ptr(5));
	xa_destroy(&xa);
	KEXPECT_TRUE(t, xa_marked(&xa, XA_FREE_MARK));

	DEFINE_XARRAY_ALLOC1(xa1);
	KEXPECT_EQ(t, xa_alloc(&xa1, &id, ptr(1), xa_limit_32b, GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 1u);
	KEXPECT_TRUE(t, xa_is_node(xa1.xa_head));
	xa_erase(&xa1, 1);
	KEXPECT_TRUE(t, xa_empty(&xa1));

	DEFINE_XA(plain);
	KEXPECT_EQ(t, xa_alloc(&plain, &id, ptr(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
}

void alloc_cyclic_wraps_with_one(ktest *t)
{
	DEFINE_XARRAY_ALLOC(xa);
	u32 id, next = 0;
	KEXPECT_EQ(t, xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 1u);
	KEXPECT_EQ(t, xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 2u);
	xa_erase(&xa, 1);
	KEXPECT_EQ(t, xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 3u);
	KEXPECT_EQ(t, xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), 1);
	KEXPECT_EQ(t, id, 1u);
	KEXPECT_EQ(t, next, 2u);
	KEXPECT_EQ(t, xa_alloc_cyclic(&xa, &id, ptr(1), XA_LIMIT(1, 3), &next, GFP_KERNEL), -EBUSY);
	xa_destroy(&xa);

	/* handing out the largest index sets the wrapped flag; the next
	 * success reports 1 and clears it */
	next = 0xFFFFFFFFu;
	KEXPECT_EQ(t, xa_alloc_cyclic(&xa, &id, ptr(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 0xFFFFFFFFu);
	KEXPECT_EQ(t, next, 0u);
	KEXPECT_TRUE(t, xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	KEXPECT_EQ(t, xa_alloc_cyclic(&xa, &id, ptr(1), xa_limit_32b, &next, GFP_KERNEL), 1);
	KEXPECT_EQ(t, id, 0u);
	KEXPECT_FALSE(t, xa.xa_flags & XA_FLAGS_ALLOC_WRAPPED);
	KEXPECT_EQ(t, xa_alloc_cyclic(&xa, &id, ptr(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	KEXPECT_EQ(t, id, 1u);
	xa_destroy(&xa);
}

void advanced_walk_next_prev_pause(ktest *t)
{
	DEFINE_XA(xa);
	xa_store(&xa, 63, ptr(63), GFP_KERNEL);
	xa_store(&xa, 64, ptr(64), GFP_KERNEL);
	XA_STATE(xas, &xa, 63);
	KEXPECT_EQ(t, xas_load(&xas), ptr(63));
	KEXPECT_EQ(t, xas_next(&xas), ptr(64));
	KEXPECT_EQ(t, xas_next(&xas), (void *)nullptr);
	KEXPECT_EQ(t, xas.xa_index, 65u);
	KEXPECT_EQ(t, xas_prev(&xas), ptr(64));
	KEXPECT_EQ(t, xas_prev(&xas), ptr(63));
	xas_pause(&xas);
	KEXPECT_EQ(t, xas.xa_index, 64u);
	KEXPECT_EQ(t, xas_find(&xas, ~0UL), ptr(64));
	KEXPECT_EQ(t, xas_find(&xas, ~0UL), (void *)nullptr);
	/* an error state is sticky */
	xas_set_err(&xas, -ENOMEM);
	KEXPECT_EQ(t, xas_load(&xas), (void *)nullptr);
	KEXPECT_EQ(t, xas_store(&xas, ptr(5)), (void *)nullptr);
	KEXPECT_EQ(t, xas_error(&xas), -ENOMEM);
	KEXPECT_EQ(t, xa_load(&xa, 65), (void *)nullptr);
	xa_destroy(&xa);
}

/* A fresh, reset or paused cursor is at an index it has not read yet: the
 * first step reads that index instead of moving past it. */
void advanced_step_from_restart_reads_own_index(ktest *t)
{
	DEFINE_XA(xa);
	xa_store(&xa, 63, ptr(63), GFP_KERNEL);
	xa_store(&xa, 64, ptr(64), GFP_KERNEL);
	XA_STATE(xas, &xa, 63);
	KEXPECT_EQ(t, xas_next(&xas), ptr(63));
	KEXPECT_EQ(t, xas_next(&xas), ptr(64));
	xas_reset(&xas);
	KEXPECT_EQ(t, xas_next(&xas), ptr(64));
	KEXPECT_EQ(t, xas.xa_index, 64u);
	xas_reset(&xas);
	KEXPECT_EQ(t, xas_prev(&xas), ptr(64));
	KEXPECT_EQ(t, xas_prev(&xas), ptr(63));
	xas_pause(&xas);
	KEXPECT_EQ(t, xas.xa_index, 64u);
	KEXPECT_EQ(t, xas_next(&xas), ptr(64));
	xa_destroy(&xa);
}

void conflict_range_and_node_deletion(ktest *t)
{
	DEFINE_XA(xa);
	xa_store(&xa, 0, ptr(1), GFP_KERNEL);
	xa_store(&xa, 5, ptr(5), GFP_KERNEL);
	xa_store(&xa, 70, ptr(70), GFP_KERNEL);
	xa_lock(&xa);
	{
		XA_STATE(xas, &xa, 0);
		xas.xa_shift = 6;
		KEXPECT_EQ(t, xas_find_conflict(&xas), ptr(1));
		KEXPECT_EQ(t, xas_find_conflict(&xas), ptr(5));
		KEXPECT_EQ(t, xas_find_conflict(&xas), (void *)nullptr);
	}
	{
		XA_STATE(xas, &xa, 128);
		xas.xa_shift = 6;
		KEXPECT_EQ(t, xas_find_conflict(&xas), (void *)nullptr);
	}
	{
		/* every leaf of 128..319 exists afterwards, so stores there need
		 * no allocation */
		XA_STATE(xas, &xa, 128);
		xas.xa_shift = 6;
		xas.xa_sibs = 2;
		xas_create_range(&xas);
		KEXPECT_EQ(t, xas_error(&xas), 0);
		KEXPECT_EQ(t, xas.xa_index, 128u);
		struct xa_node *top = xa_to_node(xa.xa_head);
		for (unsigned i = 2; i <= 4; i++)
			KEXPECT_TRUE(t, xa_is_node(top->slots[i]));
		KEXPECT_FALSE(t, xa_is_node(top->slots[5]));
	}
	xa_unlock(&xa);
	KEXPECT_EQ(t, xa_load(&xa, 300), (void *)nullptr);
	KEXPECT_EQ(t, xa_store(&xa, 300, ptr(300), GFP_NOWAIT), (void *)nullptr);
	KEXPECT_EQ(t, xa_load(&xa, 300), ptr(300));

	/* removing a leaf with its entries shrinks the tree as a store would */
	struct xa_node *top = xa_to_node(xa.xa_head);
	for (unsigned i = 1; i <= 4; i++) {
		if (!xa_is_node(top->slots[i])) {
			KEXPECT_TRUE(t, xa_is_node(top->slots[i]));
			return;
		}
		xa_lock(&xa);
		xa_delete_node(xa_to_node(top->slots[i]), nullptr);
		xa_unlock(&xa);
	}
	KEXPECT_EQ(t, xa_load(&xa, 70), (void *)nullptr);
	KEXPECT_EQ(t, xa_load(&xa, 300), (void *)nullptr);
	KEXPECT_TRUE(t, xa_is_node(xa.xa_head));
	KEXPECT_EQ(t, xa_to_node(xa.xa_head)->shift, 0u);
	KEXPECT_EQ(t, xa_load(&xa, 5), ptr(5));
	xa_destroy(&xa);
}

void random_sequence_matches_array_model(ktest *t)
{
	enum { N = 512 };
	static void *model[N];
	DEFINE_XA(xa);
	struct rnd_state rs = {0x1234567u, 0x89abcdefu, 0x13579bdfu, 0x2468ace0u};

	for (unsigned i = 0; i < N; i++)
		model[i] = nullptr;
	for (unsigned step = 0; step < 2000; step++) {
		u32 r = prandom_u32_state(&rs);
		/* spread indices over two ranges so the tree grows and shrinks */
		unsigned slot = (r >> 8) % N;
		unsigned long index = slot < N / 2 ? slot : 0x40000UL + slot * 67;
		void *entry = (r & 3) == 3 ? xa_mk_value(r >> 12) : ptr((r >> 4) | 1);
		switch (r % 5) {
		case 0: case 1:
			KEXPECT_EQ(t, xa_store(&xa, index, entry, GFP_KERNEL), model[slot]);
			model[slot] = entry;
			break;
		case 2: case 3:
			KEXPECT_EQ(t, xa_erase(&xa, index), model[slot]);
			model[slot] = nullptr;
			break;
		default:
			KEXPECT_EQ(t, xa_load(&xa, index), model[slot]);
			break;
		}
		{
			for (unsigned i = 0; i < N; i++) {
				unsigned long ix = i < N / 2 ? i : 0x40000UL + i * 67;
				if (xa_load(&xa, ix) != model[i]) {
					KEXPECT_EQ(t, xa_load(&xa, ix), model[i]);
					return;
				}
			}
		}
		if (t->failed)
			return;
	}
	unsigned present = 0;
	for (unsigned i = 0; i < N; i++)
		present += model[i] != nullptr;
	unsigned long index;
	void *entry;
	unsigned walked = 0;
	xa_for_each(&xa, index, entry) walked++;
	KEXPECT_EQ(t, walked, present);
	for (unsigned i = 0; i < N; i++)
		xa_erase(&xa, i < N / 2 ? i : 0x40000UL + i * 67);
	KEXPECT_TRUE(t, xa_empty(&xa));
}

void error_entries_span_exactly_the_error_numbers(ktest *t)
{
	struct {
		long errnum;
		bool is_err;
	} rows[] = {{-1, true}, {-ENOMEM, true}, {-4095, true}, {-4096, false}, {-5000, false}};
	for (const auto &r : rows) {
		void *entry = xa_mk_internal(static_cast<unsigned long>(r.errnum));
		KEXPECT_EQ(t, xa_is_err(entry), r.is_err);
		if (r.is_err)
			KEXPECT_EQ(t, xa_err(entry), r.errnum);
	}
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(xa_mk_internal(-ENOMEM)), 0xFFFFFFD2ul);
}

const ktest_case cases[] = {
	KTEST_CASE(error_entries_span_exactly_the_error_numbers),
	KTEST_CASE(store_at_zero_lives_in_head_then_one_builds_leaf),
	KTEST_CASE(store_at_64_grows_and_erase_shrinks_to_head),
	KTEST_CASE(store_returns_old_and_refuses_advanced_entries),
	KTEST_CASE(marks_set_clear_and_search),
	KTEST_CASE(multi_index_entry_covers_range_and_splits),
	KTEST_CASE(alloc_limits_and_busy),
	KTEST_CASE(alloc_cyclic_wraps_with_one),
	KTEST_CASE(advanced_walk_next_prev_pause),
	KTEST_CASE(advanced_step_from_restart_reads_own_index),
	KTEST_CASE(conflict_range_and_node_deletion),
	KTEST_CASE(random_sequence_matches_array_model),
	{},
};

} // namespace

KTEST_SUITE(xarray, KTEST_LATE, cases);
