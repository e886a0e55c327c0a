/* The resource trees: conflicts, adoption on insert, adjusting, allocation,
 * busy regions and the memory-tree queries. */
#include <vorix/errno.h>
#include <vorix/ioport.h>
#include <vorix/ktest.h>
#include <vorix/resource_ext.h>
#include <vorix/string.h>

namespace {

resource make(resource_size_t start, resource_size_t end, const char *name, unsigned long flags = IORES_TYPE_IO)
{
	resource r = {};
	r.start = start;
	r.end = end;
	r.name = name;
	r.flags = flags;
	return r;
}

/* The children of r as "name name ...", for comparing whole levels. */
const char *children(const resource *r)
{
	static char buf[128];
	buf[0] = 0;
	for (const resource *c = r->child; c; c = c->sibling) {
		if (buf[0])
			strlcat(buf, " ", sizeof(buf));
		strlcat(buf, c->name, sizeof(buf));
	}
	return buf;
}

void request_returns_the_conflicting_record(ktest *t)
{
	resource root = make(0, 0xffff, "root");
	resource x = make(0x1800, 0x27ff, "x");
	KASSERT_EQ(t, request_resource(&root, &x), 0);
	KEXPECT_EQ(t, x.parent, &root);

	static const struct {
		resource_size_t start, end;
		const char *expect; /* conflict's name, or null when it links */
	} cases[] = {
		{0x1000, 0x1fff, "x"},    /* overlaps the low end */
		{0x2000, 0x2fff, "x"},    /* overlaps the high end */
		{0x1900, 0x19ff, "x"},    /* inside a child still conflicts */
		{0x1000, 0x3fff, "x"},    /* covers it */
		{0x2000, 0x1000, "root"}, /* inverted */
		{0xff00, 0x10000, "root"},/* leaves the root */
		{0x2800, 0x28ff, nullptr},
		{0x1000, 0x17ff, nullptr},
	};
	for (const auto &tc : cases) {
		resource n = make(tc.start, tc.end, "n");
		resource *conflict = request_resource_conflict(&root, &n);
		if (!tc.expect) {
			KEXPECT_EQ(t, conflict, nullptr);
			KEXPECT_EQ(t, n.parent, &root);
			KEXPECT_EQ(t, release_resource(&n), 0);
		} else {
			KASSERT_NE(t, conflict, nullptr);
			KEXPECT_STREQ(t, conflict->name, tc.expect);
			KEXPECT_EQ(t, n.parent, nullptr);
		}
	}
	/* Children stay sorted by start whatever the order of requests. */
	resource a = make(0x2800, 0x28ff, "a"), b = make(0x100, 0x1ff, "b"), c = make(0x3000, 0x3000, "c");
	KEXPECT_EQ(t, request_resource(&root, &a), 0);
	KEXPECT_EQ(t, request_resource(&root, &c), 0);
	KEXPECT_EQ(t, request_resource(&root, &b), 0);
	KEXPECT_EQ(t, request_resource(&root, &b), -EBUSY);
	KEXPECT_STREQ(t, children(&root), "b x a c");
	KEXPECT_EQ(t, lookup_resource(&root, 0x2800), &a);
	KEXPECT_EQ(t, lookup_resource(&root, 0x2801), nullptr);
}

void release_takes_subtree_remove_hands_children_up(ktest *t)
{
	resource root = make(0, 0xffff, "root");
	resource p = make(0x1000, 0x1fff, "p"), c1 = make(0x1000, 0x10ff, "c1"), c2 = make(0x1800, 0x18ff, "c2");
	resource q = make(0x3000, 0x3fff, "q");
	request_resource(&root, &p);
	request_resource(&root, &q);
	request_resource(&p, &c1);
	request_resource(&p, &c2);

	KEXPECT_EQ(t, remove_resource(&p), 0);
	KEXPECT_STREQ(t, children(&root), "c1 c2 q");
	KEXPECT_EQ(t, c1.parent, &root);
	KEXPECT_EQ(t, c2.parent, &root);
	KEXPECT_EQ(t, p.parent, nullptr);
	KEXPECT_EQ(t, p.child, nullptr);
	KEXPECT_EQ(t, remove_resource(&p), -EINVAL);

	/* Put p back over its children, then release it with them. */
	KEXPECT_EQ(t, insert_resource(&root, &p), 0);
	KEXPECT_STREQ(t, children(&root), "p q");
	KEXPECT_EQ(t, release_resource(&p), 0);
	KEXPECT_STREQ(t, children(&root), "q");
	KEXPECT_STREQ(t, children(&p), "c1 c2");
	KEXPECT_EQ(t, c1.parent, &p);
	KEXPECT_EQ(t, release_resource(&p), -EINVAL);

	release_child_resources(&p);
	KEXPECT_EQ(t, p.child, nullptr);
	KEXPECT_EQ(t, c2.parent, nullptr);
	KEXPECT_EQ(t, c2.sibling, nullptr);
	/* Same size, placed at address 0. */
	KEXPECT_EQ(t, c2.start, 0u);
	KEXPECT_EQ(t, c2.end, 0xffu);
}

void insert_adopts_the_records_it_covers(ktest *t)
{
	resource root = make(0, 0xffff, "root");
	resource a = make(0x100, 0x1ff, "a"), b = make(0x300, 0x3ff, "b"), z = make(0x2000, 0x20ff, "z");
	request_resource(&root, &a);
	request_resource(&root, &b);
	request_resource(&root, &z);

	resource straddle = make(0x150, 0x350, "straddle");
	KEXPECT_EQ(t, insert_resource_conflict(&root, &straddle), &a);
	KEXPECT_STREQ(t, children(&root), "a b z");

	resource n = make(0, 0xfff, "n");
	KEXPECT_EQ(t, insert_resource_conflict(&root, &n), nullptr);
	KEXPECT_STREQ(t, children(&root), "n z");
	KEXPECT_STREQ(t, children(&n), "a b");
	KEXPECT_EQ(t, a.parent, &n);
	KEXPECT_EQ(t, b.parent, &n);
	KEXPECT_EQ(t, b.sibling, nullptr);
	KEXPECT_EQ(t, n.sibling, &z);

	/* A record inside an existing one descends into it. */
	resource inner = make(0x300, 0x30f, "inner");
	KEXPECT_EQ(t, insert_resource(&root, &inner), 0);
	KEXPECT_EQ(t, inner.parent, &b);

	/* An identical range takes the existing record as its child. */
	resource twin = make(0x300, 0x3ff, "twin");
	KEXPECT_EQ(t, insert_resource(&root, &twin), 0);
	KEXPECT_EQ(t, twin.parent, &n);
	KEXPECT_STREQ(t, children(&twin), "b");
	KEXPECT_EQ(t, b.parent, &twin);

	/* Outside the root. */
	resource far = make(0xff00, 0x1ffff, "far");
	KEXPECT_EQ(t, insert_resource_conflict(&root, &far), &root);

	/* Growing to fit swallows what is in the way. */
	resource grow = make(0x2080, 0x4000, "grow");
	insert_resource_expand_to_fit(&root, &grow);
	KEXPECT_EQ(t, grow.start, 0x2000u);
	KEXPECT_EQ(t, grow.end, 0x4000u);
	KEXPECT_STREQ(t, children(&root), "n grow");
	KEXPECT_STREQ(t, children(&grow), "z");
}

void adjust_stays_between_neighbours_and_around_children(ktest *t)
{
	resource root = make(0x100, 0xfff, "root");
	resource a = make(0x100, 0x1ff, "a"), b = make(0x400, 0x4ff, "b"), c = make(0x800, 0x8ff, "c");
	resource kid = make(0x440, 0x44f, "kid");
	request_resource(&root, &a);
	request_resource(&root, &b);
	request_resource(&root, &c);
	request_resource(&b, &kid);

	static const struct {
		resource_size_t start, size;
		int ret;
	} cases[] = {
		{0x1ff, 0x100, -EBUSY}, /* onto the previous sibling */
		{0x400, 0x401, -EBUSY}, /* onto the next sibling */
		{0x450, 0x100, -EBUSY}, /* leaves the child out */
		{0x400, 0x40, -EBUSY},  /* cuts the child */
		{0x400, 0, -EINVAL},    /* empty */
		{0x200, 0x600, 0},      /* all the room between the siblings */
		{0x440, 0x10, 0},       /* exactly around the child */
	};
	for (const auto &tc : cases) {
		resource_size_t old_start = b.start, old_end = b.end;
		KEXPECT_EQ(t, adjust_resource(&b, tc.start, tc.size), tc.ret);
		if (tc.ret) {
			KEXPECT_EQ(t, b.start, old_start);
			KEXPECT_EQ(t, b.end, old_end);
		} else {
			KEXPECT_EQ(t, b.start, tc.start);
			KEXPECT_EQ(t, b.end, tc.start + tc.size - 1);
		}
	}
	/* The parent's bounds hold too. */
	KEXPECT_EQ(t, adjust_resource(&c, 0x900, 0x800), -EBUSY);
	KEXPECT_EQ(t, adjust_resource(&a, 0xff, 0x10), -EBUSY);
}

resource_size_t align_to_0x40_plus_8(void *data, const resource *avail, resource_size_t, resource_size_t)
{
	*static_cast<int *>(data) += 1;
	return ALIGN(avail->start, 0x40) + 8;
}

void allocate_finds_aligned_gaps(ktest *t)
{
	resource root = make(0, 0xfff, "root");
	resource a = make(0, 0x17f, "a"), b = make(0x200, 0x2ff, "b");
	request_resource(&root, &a);
	request_resource(&root, &b);

	static const struct {
		resource_size_t size, min, max, align;
		int ret;
		resource_size_t start;
	} cases[] = {
		{0x100, 0, 0xfff, 0x100, 0, 0x300},
		{0x80, 0, 0xfff, 0x80, 0, 0x180},   /* the gap between a and b */
		{0x81, 0, 0xfff, 0x80, 0, 0x300},   /* too big for that gap */
		{0x100, 0x800, 0xfff, 0x100, 0, 0x800},
		{0x100, 0, 0x3fe, 0x100, -EBUSY, 0}, /* max cuts the only room */
		{0x1000, 0, 0xfff, 1, -EBUSY, 0},
		{0x10, 0, 0xfff, 0x30, -EINVAL, 0},  /* not a power of two */
	};
	for (const auto &tc : cases) {
		resource n = make(0, 0, "n");
		KEXPECT_EQ(t, allocate_resource(&root, &n, tc.size, tc.min, tc.max, tc.align, nullptr, nullptr),
			   tc.ret);
		if (!tc.ret) {
			KEXPECT_EQ(t, n.start, tc.start);
			KEXPECT_EQ(t, n.end, tc.start + tc.size - 1);
			KEXPECT_EQ(t, n.parent, &root);
			release_resource(&n);
		}
	}

	/* A caller's alignment function picks the start inside the window. */
	int calls = 0;
	resource n = make(0, 0, "n");
	KEXPECT_EQ(t, allocate_resource(&root, &n, 0x10, 0x300, 0xfff, 1, align_to_0x40_plus_8, &calls), 0);
	KEXPECT_EQ(t, n.start, 0x308u);
	KEXPECT_EQ(t, calls, 1);

	/* Moving a linked record: growing in place, then elsewhere. */
	KEXPECT_EQ(t, allocate_resource(&root, &n, 0x20, 0x300, 0xfff, 1, nullptr, nullptr), 0);
	KEXPECT_EQ(t, n.start, 0x300u);
	KEXPECT_EQ(t, n.end, 0x31fu);
	KEXPECT_EQ(t, allocate_resource(&root, &b, 0x200, 0x800, 0xfff, 0x100, nullptr, nullptr), 0);
	KEXPECT_EQ(t, b.start, 0x800u);
	KEXPECT_EQ(t, b.end, 0x9ffu);
	KEXPECT_STREQ(t, children(&root), "a n b");
}

void region_requests_nest_and_release_exactly(ktest *t)
{
	resource root = make(0, 0xffff, "root");
	resource dev = make(0x1000, 0x1fff, "dev");
	request_resource(&root, &dev);

	resource *r = __request_region(&root, 0x1000, 0x200, "drv", 0);
	KASSERT_NE(t, r, nullptr);
	KEXPECT_EQ(t, r->parent, &dev);
	KEXPECT_EQ(t, r->end, 0x11ffu);
	KEXPECT_EQ(t, r->flags, IORES_TYPE_IO | IORES_FLAG_BUSY);
	KEXPECT_STREQ(t, r->name, "drv");

	/* Busy ranges do not nest. */
	KEXPECT_EQ(t, __request_region(&root, 0x1000, 0x200, "again", 0), nullptr);
	KEXPECT_EQ(t, __request_region(&root, 0x1100, 0x10, "inside", 0), nullptr);
	KEXPECT_EQ(t, __request_region(&root, 0x1000, 0, "empty", 0), nullptr);
	/* Muxed regions would wait for each other; with nobody to release
	 * the first, the second fails instead of waiting for ever. */
	resource *m = __request_region(&root, 0x1800, 8, "mux1", IORES_FLAG_MUXED);
	KASSERT_NE(t, m, nullptr);
	KEXPECT_EQ(t, __request_region(&root, 0x1800, 8, "mux2", IORES_FLAG_MUXED), nullptr);
	__release_region(&root, 0x1800, 8);

	/* Only an exact match is released; a partial one warns and keeps it. */
	__release_region(&root, 0x1000, 0x100);
	KEXPECT_EQ(t, dev.child, r);
	__release_region(&root, 0x1000, 0x200);
	KEXPECT_EQ(t, dev.child, nullptr);

	/* A region of a memory tree inherits its type and system-RAM bit. */
	resource mroot = make(0, 0xffffff, "mroot", IORES_TYPE_MEM);
	resource ram = make(0x100000, 0x1fffff, "ram", IORES_SYSTEM_RAM);
	request_resource(&mroot, &ram);
	resource *k = __request_region(&mroot, 0x100000, 0x1000, "kernel", IORES_FLAG_EXCLUSIVE);
	KASSERT_NE(t, k, nullptr);
	KEXPECT_EQ(t, k->flags, IORES_SYSTEM_RAM | IORES_FLAG_BUSY | IORES_FLAG_EXCLUSIVE);
	__release_region(&mroot, 0x100000, 0x1000);
	KEXPECT_EQ(t, ram.child, nullptr);
}

void reserve_with_split_fills_the_holes(ktest *t)
{
	resource root = make(0, 0xffff, "root");
	resource a = make(0x100, 0x1ff, "a");
	request_resource(&root, &a);
	reserve_region_with_split(&root, 0, 0x3ff, "reserved");
	KEXPECT_STREQ(t, children(&root), "reserved a reserved");
	KASSERT_NE(t, root.child, nullptr);
	KEXPECT_EQ(t, root.child->end, 0xffu);
	KEXPECT_EQ(t, a.sibling->start, 0x200u);
	KEXPECT_EQ(t, a.sibling->end, 0x3ffu);
	KEXPECT_EQ(t, a.sibling->flags, IORES_TYPE_IO | IORES_FLAG_BUSY);
	__release_region(&root, 0, 0x100);
	__release_region(&root, 0x200, 0x200);
	KEXPECT_STREQ(t, children(&root), "a");
}

void alignment_of_a_record(ktest *t)
{
	static const struct {
		unsigned long flags;
		resource_size_t expect;
	} cases[] = {
		{IORES_FLAG_SIZEALIGN, 0x400},
		{IORES_FLAG_STARTALIGN, 0x1000},
		{IORES_FLAG_SIZEALIGN | IORES_FLAG_STARTALIGN, 0},
		{0, 0},
	};
	for (const auto &tc : cases) {
		resource r = make(0x1000, 0x13ff, "r", IORES_TYPE_MEM | tc.flags);
		KEXPECT_EQ(t, resource_alignment(&r), tc.expect);
	}
}

/* A private corner of the memory tree: [0x60000000, 0x60ffffff], between
 * the board's low RAM and the alias of the rest at 0x90000000, which nothing
 * on the board uses whatever its memory size. */
constexpr resource_size_t BASE = 0x60000000;

struct walk_log {
	unsigned n;
	resource_size_t start[4], end[4];
	int stop_after;
};

int log_range(resource *r, void *arg)
{
	auto *w = static_cast<walk_log *>(arg);
	if (w->n < 4) {
		w->start[w->n] = r->start;
		w->end[w->n] = r->end;
	}
	w->n++;
	return static_cast<int>(w->n) == w->stop_after ? 77 : 0;
}

int log_pages(unsigned long pfn, unsigned long nr, void *arg)
{
	auto *w = static_cast<walk_log *>(arg);
	if (w->n < 4) {
		w->start[w->n] = pfn;
		w->end[w->n] = nr;
	}
	w->n++;
	return 0;
}

void memory_tree_queries(ktest *t)
{
	/* area holds RAM at [0, 1MiB) and [1MiB, 2MiB); a device at [4MiB, 5MiB)
	 * with a busy register block; plain RAM at [8MiB, 8MiB+0x800) at the top
	 * level with a device right after it. */
	resource area = make(BASE, BASE + 0x3fffff, "area", IORES_TYPE_MEM);
	resource ram1 = make(BASE, BASE + 0xfffff, "ram1", IORES_SYSTEM_RAM | IORES_FLAG_BUSY);
	resource ram2 = make(BASE + 0x100000, BASE + 0x1fffff, "ram2", IORES_SYSTEM_RAM | IORES_FLAG_BUSY);
	resource dev = make(BASE + 0x400000, BASE + 0x4fffff, "dev", IORES_TYPE_MEM);
	resource regs = make(BASE + 0x400000, BASE + 0x400fff, "regs", IORES_TYPE_MEM | IORES_FLAG_BUSY);
	resource ram3 = make(BASE + 0x800000, BASE + 0x800fff, "ram3",
			     IORES_SYSTEM_RAM | IORES_FLAG_BUSY | IORES_FLAG_EXCLUSIVE);
	KASSERT_EQ(t, request_resource(&iomem_resource, &area), 0);
	KASSERT_EQ(t, request_resource(&area, &ram1), 0);
	KASSERT_EQ(t, request_resource(&area, &ram2), 0);
	KASSERT_EQ(t, request_resource(&iomem_resource, &dev), 0);
	KASSERT_EQ(t, request_resource(&dev, &regs), 0);
	KASSERT_EQ(t, request_resource(&iomem_resource, &ram3), 0);
	resource dev2 = make(BASE + 0x801000, BASE + 0x801fff, "dev2", IORES_TYPE_MEM);
	KASSERT_EQ(t, request_resource(&iomem_resource, &dev2), 0);

	static const struct {
		resource_size_t start;
		size_t size;
		int expect;
	} cases[] = {
		{BASE + 0x7ff000, 0x2000, REGION_INTERSECTS}, /* half nothing, half RAM */
		{BASE + 0xff000, 0x2000, REGION_INTERSECTS},  /* across two adjacent RAM records */
		{BASE + 0x800800, 0x1000, REGION_MIXED},      /* half RAM, half a device */
		{BASE + 0x1ff000, 0x2000, REGION_MIXED},      /* RAM and a hole of a described range */
		{BASE + 0x3ff000, 0x2000, REGION_DISJOINT},   /* that hole and the device */
		{BASE + 0x400000, 0x1000, REGION_DISJOINT},   /* wholly the device */
		{BASE + 0x500000, 0x1000, REGION_DISJOINT},   /* nothing at all */
		{BASE, 0, REGION_DISJOINT},
	};
	for (const auto &tc : cases)
		KEXPECT_EQ(t, region_intersects(tc.start, tc.size, IORES_SYSTEM_RAM, IORES_DESC_NONE),
			   tc.expect);
	KEXPECT_EQ(t, region_intersects(BASE + 0x1ff000, 0x202000, IORES_SYSTEM_RAM, IORES_DESC_NONE),
		   REGION_MIXED);

	/* Walks give clipped copies in ascending order. */
	walk_log w = {};
	KEXPECT_EQ(t, walk_system_ram_res(BASE + 0x80000, BASE + 0x8007ff, &w, log_range), 0);
	KASSERT_EQ(t, w.n, 3u);
	KEXPECT_EQ(t, w.start[0], BASE + 0x80000);
	KEXPECT_EQ(t, w.end[0], BASE + 0xfffff);
	KEXPECT_EQ(t, w.start[1], BASE + 0x100000);
	KEXPECT_EQ(t, w.end[2], BASE + 0x8007ff);

	w = {};
	w.stop_after = 2;
	KEXPECT_EQ(t, walk_system_ram_res(BASE, BASE + 0xffffff, &w, log_range), 77);
	KEXPECT_EQ(t, w.n, 2u);

	w = {};
	KEXPECT_EQ(t, walk_mem_res(BASE + 0x300000, BASE + 0x4fffff, &w, log_range), 0);
	KEXPECT_EQ(t, w.n, 1u);
	KEXPECT_EQ(t, w.start[0], BASE + 0x400000);
	KEXPECT_EQ(t, w.end[0], BASE + 0x400fff);

	w = {};
	KEXPECT_EQ(t, walk_iomem_res_desc(IORES_DESC_RESERVED, IORES_TYPE_MEM, BASE, BASE + 0xffffff, &w,
					  log_range),
		   -EINVAL);
	KEXPECT_EQ(t, w.n, 0u);

	/* Page walk: the two RAM records come as two runs of whole pages. */
	w = {};
	KEXPECT_EQ(t, walk_system_ram_range(BASE >> 12, 0x1000, &w, log_pages), 0);
	KASSERT_EQ(t, w.n, 3u);
	KEXPECT_EQ(t, w.start[0], BASE >> 12);
	KEXPECT_EQ(t, w.end[0], 0x100u);
	KEXPECT_EQ(t, w.start[1], (BASE >> 12) + 0x100);
	KEXPECT_EQ(t, w.end[2], 1u);

	KEXPECT_EQ(t, page_is_ram((BASE >> 12) + 0x1ff), 1);
	KEXPECT_EQ(t, page_is_ram((BASE >> 12) + 0x200), 0);
	KEXPECT_EQ(t, page_is_ram((BASE >> 12) + 0x400), 0);

	/* Exclusive system RAM is never mappable; busy exclusive only when strict. */
	KEXPECT_TRUE(t, iomem_is_exclusive(BASE + 0x800010));
	KEXPECT_FALSE(t, iomem_is_exclusive(BASE + 0x10));
	regs.flags |= IORES_FLAG_EXCLUSIVE;
	KEXPECT_FALSE(t, iomem_is_exclusive(BASE + 0x400800));
	strict_iomem_checks = 1;
	KEXPECT_TRUE(t, iomem_is_exclusive(BASE + 0x400800));
	strict_iomem_checks = 0;

	/* Mapping across the end of a described range is suspicious. */
	KEXPECT_EQ(t, iomem_map_sanity_check(BASE + 0x400000, 0x1000), 0);
	KEXPECT_EQ(t, iomem_map_sanity_check(BASE + 0x480000, 0x10000), 0);
	KEXPECT_EQ(t, iomem_map_sanity_check(BASE + 0x4ff000, 0x2000), -1);

	release_resource(&ram3);
	release_resource(&dev2);
	release_resource(&dev);
	release_resource(&area);
	KEXPECT_EQ(t, region_intersects(BASE, 0x1000000, IORES_SYSTEM_RAM, IORES_DESC_NONE), REGION_DISJOINT);
}

void resource_list_entries(ktest *t)
{
	LIST_HEAD(list);
	resource mine = make(0, 1, "mine");
	resource_entry *e1 = resource_list_create_entry(&mine, 0);
	resource_entry *e2 = resource_list_create_entry(nullptr, 16);
	KASSERT_TRUE(t, e1 && e2);
	KEXPECT_EQ(t, e1->res, &mine);
	KEXPECT_EQ(t, e2->res, &e2->__res);
	KEXPECT_EQ(t, e2->node.next, &e2->node);
	resource_list_add_tail(e1, &list);
	resource_list_add_tail(e2, &list);
	resource_list_free(&list);
	KEXPECT_TRUE(t, list_empty(&list));
}

const ktest_case resource_cases[] = {
	KTEST_CASE(request_returns_the_conflicting_record),
	KTEST_CASE(release_takes_subtree_remove_hands_children_up),
	KTEST_CASE(insert_adopts_the_records_it_covers),
	KTEST_CASE(adjust_stays_between_neighbours_and_around_children),
	KTEST_CASE(allocate_finds_aligned_gaps),
	KTEST_CASE(region_requests_nest_and_release_exactly),
	KTEST_CASE(reserve_with_split_fills_the_holes),
	KTEST_CASE(alignment_of_a_record),
	KTEST_CASE(memory_tree_queries),
	KTEST_CASE(resource_list_entries),
	{},
};

} // namespace

KTEST_SUITE(resource, KTEST_EARLY, resource_cases);
