/*
 * User-namespace id maps: maps of more than five extents (sorted arrays,
 * binary search) against a linear model, the rules of a map write, and
 * the unprivileged single-id map with the setgroups switch.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>

namespace {

/* A child of the initial namespace, owned by `euid`, held by the
 * returned credentials (which live in it). */
struct child_ns {
	struct cred *cred = nullptr;
	struct user_namespace *ns = nullptr;

	explicit child_ns(u32 euid = 0, u32 egid = 0)
	{
		struct cred *c = prepare_creds();

		if (!c)
			return;
		c->euid = c->uid = c->fsuid = KUIDT_INIT(euid);
		c->egid = c->gid = c->fsgid = KGIDT_INIT(egid);
		if (create_user_ns(c)) {
			abort_creds(c);
			return;
		}
		cred = c;
		ns = c->user_ns;
	}
	~child_ns()
	{
		if (cred)
			put_cred(cred);
	}
};

long write_map(struct user_namespace *ns, enum userns_map_kind kind, const struct cred *opener,
	       const char *text, loff_t pos = 0)
{
	return userns_map_write(ns, kind, opener, text, strlen(text), pos);
}

/* The linear model: the lower id of `id`, or -1. */
u32 model_down(const struct uid_gid_extent *e, int n, u32 id, u32 count)
{
	for (int i = 0; i < n; i++) {
		if (id >= e[i].first && id + count - 1 <= e[i].first + e[i].count - 1 &&
		    id + count - 1 >= id)
			return id - e[i].first + e[i].lower_first;
	}
	return static_cast<u32>(-1);
}

u32 model_up(const struct uid_gid_extent *e, int n, u32 id)
{
	for (int i = 0; i < n; i++) {
		if (id >= e[i].lower_first && id <= e[i].lower_first + e[i].count - 1)
			return id - e[i].lower_first + e[i].first;
	}
	return static_cast<u32>(-1);
}

void large_maps_agree_with_a_linear_model(ktest *t)
{
	constexpr int MAX = 48;
	struct ktest_rng rng = {0x5eed1234};

	for (int round = 0; round < 12; round++) {
		child_ns child;
		KASSERT_TRUE(t, child.ns);
		struct uid_gid_extent ext[MAX];
		int order[MAX];
		/* Five extents stay in line; more go to the sorted arrays. */
		int n = round == 0 ? 5 : 6 + static_cast<int>(rng.below(MAX - 6 + 1));
		u32 inside = rng.below(1000), lower = rng.below(1000);

		/* Non-overlapping ranges on both sides, adjacent at times, with
		 * the lower side in a shuffled order. */
		for (int i = 0; i < n; i++)
			order[i] = i;
		for (int i = n - 1; i > 0; i--) {
			int j = static_cast<int>(rng.below(static_cast<u32>(i + 1)));
			int tmp = order[i];
			order[i] = order[j];
			order[j] = tmp;
		}
		for (int i = 0; i < n; i++) {
			ext[i].first = inside;
			ext[i].count = 1 + rng.below(5000);
			inside += ext[i].count + (rng.below(3) ? rng.below(100000) : 0);
		}
		for (int i = 0; i < n; i++) {
			ext[order[i]].lower_first = lower;
			lower += ext[order[i]].count + (rng.below(3) ? rng.below(100000) : 0);
		}

		char *text = static_cast<char *>(kzalloc(4096, GFP_KERNEL));
		KASSERT_TRUE(t, text);
		size_t len = 0;
		/* Lines in a shuffled order too. */
		for (int i = 0; i < n; i++) {
			const struct uid_gid_extent &e = ext[order[i]];
			len += scnprintf(text + len, 4096 - len, "%u %u %u\n", e.first, e.lower_first,
					 e.count);
		}
		long ret = write_map(child.ns, USERNS_UID_MAP, current_cred(), text);
		kfree(text);
		KASSERT_EQ(t, ret, static_cast<long>(len));
		KASSERT_EQ(t, child.ns->uid_map.nr_extents, static_cast<u32>(n));

		for (int probe = 0; probe < 400; probe++) {
			const struct uid_gid_extent &e = ext[rng.below(static_cast<u32>(n))];
			u32 id;

			switch (probe % 5) {
			case 0: id = e.first; break;
			case 1: id = e.first + e.count - 1; break;
			case 2: id = e.first - 1; break;
			case 3: id = e.first + e.count; break;
			default: id = rng.below(inside + 10); break;
			}
			u32 count = 1 + (probe % 3 == 0 ? rng.below(e.count + 2) : 0);
			u32 want = model_down(ext, n, id, count);
			u32 got = map_id_range_down(&child.ns->uid_map, id, count);

			if (got != want) {
				ktest_fail(t, __FILE__, __LINE__, "round %d: down(%u, %u) = %u, want %u",
					   round, id, count, got, want);
				return;
			}
			if (count == 1)
				KEXPECT_EQ(t, __kuid_val(make_kuid(child.ns, id)), want);

			u32 kid = (probe % 2) ? e.lower_first + rng.below(e.count) : rng.below(lower + 10);
			if (from_kuid(child.ns, KUIDT_INIT(kid)) != model_up(ext, n, kid)) {
				ktest_fail(t, __FILE__, __LINE__, "round %d: up(%u) = %u, want %u", round,
					   kid, from_kuid(child.ns, KUIDT_INIT(kid)), model_up(ext, n, kid));
				return;
			}
		}
		/* Unmapped ids read as the overflow id. */
		KEXPECT_EQ(t, from_kuid_munged(child.ns, KUIDT_INIT(lower + 20)),
			   static_cast<uid_t>(overflowuid));
	}
}

