/* Array sort, list sort and binary search against a seeded random model. */
#include <vorix/ktest.h>
#include <vorix/bsearch.h>
#include <vorix/list_sort.h>
#include <vorix/sort.h>
#include <vorix/string.h>

namespace {

using xorshift = ktest_rng;

/* Elements of a chosen size; the key is the first byte, the rest tags
 * the element so a lost or duplicated element shows. */
constexpr size_t max_elems = 300;
constexpr size_t max_size = 16;

unsigned int cmp_calls, swap_calls;

int cmp_first_byte(const void *a, const void *b)
{
	cmp_calls++;
	return static_cast<int>(*static_cast<const u8 *>(a)) - static_cast<int>(*static_cast<const u8 *>(b));
}

int cmp_first_byte_r(const void *a, const void *b, const void *priv)
{
	/* priv says the order: ascending or descending. */
	int sign = *static_cast<const int *>(priv);
	return sign * cmp_first_byte(a, b);
}

void counting_swap(void *a, void *b, int size)
{
	swap_calls++;
	u8 t[max_size];
	memcpy(t, a, size);
	memcpy(a, b, size);
	memcpy(b, t, size);
}

/* A multiset fingerprint: order-independent sum of per-element hashes. */
u32 fingerprint(const u8 *base, size_t num, size_t size)
{
	u32 sum = 0;
	for (size_t i = 0; i < num; i++) {
		u32 h = 2166136261u;
		for (size_t j = 0; j < size; j++)
			h = (h ^ base[i * size + j]) * 16777619u;
		sum += h;
	}
	return sum;
}

void fill(xorshift &rng, u8 *base, size_t num, size_t size, u8 key_range)
{
	for (size_t i = 0; i < num; i++) {
		base[i * size] = static_cast<u8>(rng.next() % key_range);
		for (size_t j = 1; j < size; j++)
			base[i * size + j] = static_cast<u8>(i * 31 + j);
	}
}

bool keys_ascending(const u8 *base, size_t num, size_t size, int sign)
{
	for (size_t i = 1; i < num; i++)
		if (sign * (base[i * size] - base[(i - 1) * size]) < 0)
			return false;
	return true;
}

struct layout {
	size_t size;
	unsigned int offset; /* of the base from an 8-aligned address */
};

/* 16 bytes at 8 aligned go in 64-bit units, 12 at 4 in words, 3 and odd
 * bases byte by byte; every form must sort the same. */
const layout layouts[] = {
	{16, 0}, {8, 0}, {12, 4}, {4, 0}, {4, 4}, {8, 4}, {3, 0}, {1, 0}, {5, 1}, {16, 3}, {2, 2},
};

const u8 key_ranges[] = {4, 255};
const u32 list_key_ranges[] = {3, 1000000};

const size_t counts[] = {2, 3, 4, 5, 7, 8, 16, 17, 100, max_elems};

void sort_orders_every_layout(ktest *t)
{
	xorshift rng = {0x1234567};
	alignas(8) static u8 area[max_elems * max_size + 8];
	for (const layout &l : layouts) {
		for (size_t num : counts) {
			for (u8 range : key_ranges) {
				u8 *base = area + l.offset;
				fill(rng, base, num, l.size, range);
				u32 before = fingerprint(base, num, l.size);
				sort(base, num, l.size, cmp_first_byte, nullptr);
				KEXPECT_TRUE(t, keys_ascending(base, num, l.size, 1));
				KEXPECT_EQ(t, fingerprint(base, num, l.size), before);
			}
		}
	}
}

void sort_uses_callers_swap_and_priv(ktest *t)
{
	xorshift rng = {99};
	alignas(8) static u8 area[max_elems * 6];
	fill(rng, area, max_elems, 6, 200);
	u32 before = fingerprint(area, max_elems, 6);
	swap_calls = 0;
	sort(area, max_elems, 6, cmp_first_byte, counting_swap);
	KEXPECT_GT(t, swap_calls, 0u);
	KEXPECT_TRUE(t, keys_ascending(area, max_elems, 6, 1));
	KEXPECT_EQ(t, fingerprint(area, max_elems, 6), before);

	int descending = -1;
	sort_r(area, max_elems, 6, cmp_first_byte_r, nullptr, &descending);
	KEXPECT_TRUE(t, keys_ascending(area, max_elems, 6, -1));
	KEXPECT_EQ(t, fingerprint(area, max_elems, 6), before);
}

void sort_worst_case_comparisons(ktest *t)
{
	/* Sorted, reversed and constant inputs stay within n log2 n * 2. */
	static u32 v[1024];
	auto cmp_u32 = [](const void *a, const void *b) -> int {
		cmp_calls++;
		u32 x = *static_cast<const u32 *>(a), y = *static_cast<const u32 *>(b);
		return x < y ? -1 : x > y;
	};
	for (int shape = 0; shape < 3; shape++) {
		for (u32 i = 0; i < 1024; i++)
			v[i] = shape == 0 ? i : shape == 1 ? 1024 - i : 7;
		cmp_calls = 0;
		sort(v, 1024, sizeof(v[0]), cmp_u32, nullptr);
		KEXPECT_LE(t, cmp_calls, 2u * 1024 * 10);
		bool ok = true;
		for (u32 i = 1; i < 1024; i++)
			ok &= v[i - 1] <= v[i];
		KEXPECT_TRUE(t, ok);
	}
}

void short_arrays_touch_nothing(ktest *t)
{
	u8 one[4] = {9, 8, 7, 6};
	cmp_calls = swap_calls = 0;
	sort(one, 0, 4, cmp_first_byte, counting_swap);
	sort(one, 1, 4, cmp_first_byte, counting_swap);
	sort(one, 4, 0, cmp_first_byte, counting_swap);
	int asc = 1;
	sort_r(one, 1, 1, cmp_first_byte_r, nullptr, &asc);
	KEXPECT_EQ(t, cmp_calls, 0u);
	KEXPECT_EQ(t, swap_calls, 0u);
	KEXPECT_EQ(t, one[0], 9u);
}

int cmp_u16_key(const void *key, const void *elem)
{
	cmp_calls++;
	return static_cast<int>(*static_cast<const u16 *>(key)) - static_cast<int>(*static_cast<const u16 *>(elem));
}

void bsearch_finds_members_only(ktest *t)
{
	xorshift rng = {4242};
	static u16 v[257];
	for (size_t num = 0; num <= 257; num += (num < 10 ? 1 : 31)) {
		/* Strictly increasing even keys, so odd keys are absent. */
		u16 k = 0;
		for (size_t i = 0; i < num; i++) {
			k = static_cast<u16>(k + 2 + 2 * (rng.next() % 3));
			v[i] = k;
		}
		bool ok = true;
		for (size_t i = 0; i < num; i++) {
			u16 key = v[i];
			ok &= bsearch(&key, v, num, sizeof(v[0]), cmp_u16_key) == &v[i];
			u16 absent = static_cast<u16>(key - 1);
			ok &= bsearch(&absent, v, num, sizeof(v[0]), cmp_u16_key) == nullptr;
		}
		u16 above = static_cast<u16>(k + 1);
		ok &= bsearch(&above, v, num, sizeof(v[0]), cmp_u16_key) == nullptr;
		KEXPECT_TRUE(t, ok);
	}
	/* Nothing to search: no comparison at all. */
	u16 key = 0;
	cmp_calls = 0;
	KEXPECT_EQ(t, bsearch(&key, v, 0, sizeof(v[0]), cmp_u16_key), static_cast<void *>(nullptr));
	KEXPECT_EQ(t, cmp_calls, 0u);
	/* Of several equal elements, one is returned. */
	static const u16 dup[] = {1, 5, 5, 5, 5, 9};
	key = 5;
	const u16 *hit = static_cast<const u16 *>(bsearch(&key, dup, 6, sizeof(dup[0]), cmp_u16_key));
	KASSERT_TRUE(t, hit != nullptr);
	KEXPECT_EQ(t, *hit, 5u);
}

struct item {
	list_head node;
	u32 key;
	u32 seq; /* input position, to check stability */
};

unsigned int self_compares;

int cmp_items(void *priv, const list_head *a, const list_head *b)
{
	if (a == b) {
		self_compares++;
		return 0;
	}
	(*static_cast<unsigned int *>(priv))++;
	u32 ka = container_of(a, item, node)->key, kb = container_of(b, item, node)->key;
	return ka < kb ? -1 : ka > kb;
}

/* The list is sorted, stable, and its prev links and circle are whole. */
bool list_is_sorted_and_stable(list_head *head, size_t num)
{
	size_t n = 0;
	const item *prev = nullptr;
	for (list_head *p = head->next; p != head; p = p->next) {
		if (p->next->prev != p || n > num)
			return false;
		const item *it = container_of(p, item, node);
		if (prev && (prev->key > it->key || (prev->key == it->key && prev->seq > it->seq)))
			return false;
		prev = it;
		n++;
	}
	return n == num && head->prev->next == head;
}

item items[1200];

void list_sort_is_stable(ktest *t)
{
	xorshift rng = {31337};
	static const size_t sizes[] = {0, 1, 2, 3, 5, 8, 31, 64, 100, 513, 1200};
	for (size_t num : sizes) {
		for (u32 range : list_key_ranges) {
			LIST_HEAD(head);
			for (size_t i = 0; i < num; i++) {
				items[i].key = rng.next() % range;
				items[i].seq = static_cast<u32>(i);
				list_add_tail(&items[i].node, &head);
			}
			unsigned int calls = 0;
			list_sort(&calls, &head, cmp_items);
			KEXPECT_TRUE(t, list_is_sorted_and_stable(&head, num));
			if (num < 2)
				KEXPECT_EQ(t, calls, 0u);
		}
	}
}

/* For 1100 nodes the last merge joins the oldest run (the first 512) with
 * the rest (588). With the input reversed the rest runs out first and the
 * 512 nodes are linked on one by one: two yield points, at 256 and 512. */
void list_sort_offers_yield_points(ktest *t)
{
	LIST_HEAD(head);
	for (u32 i = 0; i < 1100; i++) {
		items[i].key = 1100 - i;
		items[i].seq = i;
		list_add_tail(&items[i].node, &head);
	}
	unsigned int calls = 0;
	self_compares = 0;
	list_sort(&calls, &head, cmp_items);
	KEXPECT_TRUE(t, list_is_sorted_and_stable(&head, 1100));
	KEXPECT_EQ(t, self_compares, 2u);
}

const ktest_case sort_cases[] = {
	KTEST_CASE(sort_orders_every_layout),
	KTEST_CASE(sort_uses_callers_swap_and_priv),
	KTEST_CASE(sort_worst_case_comparisons),
	KTEST_CASE(short_arrays_touch_nothing),
	KTEST_CASE(bsearch_finds_members_only),
	KTEST_CASE(list_sort_is_stable),
	KTEST_CASE(list_sort_offers_yield_points),
	{},
};

} // namespace

KTEST_SUITE(sort, KTEST_EARLY, sort_cases);
