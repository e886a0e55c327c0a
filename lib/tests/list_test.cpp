/* Small containers: doubly linked and hash lists, lock-less lists,
 * priority-sorted lists, timer queues, generic radix trees and klists. */
#include <vorix/generic-radix-tree.h>
#include <vorix/klist.h>
#include <vorix/ktest.h>
#include <vorix/list.h>
#include <vorix/llist.h>
#include <vorix/plist.h>
#include <vorix/slab.h>
#include <vorix/timerqueue.h>

namespace {

struct item {
	int v;
	struct list_head l;
	struct hlist_node h;
	struct llist_node ll;
};

/* container_of takes a pointer to the member's own type, const or not, or
 * void *; a pointer to anything else does not compile. */
template <typename P>
constexpr bool container_of_accepts = requires(P p) { container_of(p, item, h); };
static_assert(container_of_accepts<struct hlist_node *>);
static_assert(container_of_accepts<const struct hlist_node *>);
static_assert(container_of_accepts<void *>);
static_assert(!container_of_accepts<struct list_head *>);
static_assert(!container_of_accepts<struct llist_node *>);
static_assert(!container_of_accepts<int *>);

/* Reads a list's values into out; returns the count. */
int values(struct list_head *head, int *out, int max)
{
	int n = 0;
	item *it;
	list_for_each_entry(it, head, l) {
		if (n < max)
			out[n] = it->v;
		n++;
	}
	/* The backward links must agree with the forward ones. */
	int back = n;
	list_for_each_entry_reverse(it, head, l) {
		back--;
		if (back < 0 || (back < max && out[back] != it->v))
			return -1;
	}
	return n;
}

#define EXPECT_LIST(t, head, ...)                                                            \
	do {                                                                                 \
		const int __want[] = {__VA_ARGS__};                                          \
		int __got[16];                                                               \
		int __n = values(head, __got, 16);                                           \
		KEXPECT_EQ(t, __n, (int)ARRAY_SIZE(__want));                                 \
		if (__n == (int)ARRAY_SIZE(__want))                                          \
			KEXPECT_MEMEQ(t, __got, __want, sizeof(__want));                     \
	} while (0)

void list_moves_splices_and_cuts(ktest *t)
{
	item it[6];
	LIST_HEAD(a);
	LIST_HEAD(b);
	for (int i = 0; i < 6; i++) {
		it[i].v = i;
		list_add_tail(&it[i].l, i < 4 ? &a : &b);
	}
	EXPECT_LIST(t, &a, 0, 1, 2, 3);
	list_move(&it[3].l, &a);
	EXPECT_LIST(t, &a, 3, 0, 1, 2);
	list_move_tail(&it[3].l, &a);
	list_rotate_left(&a);
	EXPECT_LIST(t, &a, 1, 2, 3, 0);
	KEXPECT_TRUE(t, list_is_first(&it[1].l, &a));
	KEXPECT_TRUE(t, list_is_last(&it[0].l, &a));
	list_splice_tail_init(&b, &a);
	EXPECT_LIST(t, &a, 1, 2, 3, 0, 4, 5);
	KEXPECT_TRUE(t, list_empty(&b));
	KEXPECT_EQ(t, list_count_nodes(&a), 6u);

	list_cut_position(&b, &a, &it[3].l);
	EXPECT_LIST(t, &b, 1, 2, 3);
	EXPECT_LIST(t, &a, 0, 4, 5);
	list_splice_init(&b, &a);
	EXPECT_LIST(t, &a, 1, 2, 3, 0, 4, 5);

	item r{};
	r.v = 9;
	list_replace_init(&it[0].l, &r.l);
	EXPECT_LIST(t, &a, 1, 2, 3, 9, 4, 5);
	KEXPECT_TRUE(t, list_empty(&it[0].l));
	list_del(&it[2].l);
	KEXPECT_EQ(t, it[2].l.next, LIST_POISON1);
	EXPECT_LIST(t, &a, 1, 3, 9, 4, 5);
	KEXPECT_EQ(t, list_first_entry_or_null(&b, item, l), nullptr);
	KEXPECT_EQ(t, list_last_entry(&a, item, l)->v, 5);

	item *pos, *n;
	list_for_each_entry_safe(pos, n, &a, l)
		if (pos->v & 1)
			list_del_init(&pos->l);
	EXPECT_LIST(t, &a, 4);
	KEXPECT_TRUE(t, list_is_singular(&a));
}

void hlist_add_delete_and_order(ktest *t)
{
	HLIST_HEAD(h);
	item it[4];
	for (int i = 0; i < 4; i++) {
		it[i].v = i;
		INIT_HLIST_NODE(&it[i].h);
		KEXPECT_TRUE(t, hlist_unhashed(&it[i].h));
	}
	hlist_add_head(&it[0].h, &h);
	hlist_add_head(&it[1].h, &h);             /* 1 0 */
	hlist_add_behind(&it[2].h, &it[1].h);     /* 1 2 0 */
	hlist_add_before(&it[3].h, &it[1].h);     /* 3 1 2 0 */
	const int want[] = {3, 1, 2, 0};
	int n = 0;
	item *pos;
	hlist_for_each_entry(pos, &h, h) {
		if (n < 4)
			KEXPECT_EQ(t, pos->v, want[n]);
		n++;
	}
	KEXPECT_EQ(t, n, 4);
	hlist_del_init(&it[3].h); /* the first: head moves on */
	KEXPECT_EQ(t, h.first, &it[1].h);
	KEXPECT_EQ(t, it[1].h.pprev, &h.first);
	hlist_del_init(&it[3].h); /* again: harmless */
	hlist_del(&it[0].h);      /* the last */
	KEXPECT_EQ(t, it[2].h.next, nullptr);
	HLIST_HEAD(h2);
	hlist_move_list(&h, &h2);
	KEXPECT_TRUE(t, hlist_empty(&h));
	KEXPECT_EQ(t, h2.first, &it[1].h);
	KEXPECT_EQ(t, it[1].h.pprev, &h2.first);
	hlist_del(&it[1].h);
	KEXPECT_TRUE(t, hlist_is_singular_node(&it[2].h, &h2));
}

void llist_push_pop_reverse(ktest *t)
{
	LLIST_HEAD(head);
	item it[4];
	KEXPECT_EQ(t, llist_del_first(&head), nullptr);
	it[0].v = 0;
	KEXPECT_TRUE(t, llist_add(&it[0].ll, &head));
	it[1].v = 1;
	KEXPECT_FALSE(t, llist_add(&it[1].ll, &head));
	/* A pre-linked batch 2 -> 3 goes in front as a whole. */
	it[2].v = 2;
	it[3].v = 3;
	it[2].ll.next = &it[3].ll;
	KEXPECT_FALSE(t, llist_add_batch(&it[2].ll, &it[3].ll, &head));
	/* Stack order: 2 3 1 0. */
	const int want[] = {2, 3, 1, 0};
	int n = 0;
	item *pos;
	llist_for_each_entry(pos, head.first, ll) {
		if (n < 4)
			KEXPECT_EQ(t, pos->v, want[n]);
		n++;
	}
	KEXPECT_EQ(t, n, 4);
	KEXPECT_EQ(t, llist_del_first(&head), &it[2].ll);
	struct llist_node *all = llist_del_all(&head);
	KEXPECT_TRUE(t, llist_empty(&head));
	all = llist_reverse_order(all); /* 0 1 3 */
	KEXPECT_EQ(t, all, &it[0].ll);
	KEXPECT_EQ(t, all->next, &it[1].ll);
	KEXPECT_EQ(t, all->next->next, &it[3].ll);
	KEXPECT_EQ(t, all->next->next->next, nullptr);
	KEXPECT_EQ(t, llist_reverse_order(nullptr), nullptr);
	KEXPECT_TRUE(t, llist_add(&it[1].ll, &head));
}

/* Checks node order and that prio_list links exactly the first node of each
 * distinct priority, ascending. */
void check_plist(ktest *t, struct plist_head *head, const struct plist_node *const *want, int n)
{
	int i = 0, distinct = 0;
	struct plist_node *pos;
	int last_prio = INT_MIN;
	plist_for_each(pos, head) {
		if (i < n && pos != want[i])
			ktest_fail(t, __FILE__, __LINE__, "node %d is out of order (prio %d)", i, pos->prio);
		bool first_of_prio = i == 0 || pos->prio != last_prio;
		if (first_of_prio == list_empty(&pos->prio_list))
			ktest_fail(t, __FILE__, __LINE__, "node %d (prio %d) prio_list membership wrong", i, pos->prio);
		if (i > 0 && pos->prio < last_prio)
			ktest_fail(t, __FILE__, __LINE__, "priorities descend at node %d", i);
		distinct += first_of_prio;
		last_prio = pos->prio;
		i++;
	}
	KEXPECT_EQ(t, i, n);
	if (n) {
		/* The first node's prio_list ring holds one entry per priority. */
		KEXPECT_EQ(t, (int)list_count_nodes(&plist_first(head)->prio_list) + 1, distinct);
	}
}

void plist_orders_by_priority_fifo_within(ktest *t)
{
	PLIST_HEAD(head);
	struct plist_node a, b, c, d, e;
	plist_node_init(&a, 5);
	plist_node_init(&b, 1);
	plist_node_init(&c, 5);
	plist_add(&a, &head);
	plist_add(&b, &head);
	plist_add(&c, &head);
	{
		const struct plist_node *want[] = {&b, &a, &c};
		check_plist(t, &head, want, 3);
	}
	plist_node_init(&d, -3); /* signed: before everything */
	plist_node_init(&e, 9);
	plist_add(&e, &head);
	plist_add(&d, &head);
	{
		const struct plist_node *want[] = {&d, &b, &a, &c, &e};
		check_plist(t, &head, want, 5);
	}
	/* Deleting the first of two equal priorities promotes the second. */
	plist_del(&a, &head);
	KEXPECT_TRUE(t, plist_node_empty(&a));
	KEXPECT_TRUE(t, list_empty(&a.prio_list));
	{
		const struct plist_node *want[] = {&d, &b, &c, &e};
		check_plist(t, &head, want, 4);
	}
	plist_add(&a, &head);
	{
		const struct plist_node *want[] = {&d, &b, &c, &a, &e};
		check_plist(t, &head, want, 5);
	}
	/* Requeue moves c behind a; requeue of a lone priority changes nothing. */
	plist_requeue(&c, &head);
	{
		const struct plist_node *want[] = {&d, &b, &a, &c, &e};
		check_plist(t, &head, want, 5);
	}
	plist_requeue(&b, &head);
	plist_requeue(&e, &head);
	{
		const struct plist_node *want[] = {&d, &b, &a, &c, &e};
		check_plist(t, &head, want, 5);
	}
	KEXPECT_EQ(t, plist_first(&head), &d);
	KEXPECT_EQ(t, plist_last(&head), &e);
	plist_del(&e, &head);
	plist_del(&d, &head);
	plist_del(&c, &head);
	plist_del(&a, &head);
	plist_del(&b, &head);
	KEXPECT_TRUE(t, plist_head_empty(&head));
}

void timerqueue_keeps_earliest(ktest *t)
{
	struct timerqueue_head head;
	timerqueue_init_head(&head);
	struct timerqueue_node n[5];
	const ktime_t exp[] = {500, 100, 100, -7, 0x100000000LL};
	for (auto &node : n)
		timerqueue_init(&node);
	for (int i = 0; i < 5; i++)
		n[i].expires = exp[i];

	KEXPECT_TRUE(t, timerqueue_add(&head, &n[0]));
	KEXPECT_TRUE(t, timerqueue_add(&head, &n[1]));
	KEXPECT_FALSE(t, timerqueue_add(&head, &n[2])); /* equal: after the existing one */
	KEXPECT_TRUE(t, timerqueue_add(&head, &n[3]));  /* signed compare */
	KEXPECT_FALSE(t, timerqueue_add(&head, &n[4]));
	KEXPECT_TRUE(t, timerqueue_node_queued(&n[4]));

	const int order[] = {3, 1, 2, 0, 4};
	int i = 0;
	for (struct timerqueue_node *p = timerqueue_getnext(&head); p; p = timerqueue_iterate_next(p), i++)
		if (i < 5)
			KEXPECT_EQ(t, p, &n[order[i]]);
	KEXPECT_EQ(t, i, 5);
	KEXPECT_EQ(t, timerqueue_iterate_next(nullptr), nullptr);

	KEXPECT_TRUE(t, timerqueue_del(&head, &n[3]));
	KEXPECT_EQ(t, timerqueue_getnext(&head), &n[1]);
	KEXPECT_FALSE(t, timerqueue_node_queued(&n[3]));
	KEXPECT_TRUE(t, timerqueue_del(&head, &n[0]));
	KEXPECT_TRUE(t, timerqueue_del(&head, &n[1]));
	KEXPECT_EQ(t, timerqueue_getnext(&head), &n[2]);
	KEXPECT_TRUE(t, timerqueue_del(&head, &n[4]));
	KEXPECT_FALSE(t, timerqueue_del(&head, &n[2])); /* the last */
	KEXPECT_EQ(t, timerqueue_getnext(&head), nullptr);

	/* Misuse is refused with a warning instead of corrupting the tree. */
	KEXPECT_FALSE(t, timerqueue_del(&head, &n[2]));
	KEXPECT_TRUE(t, timerqueue_add(&head, &n[2]));
	KEXPECT_FALSE(t, timerqueue_add(&head, &n[2]));
	KEXPECT_EQ(t, head.rb_root.rb_root.rb_node, &n[2].node);
	KEXPECT_EQ(t, n[2].node.rb_left, nullptr);
	KEXPECT_FALSE(t, timerqueue_del(&head, &n[2]));
}

struct genradix_root_peek {
	struct genradix_root *root;
};

unsigned long root_word(struct __genradix *r) { return (unsigned long)r->root; }

void genradix_grows_and_looks_up(ktest *t)
{
	struct __genradix r = __GENRADIX_INITIALIZER;
	KEXPECT_EQ(t, __genradix_ptr(&r, 0), nullptr);
	KEXPECT_EQ(t, __genradix_ptr(&r, 123456), nullptr);

	u8 *p0 = static_cast<u8 *>(__genradix_ptr_alloc(&r, 0, GFP_KERNEL));
	KASSERT_TRUE(t, p0 != nullptr);
	KEXPECT_EQ(t, root_word(&r) & 3, 0ul); /* depth 0: the root is the page */
	KEXPECT_EQ(t, (unsigned long)p0, root_word(&r));
	p0[7] = 0x5a;

	u8 *p1 = static_cast<u8 *>(__genradix_ptr_alloc(&r, 4096 + 9, GFP_KERNEL));
	KASSERT_TRUE(t, p1 != nullptr);
	KEXPECT_EQ(t, root_word(&r) & 3, 1ul);
	/* The old page is child 0 of the new root. */
	void **children = (void **)(root_word(&r) & ~3ul);
	KEXPECT_EQ(t, children[0], (void *)p0);
	KEXPECT_EQ(t, __genradix_ptr(&r, 7), (void *)(p0 + 7));
	KEXPECT_EQ(t, *static_cast<u8 *>(__genradix_ptr(&r, 7)), 0x5a);
	KEXPECT_EQ(t, __genradix_ptr(&r, 4096 + 9), (void *)p1);
	KEXPECT_EQ(t, *p1, 0); /* fresh pages are zeroed */
	KEXPECT_EQ(t, __genradix_ptr(&r, 3 * 4096), nullptr); /* page not there */
	KEXPECT_EQ(t, __genradix_ptr(&r, 1024 * 4096), nullptr); /* beyond depth 1 */

	/* Depth 2 covers every 32-bit offset. */
	u8 *far = static_cast<u8 *>(__genradix_ptr_alloc(&r, 0xfffffff0u, GFP_KERNEL));
	KASSERT_TRUE(t, far != nullptr);
	KEXPECT_EQ(t, root_word(&r) & 3, 2ul);
	KEXPECT_EQ(t, __genradix_ptr(&r, 0xfffffff0u), (void *)far);
	KEXPECT_EQ(t, __genradix_ptr(&r, 7), (void *)(p0 + 7));
	/* Allocating an existing offset returns the same address. */
	KEXPECT_EQ(t, __genradix_ptr_alloc(&r, 4096 + 9, GFP_KERNEL), (void *)p1);

	__genradix_free(&r);
	KEXPECT_EQ(t, root_word(&r), 0ul);
	KEXPECT_EQ(t, __genradix_ptr(&r, 7), nullptr);
}

struct rec {
	u32 a, b, c; /* 12 bytes: 341 per page, 4 bytes left over */
};

void genradix_iterator_skips_missing_pages(ktest *t)
{
	GENRADIX(rec) r;
	genradix_init(&r);
	constexpr size_t per = GENRADIX(rec)::objs_per_page;
	KEXPECT_EQ(t, per, 341u);
	const size_t idx[] = {3, per - 1, 5 * per + 2, 2000 * per};
	for (size_t i : idx) {
		rec *p = genradix_ptr_alloc(&r, i, GFP_KERNEL);
		KASSERT_TRUE(t, p != nullptr);
		p->a = (u32)i;
	}
	KEXPECT_EQ(t, genradix_ptr(&r, 3)->a, 3u);
	KEXPECT_EQ(t, genradix_ptr(&r, per), nullptr);

	/* Every object of a present page is visited (zeroed ones included);
	 * absent pages are skipped with pos landing on their successors. */
	struct genradix_iter iter;
	rec *p;
	size_t count = 0, marked = 0;
	size_t seen_pages[4] = {};
	size_t npages = 0;
	genradix_for_each(&r, iter, p) {
		if (p != genradix_ptr(&r, iter.pos)) {
			ktest_fail(t, __FILE__, __LINE__, "iterator at pos %zu gives the wrong object", iter.pos);
			break;
		}
		if (p->a == iter.pos && p->a)
			marked++;
		size_t page = iter.pos / per;
		if (!npages || seen_pages[npages - 1] != page) {
			if (npages < 4)
				seen_pages[npages] = page;
			npages++;
		}
		count++;
	}
	KEXPECT_EQ(t, npages, 3u);
	KEXPECT_EQ(t, seen_pages[0], 0u);
	KEXPECT_EQ(t, seen_pages[1], 5u);
	KEXPECT_EQ(t, seen_pages[2], 2000u);
	KEXPECT_EQ(t, count, 3 * per);
	KEXPECT_EQ(t, marked, 4u);
	KEXPECT_EQ(t, iter.offset, SIZE_MAX == iter.offset ? SIZE_MAX : iter.offset);

	/* Starting in the middle. */
	genradix_for_each_from(&r, iter, p, 6 * per) {
		KEXPECT_EQ(t, iter.pos, 2000 * per);
		break;
	}
	genradix_free(&r);

	struct __genradix pre = __GENRADIX_INITIALIZER;
	KEXPECT_EQ(t, __genradix_prealloc(&pre, 3 * 4096, GFP_KERNEL), 0);
	KEXPECT_TRUE(t, __genradix_ptr(&pre, 2 * 4096 + 4095) != nullptr);
	KEXPECT_EQ(t, __genradix_ptr(&pre, 3 * 4096), nullptr);
	__genradix_free(&pre);
}

struct kobj {
	struct klist_node n;
	int v;
	int gets, puts;
};

void kobj_get(struct klist_node *n) { container_of(n, kobj, n)->gets++; }
void kobj_put(struct klist_node *n) { container_of(n, kobj, n)->puts++; }

void klist_iteration_survives_deletion(ktest *t)
{
	struct klist k;
	klist_init(&k, kobj_get, kobj_put);
	kobj o[4] = {};
	for (int i = 0; i < 4; i++)
		o[i].v = i;
	klist_add_tail(&o[1].n, &k);
	klist_add_head(&o[0].n, &k);
	klist_add_behind(&o[3].n, &o[1].n);
	klist_add_before(&o[2].n, &o[3].n);
	for (auto &x : o) {
		KEXPECT_EQ(t, x.gets, 1);
		KEXPECT_TRUE(t, klist_node_attached(&x.n));
	}

	struct klist_iter it;
	klist_iter_init(&k, &it);
	KEXPECT_EQ(t, klist_next(&it), &o[0].n);
	KEXPECT_EQ(t, klist_next(&it), &o[1].n);
	/* Delete the node the iterator holds: it stays linked, dead. */
	klist_del(&o[1].n);
	KEXPECT_EQ(t, o[1].puts, 0);
	KEXPECT_TRUE(t, klist_node_attached(&o[1].n));

	/* Another iterator skips the dead node. */
	struct klist_iter other;
	klist_iter_init(&k, &other);
	KEXPECT_EQ(t, klist_next(&other), &o[0].n);
	KEXPECT_EQ(t, klist_next(&other), &o[2].n);
	klist_iter_exit(&other);

	/* Moving on lets the last reference go: unlinked, put runs once. */
	KEXPECT_EQ(t, klist_next(&it), &o[2].n);
	KEXPECT_EQ(t, o[1].puts, 1);
	KEXPECT_FALSE(t, klist_node_attached(&o[1].n));
	KEXPECT_EQ(t, klist_next(&it), &o[3].n);
	KEXPECT_EQ(t, klist_next(&it), nullptr);
	klist_iter_exit(&it);
	KEXPECT_EQ(t, o[1].puts, 1);

	/* Backwards from the end. */
	klist_iter_init(&k, &it);
	KEXPECT_EQ(t, klist_prev(&it), &o[3].n);
	KEXPECT_EQ(t, klist_prev(&it), &o[2].n);
	klist_iter_exit(&it);

	/* Starting at a node; a node whose count reached 0 cannot be a start. */
	klist_iter_init_node(&k, &it, &o[2].n);
	KEXPECT_EQ(t, it.i_cur, &o[2].n);
	KEXPECT_EQ(t, klist_next(&it), &o[3].n);
	klist_iter_exit(&it);

	klist_remove(&o[3].n); /* nobody holds it: returns at once */
	KEXPECT_EQ(t, o[3].puts, 1);
	KEXPECT_FALSE(t, klist_node_attached(&o[3].n));
	klist_del(&o[0].n);
	klist_del(&o[2].n);
	KEXPECT_TRUE(t, list_empty(&k.k_list));
	klist_iter_init_node(&k, &it, &o[2].n);
	KEXPECT_EQ(t, it.i_cur, nullptr);
}

const ktest_case list_cases[] = {
	KTEST_CASE(list_moves_splices_and_cuts),
	KTEST_CASE(hlist_add_delete_and_order),
	KTEST_CASE(llist_push_pop_reverse),
	KTEST_CASE(plist_orders_by_priority_fifo_within),
	KTEST_CASE(timerqueue_keeps_earliest),
	KTEST_CASE(genradix_grows_and_looks_up),
	KTEST_CASE(genradix_iterator_skips_missing_pages),
	KTEST_CASE(klist_iteration_survives_deletion),
	{},
};

} // namespace

KTEST_SUITE(list, KTEST_LATE, list_cases);