void map_writes_follow_the_rules(ktest *t)
{
	static const struct {
		const char *what;
		const char *text;
		loff_t pos;
		long ret; /* 0: the whole text is accepted */
	} cases[] = {
		{"one range", "0 100000 65536\n", 0, 0},
		{"no final newline", "0 100000 10", 0, 0},
		{"leading and trailing spaces", "  5 6 7  \n", 0, 0},
		{"adjacent ranges", "0 10 5\n5 15 5\n", 0, 0},
		{"nonzero position", "0 0 1\n", 1, -EINVAL},
		{"empty", "", 0, -EINVAL},
		{"zero count", "0 0 0\n", 0, -EINVAL},
		{"first is -1", "4294967295 0 1\n", 0, -EINVAL},
		{"lower is -1", "0 4294967295 1\n", 0, -EINVAL},
		{"inside range wraps", "4294967290 0 10\n", 0, -EINVAL},
		{"overlap inside", "0 10 5\n4 100 5\n", 0, -EINVAL},
		{"overlap outside", "0 10 5\n100 14 5\n", 0, -EINVAL},
		{"missing field", "0 10\n", 0, -EINVAL},
		{"no space between", "0 10,5\n", 0, -EINVAL},
		{"trailing text", "0 10 5 x\n", 0, -EINVAL},
		{"number too large", "0 4294967296 1\n", 0, -EINVAL},
		{"not a number", "a b c\n", 0, -EINVAL},
	};

	for (const auto &c : cases) {
		child_ns child;
		KASSERT_TRUE(t, child.ns);
		long want = c.ret ? c.ret : static_cast<long>(strlen(c.text));
		long got = write_map(child.ns, USERNS_GID_MAP, current_cred(), c.text, c.pos);

		if (got != want)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld, want %ld", c.what, got, want);
		/* A failed write leaves the map empty. */
		if (got < 0 && child.ns->gid_map.nr_extents)
			ktest_fail(t, __FILE__, __LINE__, "%s: map not empty", c.what);
	}

	{
		/* Written once. */
		child_ns child;
		KASSERT_TRUE(t, child.ns);
		KEXPECT_EQ(t, write_map(child.ns, USERNS_UID_MAP, current_cred(), "0 0 1\n"), 6);
		KEXPECT_EQ(t, write_map(child.ns, USERNS_UID_MAP, current_cred(), "1 1 1\n"), -EPERM);
		/* The initial namespace's maps are fixed. */
		KEXPECT_EQ(t, write_map(&init_user_ns, USERNS_UID_MAP, current_cred(), "0 0 1\n"),
			   -EPERM);
		/* 4096 bytes or more. */
		char *big = static_cast<char *>(kzalloc(4097, GFP_KERNEL));
		KASSERT_TRUE(t, big);
		memset(big, ' ', 4096);
		KEXPECT_EQ(t, userns_map_write(child.ns, USERNS_GID_MAP, current_cred(), big, 4096, 0),
			   -EINVAL);
		kfree(big);
	}
}

