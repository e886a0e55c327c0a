/*
 * Stable bottom-up merge sort of a list without allocation. Pending sorted
 * runs are kept on a stack linked through the prev member of each run's
 * first node; the bits of the element count decide when two runs of equal
 * size 2^k are merged, which keeps merges balanced (at worst 2:1).
 */
#include <vorix/list_sort.h>

namespace {

/* Merges two null-terminated runs; a is the older, so it wins ties. */
list_head *merge(void *priv, list_cmp_func_t cmp, list_head *a, list_head *b)
{
	list_head *head = nullptr, **tail = &head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

/* The last merge also restores the prev links and the circular list. */
void merge_final(void *priv, list_cmp_func_t cmp, list_head *head, list_head *a, list_head *b)
{
	list_head *tail = head;
	u8 count = 0;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}

	/* Link the rest on; every 256 nodes give cmp a chance to yield. */
	tail->next = b;
	do {
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);

	tail->next = head;
	head->prev = tail;
}

} // namespace

void list_sort(void *priv, list_head *head, list_cmp_func_t cmp)
{
	list_head *list = head->next, *pending = nullptr;
	size_t count = 0;

	if (list == head->prev) /* zero or one element */
		return;
	head->prev->next = nullptr;

	do {
		size_t bits;
		list_head **tail = &pending;

		/* Skip the runs that the trailing one bits of count complete. */
		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		/* Merge the run reached with the older one below it. */
		if (likely(bits)) {
			list_head *a = *tail, *b = a->prev;

			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}

		/* Push the next node as a run of one. */
		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	/* Merge the pending runs, newest first, keeping two for the end. */
	list = pending;
	pending = pending->prev;
	for (;;) {
		list_head *next = pending->prev;

		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}