void map_of_340_extents_is_the_most(ktest *t)
{
	char *text = static_cast<char *>(kzalloc(4096, GFP_KERNEL));
	KASSERT_TRUE(t, text);

	for (int lines = 340; lines <= 341; lines++) {
		child_ns child;
		size_t len = 0;

		if (!child.ns) {
			ktest_fail(t, __FILE__, __LINE__, "no namespace");
			break;
		}
		for (int i = 0; i < lines; i++)
			len += scnprintf(text + len, 4096 - len, "%d %d 1\n", 2 * i, 2 * i);
		long want = lines == 340 ? static_cast<long>(len) : -EINVAL;
		KEXPECT_EQ(t, userns_map_write(child.ns, USERNS_PROJID_MAP, current_cred(), text, len, 0),
			   want);
		if (lines == 340)
			KEXPECT_EQ(t, __kprojid_val(make_kprojid(child.ns, 678)), 678u);
	}
	kfree(text);
}

void owner_maps_its_own_id_alone_and_setgroups_decides_gid_maps(ktest *t)
{
	/* An unprivileged owner, euid and egid 1000. */
	struct cred *opener = prepare_creds();
	KASSERT_TRUE(t, opener);
	opener->uid = opener->euid = opener->fsuid = KUIDT_INIT(1000);
	opener->gid = opener->egid = opener->fsgid = KGIDT_INIT(1000);
	opener->cap_effective = opener->cap_permitted = CAP_EMPTY_SET;

	{
		child_ns child(1000, 1000);
		KASSERT_TRUE(t, child.ns);
		KEXPECT_EQ(t, write_map(child.ns, USERNS_UID_MAP, opener, "0 1000 1\n"), 9);
		KEXPECT_EQ(t, __kuid_val(make_kuid(child.ns, 0)), 1000u);
	}
	{
		child_ns child(1000, 1000);
		KASSERT_TRUE(t, child.ns);
		/* Someone else's id, or more than one. */
		KEXPECT_EQ(t, write_map(child.ns, USERNS_UID_MAP, opener, "0 1001 1\n"), -EPERM);
		KEXPECT_EQ(t, write_map(child.ns, USERNS_UID_MAP, opener, "0 1000 2\n"), -EPERM);
		/* Its own group only once setgroups is denied. */
		KEXPECT_EQ(t, write_map(child.ns, USERNS_GID_MAP, opener, "0 1000 1\n"), -EPERM);
		KEXPECT_EQ(t, userns_setgroups_write(child.ns, "denied", 6, 0), -EINVAL);
		KEXPECT_EQ(t, userns_setgroups_write(child.ns, "deny", 4, 1), -EINVAL);
		KEXPECT_EQ(t, userns_setgroups_write(child.ns, "deny\n", 5, 0), 5);
		KEXPECT_EQ(t, userns_setgroups_write(child.ns, "allow", 5, 0), -EPERM);
		KEXPECT_EQ(t, write_map(child.ns, USERNS_GID_MAP, opener, "0 1000 1\n"), 9);
		KEXPECT_FALSE(t, userns_may_setgroups(child.ns));
	}
	{
		child_ns child(1000, 1000);
		KASSERT_TRUE(t, child.ns);
		KEXPECT_EQ(t, write_map(child.ns, USERNS_GID_MAP, current_cred(), "0 1000 1\n"), 9);
		/* Too late to deny once a gid map exists. */
		KEXPECT_EQ(t, userns_setgroups_write(child.ns, "deny  ", 6, 0), -EPERM);
		KEXPECT_EQ(t, userns_setgroups_write(child.ns, "allow", 5, 0), 5);
		KEXPECT_EQ(t, userns_setgroups_write(child.ns, "maybe", 5, 0), -EINVAL);
		KEXPECT_EQ(t, userns_setgroups_write(child.ns, "allow   ", 8, 0), -EINVAL);
		KEXPECT_TRUE(t, userns_may_setgroups(child.ns));
	}
	abort_creds(opener);
}

const ktest_case cases[] = {
	KTEST_CASE(large_maps_agree_with_a_linear_model),
	KTEST_CASE(map_writes_follow_the_rules),
	KTEST_CASE(map_of_340_extents_is_the_most),
	KTEST_CASE(owner_maps_its_own_id_alone_and_setgroups_decides_gid_maps),
	{},
};

} // namespace

KTEST_SUITE(userns, KTEST_LATE, cases);
