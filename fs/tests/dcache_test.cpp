/*
 * The dentry cache on the fixture file system: names, hash lookups with
 * and without locks, the in-lookup table, references and the LRU.
 */
#include <vorix/completion.h>
#include <vorix/dcache.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/wait.h>
#include "../internal.h"
#include "vfs_fixture.h"

using namespace vfs_fixture;

static struct qstr name_under(const struct dentry *parent, const char *s)
{
	struct qstr q;

	q.name = reinterpret_cast<const unsigned char *>(s);
	q.hash_len = hashlen_string(parent, s);
	return q;
}

static long nr_dentry_now(void)
{
	struct dentry_stat_t st;

	dentry_stat_refresh(&st);
	return st.nr_dentry;
}

static void names_inline_up_to_35_bytes_external_from_36(ktest *t)
{
	static const unsigned lens[] = {1, 35, 36, 200};
	struct fs f;
	char buf[201];

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	for (unsigned len : lens) {
		memset(buf, 'x', len);
		buf[len] = 0;
		struct dentry *d = d_alloc_name(f.root, buf);
		KEXPECT_NE(t, d, nullptr);
		if (!d)
			continue;
		KEXPECT_EQ(t, d->d_name.name == d->d_iname, len <= 35);
		KEXPECT_EQ(t, d->d_name.len, len);
		KEXPECT_EQ(t, memcmp(d->d_name.name, buf, len + 1), 0);
		KEXPECT_EQ(t, d->d_parent, f.root);
		dput(d);
	}
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void anonymous_dentry_is_slash_and_its_own_parent(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *d = d_alloc_anon(f.sb);
	KEXPECT_NE(t, d, nullptr);
	if (d) {
		KEXPECT_EQ(t, strcmp(reinterpret_cast<const char *>(d->d_name.name), "/"), 0);
		KEXPECT_EQ(t, d->d_name.hash, 0u);
		KEXPECT_TRUE(t, IS_ROOT(d));
		KEXPECT_TRUE(t, d_is_negative(d));
		dput(d);
	}
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void component_hash_is_salted_and_carries_the_length(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *dir = add_child(&f, f.root, "dir", S_IFDIR | 0755);
	u64 hl = hashlen_string(f.root, "name");
	KEXPECT_EQ(t, hashlen_len(hl), 4u);
	KEXPECT_EQ(t, hashlen_hash(hl), full_name_hash(f.root, "name", 4));
	KEXPECT_NE(t, hashlen_hash(hl), full_name_hash(dir, "name", 4));
	KEXPECT_NE(t, hashlen_hash(hl), full_name_hash(f.root, "namf", 4));
	dput(dir);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void lookup_finds_only_the_hashed_child_of_that_parent(ktest *t)
{
	struct fs f;
	unsigned seq = 1;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *dir = add_child(&f, f.root, "dir", S_IFDIR | 0755);
	struct dentry *a = add_child(&f, f.root, "a", S_IFREG | 0644);
	struct qstr qa = name_under(f.root, "a");
	struct qstr qa_in_dir = name_under(dir, "a");

	struct dentry *found = d_lookup(f.root, &qa);
	KEXPECT_EQ(t, found, a);
	dput(found);
	KEXPECT_EQ(t, d_lookup(dir, &qa_in_dir), nullptr);
	/* Same hash, other parent: the salt differs, but a forged hash must
	 * not fool the parent check either. */
	KEXPECT_EQ(t, d_lookup(dir, &qa), nullptr);

	rcu_read_lock();
	found = __d_lookup_rcu(f.root, &qa, &seq);
	rcu_read_unlock();
	KEXPECT_EQ(t, found, a);
	KEXPECT_EQ(t, seq & 1, 0u);

	d_drop(a);
	KEXPECT_TRUE(t, read_seqcount_retry(&a->d_seq, seq));
	KEXPECT_EQ(t, a->d_seq.sequence, seq + 2);
	rcu_read_lock();
	KEXPECT_EQ(t, __d_lookup_rcu(f.root, &qa, &seq), nullptr);
	rcu_read_unlock();
	KEXPECT_EQ(t, d_lookup(f.root, &qa), nullptr);

	dput(a);
	dput(dir);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void unused_hashed_dentry_stays_on_the_lru_until_shrunk(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *a = add_child(&f, f.root, "a", S_IFREG | 0644);
	struct qstr qa = name_under(f.root, "a");

	dput(a);
	KEXPECT_EQ(t, d_count(a), 0u);
	KEXPECT_TRUE(t, a->d_flags & DENTRY_ON_LRU);
	KEXPECT_EQ(t, list_lru_count(&f.sb->s_dentry_lru), 1ul);

	/* Used again while on the LRU: it gets one more pass. */
	struct dentry *again = d_lookup(f.root, &qa);
	KEXPECT_EQ(t, again, a);
	dput(again);
	KEXPECT_TRUE(t, a->d_flags & DENTRY_REFERENCED);
	KEXPECT_EQ(t, f.n.evicted, 0);

	shrink_dcache_sb(f.sb);
	KEXPECT_EQ(t, list_lru_count(&f.sb->s_dentry_lru), 0ul);
	KEXPECT_EQ(t, d_lookup(f.root, &qa), nullptr);
	/* The inode had no hash entry: dropped at its last reference. */
	KEXPECT_EQ(t, f.n.evicted, 1);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void unhashed_dentry_is_freed_at_its_last_reference(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	long before = nr_dentry_now();
	struct dentry *d = d_alloc_name(f.root, "gone");
	KEXPECT_EQ(t, nr_dentry_now(), before + 1);
	KEXPECT_EQ(t, d_count(f.root), 2u);
	dput(d);
	KEXPECT_EQ(t, nr_dentry_now(), before);
	KEXPECT_EQ(t, d_count(f.root), 1u);
	KEXPECT_TRUE(t, list_empty(&f.root->d_subdirs));
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void delete_makes_an_unused_name_negative_and_unhashes_a_used_one(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *a = add_child(&f, f.root, "a", S_IFREG | 0644);
	struct dentry *b = add_child(&f, f.root, "b", S_IFREG | 0644);

	clear_nlink(a->d_inode);
	d_delete(a);
	KEXPECT_TRUE(t, d_really_is_negative(a));
	KEXPECT_FALSE(t, d_unhashed(a));
	KEXPECT_EQ(t, f.n.evicted, 1);

	struct dentry *b2 = dget(b);
	struct inode *bi = b->d_inode;
	d_delete(b);
	KEXPECT_EQ(t, b->d_inode, bi);
	KEXPECT_TRUE(t, d_unhashed(b));
	dput(b2);
	dput(b);
	KEXPECT_EQ(t, f.n.evicted, 2);
	dput(a);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void ancestry_and_subdirectories(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *d1 = add_child(&f, f.root, "d1", S_IFDIR | 0755);
	struct dentry *d2 = add_child(&f, d1, "d2", S_IFDIR | 0755);
	struct dentry *other = add_child(&f, f.root, "other", S_IFDIR | 0755);

	KEXPECT_TRUE(t, is_subdir(d2, d2));
	KEXPECT_TRUE(t, is_subdir(d2, f.root));
	KEXPECT_TRUE(t, is_subdir(d2, d1));
	KEXPECT_FALSE(t, is_subdir(d1, d2));
	KEXPECT_FALSE(t, is_subdir(d2, other));
	KEXPECT_EQ(t, d_ancestor(d2, d2), nullptr);
	KEXPECT_EQ(t, d_ancestor(f.root, d2), d1);
	KEXPECT_EQ(t, d_ancestor(d1, d2), d2);
	KEXPECT_EQ(t, d_ancestor(other, d2), nullptr);

	dput(other);
	dput(d2);
	dput(d1);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void aliases_found_and_pruned(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *a = add_child(&f, f.root, "a", S_IFREG | 0644);
	struct inode *inode = a->d_inode;

	ihold(inode);
	struct dentry *alias = d_find_alias(inode);
	KEXPECT_EQ(t, alias, a);
	dput(alias);
	dput(a);
	d_prune_aliases(inode);
	KEXPECT_EQ(t, d_find_any_alias(inode), nullptr);
	iput(inode);
	KEXPECT_EQ(t, f.n.evicted, 1);
	KEXPECT_EQ(t, unmount(&f), 0);
}

struct parallel_lookup {
	struct dentry *parent;
	struct qstr name;
	struct completion started;
	struct dentry *result;
};

static int parallel_lookup_fn(void *arg)
{
	auto *p = static_cast<struct parallel_lookup *>(arg);
	DECLARE_WAIT_QUEUE_HEAD(wq);

	complete(&p->started);
	p->result = d_alloc_parallel(p->parent, &p->name, &wq);
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

static void parallel_lookups_of_one_name_share_one_dentry(ktest *t)
{
	struct fs f;
	DECLARE_WAIT_QUEUE_HEAD(wq);

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct parallel_lookup p = {.parent = f.root, .name = name_under(f.root, "missing")};
	init_completion(&p.started);

	struct dentry *first = d_alloc_parallel(f.root, &p.name, &wq);
	KEXPECT_FALSE(t, IS_ERR(first));
	KEXPECT_TRUE(t, d_in_lookup(first));

	struct task_struct *k = kthread_run(parallel_lookup_fn, &p, "ktest_dparallel");
	KEXPECT_FALSE(t, IS_ERR(k));
	wait_for_completion(&p.started);
	KEXPECT_TRUE(t, wait_until_blocked(k));
	KEXPECT_EQ(t, READ_ONCE(p.result), nullptr);

	/* The owner completes the lookup: the waiter gets the same dentry. */
	d_add(first, make_inode(&f, S_IFREG | 0644));
	for (int i = 0; i < 100 && !READ_ONCE(p.result); i++)
		msleep(10);
	KEXPECT_EQ(t, READ_ONCE(p.result), first);
	KEXPECT_FALSE(t, d_in_lookup(first));
	kthread_stop(k);
	if (p.result && !IS_ERR(p.result))
		dput(p.result);
	dput(first);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void parallel_lookup_of_a_cached_name_returns_it(ktest *t)
{
	struct fs f;
	DECLARE_WAIT_QUEUE_HEAD(wq);

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *a = add_child(&f, f.root, "a", S_IFREG | 0644);
	struct qstr qa = name_under(f.root, "a");
	long before = nr_dentry_now();

	struct dentry *d = d_alloc_parallel(f.root, &qa, &wq);
	KEXPECT_EQ(t, d, a);
	KEXPECT_FALSE(t, d_in_lookup(a));
	KEXPECT_EQ(t, nr_dentry_now(), before);
	dput(d);
	dput(a);
	KEXPECT_EQ(t, unmount(&f), 0);
}

/* An inode reached without a path gets one alias, disconnected, or a
 * connected root on its super block's list; later calls share it. */
static void obtained_aliases_are_shared_and_consume_the_reference(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	KEXPECT_EQ(t, PTR_ERR(d_obtain_alias(nullptr)), static_cast<long>(-ESTALE));
	KEXPECT_EQ(t, PTR_ERR(d_obtain_root(static_cast<struct inode *>(ERR_PTR(-EIO)))), static_cast<long>(-EIO));

	static const bool roots[] = {false, true};
	for (bool root : roots) {
		struct inode *inode = make_inode(&f, S_IFDIR | 0755);
		KASSERT_TRUE(t, inode);
		ihold(inode);
		struct dentry *a = root ? d_obtain_root(inode) : d_obtain_alias(inode);
		KASSERT_TRUE(t, !IS_ERR(a));
		KEXPECT_TRUE(t, IS_ROOT(a));
		KEXPECT_EQ(t, a->d_inode, inode);
		KEXPECT_EQ(t, a->d_name.len, 1u);
		KEXPECT_EQ(t, a->d_name.name[0], '/');
		KEXPECT_EQ(t, !!(a->d_flags & DENTRY_DISCONNECTED), !root);
		KEXPECT_EQ(t, d_unhashed(a), !root);
		/* The second call returns the same alias and drops its inode
		 * reference: two references on the inode before, one after. */
		KEXPECT_EQ(t, atomic_read(&inode->i_count), 2);
		struct dentry *b = d_obtain_alias(inode);
		KEXPECT_EQ(t, b, a);
		KEXPECT_EQ(t, atomic_read(&inode->i_count), 1);
		dput(b);
		dput(a);
	}
	KEXPECT_EQ(t, unmount(&f), 0);
}

static bool named(const struct dentry *d, const char *s)
{
	return d->d_name.len == strlen(s) && !memcmp(d->d_name.name, s, d->d_name.len + 1);
}

/* Finds name under parent and drops the reference again: the dentry
 * found, or null. */
static struct dentry *cached(struct dentry *parent, const char *s)
{
	struct qstr q = name_under(parent, s);
	struct dentry *d = d_lookup(parent, &q);

	dput(d);
	return d;
}

/* A directory keeps one alias: a second name moves it, whether it sits
 * under the same parent, another one, or nowhere (disconnected). */
static void splice_moves_a_directory_alias_into_place(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *other = add_child(&f, f.root, "other", S_IFDIR | 0755);
	struct dentry *a = add_child(&f, f.root, "a", S_IFDIR | 0755);
	struct inode *inode = a->d_inode;

	struct { struct dentry *parent; const char *name; } steps[] = {
		{f.root, "b"}, {other, "c"},
	};
	for (auto &s : steps) {
		struct dentry *fresh = d_alloc_name(s.parent, s.name);
		KASSERT_TRUE(t, fresh);
		struct dentry *res = d_splice_alias(igrab(inode), fresh);
		KEXPECT_EQ(t, res, a);
		KEXPECT_TRUE(t, d_really_is_negative(fresh));
		KEXPECT_TRUE(t, d_unhashed(fresh));
		KEXPECT_EQ(t, a->d_parent, s.parent);
		KEXPECT_TRUE(t, named(a, s.name));
		KEXPECT_EQ(t, cached(s.parent, s.name), a);
		dput(res);
		dput(fresh);
	}
	KEXPECT_EQ(t, cached(f.root, "a"), nullptr);
	KEXPECT_EQ(t, cached(f.root, "b"), nullptr);
	KEXPECT_EQ(t, d_count(f.root), 2u);

	/* A disconnected alias takes its place in the tree. */
	struct inode *dir = make_inode(&f, S_IFDIR | 0755);
	KASSERT_TRUE(t, dir);
	struct dentry *anon = d_obtain_alias(dir);
	KASSERT_TRUE(t, !IS_ERR(anon));
	struct dentry *fresh = d_alloc_name(other, "found");
	KASSERT_TRUE(t, fresh);
	struct dentry *res = d_splice_alias(igrab(dir), fresh);
	KEXPECT_EQ(t, res, anon);
	KEXPECT_FALSE(t, IS_ROOT(anon));
	KEXPECT_EQ(t, anon->d_parent, other);
	KEXPECT_EQ(t, cached(other, "found"), anon);
	dput(res);
	dput(fresh);
	dput(anon);

	dput(a);
	dput(other);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void splice_refuses_a_loop_and_gives_files_more_aliases(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *x = add_child(&f, f.root, "x", S_IFDIR | 0755);
	struct dentry *inside = d_alloc_name(x, "loop");
	KASSERT_TRUE(t, inside);
	struct dentry *res = d_splice_alias(igrab(x->d_inode), inside);
	KEXPECT_EQ(t, PTR_ERR(res), static_cast<long>(-ELOOP));
	KEXPECT_EQ(t, x->d_parent, f.root);
	KEXPECT_TRUE(t, named(x, "x"));
	KEXPECT_EQ(t, atomic_read(&x->d_inode->i_count), 1);
	dput(inside);

	struct dentry *file = add_child(&f, f.root, "file", S_IFREG | 0644);
	struct dentry *link = d_alloc_name(x, "link");
	KASSERT_TRUE(t, link);
	KEXPECT_EQ(t, d_splice_alias(igrab(file->d_inode), link), nullptr);
	KEXPECT_EQ(t, link->d_inode, file->d_inode);
	KEXPECT_EQ(t, cached(x, "link"), link);
	KEXPECT_EQ(t, cached(f.root, "file"), file);

	/* A null inode leaves the name negative and hashed. */
	struct dentry *neg = d_alloc_name(x, "none");
	KASSERT_TRUE(t, neg);
	KEXPECT_EQ(t, d_splice_alias(nullptr, neg), nullptr);
	KEXPECT_TRUE(t, d_really_is_negative(neg));
	KEXPECT_EQ(t, cached(x, "none"), neg);

	dput(neg);
	dput(link);
	dput(file);
	dput(x);
	KEXPECT_EQ(t, unmount(&f), 0);
}

/* Each move swaps an inline and an external name the four possible ways;
 * the old external name is released once nobody shares it. */
static void move_takes_the_target_name_and_parent(ktest *t)
{
	static const char long_a[] = "a-name-of-forty-bytes-kept-outside-0123";
	static const char long_b[] = "another-name-of-forty-bytes-outside-xyz";
	static const struct { const char *from, *to; } cases[] = {
		{long_a, "short"}, {"short", long_b}, {long_a, long_b}, {"short", "tiny"},
	};
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *p = add_child(&f, f.root, "p", S_IFDIR | 0755);
	struct dentry *q = add_child(&f, f.root, "q", S_IFDIR | 0755);
	for (auto &c : cases) {
		struct dentry *d = add_child(&f, p, c.from, S_IFREG | 0644);
		struct dentry *target = d_alloc_name(q, c.to);
		KASSERT_TRUE(t, d && target);
		d_add(target, nullptr);
		unsigned pc = d_count(p), qc = d_count(q);

		d_move(d, target);
		KEXPECT_TRUE(t, named(d, c.to));
		KEXPECT_EQ(t, d->d_name.name == d->d_iname, strlen(c.to) < DNAME_INLINE_LEN);
		KEXPECT_EQ(t, d->d_parent, q);
		KEXPECT_TRUE(t, d_unhashed(target));
		KEXPECT_EQ(t, cached(q, c.to), d);
		KEXPECT_EQ(t, cached(p, c.from), nullptr);
		KEXPECT_EQ(t, d_count(p), pc - 1);
		KEXPECT_EQ(t, d_count(q), qc + 1);
		dput(target);
		KEXPECT_TRUE(t, named(d, c.to));
		dput(d);
	}
	dput(q);
	dput(p);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void exchange_swaps_parents_and_names(ktest *t)
{
	static const char long_b[] = "a-name-of-forty-bytes-kept-outside-0123";
	static const struct { const char *a, *b; } cases[] = {
		{"one", "two"}, {"one", long_b}, {long_b, "two"},
	};
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *p = add_child(&f, f.root, "p", S_IFDIR | 0755);
	struct dentry *q = add_child(&f, f.root, "q", S_IFDIR | 0755);
	for (auto &c : cases) {
		struct dentry *a = add_child(&f, p, c.a, S_IFREG | 0644);
		struct dentry *b = add_child(&f, q, c.b, S_IFDIR | 0755);
		KASSERT_TRUE(t, a && b);
		struct inode *ai = a->d_inode, *bi = b->d_inode;
		unsigned pc = d_count(p), qc = d_count(q);

		d_exchange(a, b);
		KEXPECT_EQ(t, a->d_parent, q);
		KEXPECT_EQ(t, b->d_parent, p);
		KEXPECT_TRUE(t, named(a, c.b));
		KEXPECT_TRUE(t, named(b, c.a));
		KEXPECT_EQ(t, a->d_inode, ai);
		KEXPECT_EQ(t, b->d_inode, bi);
		KEXPECT_EQ(t, cached(q, c.b), a);
		KEXPECT_EQ(t, cached(p, c.a), b);
		KEXPECT_EQ(t, d_count(p), pc);
		KEXPECT_EQ(t, d_count(q), qc);
		d_drop(a);
		d_drop(b);
		dput(a);
		dput(b);
	}
	dput(q);
	dput(p);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static void case_insensitive_add_and_exact_alias(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *exist = add_child(&f, f.root, "Exist", S_IFREG | 0644);
	struct dentry *asked = d_alloc_name(f.root, "exist");
	KASSERT_TRUE(t, exist && asked);
	struct qstr q = name_under(f.root, "Exist");

	/* The exact name is cached: it is returned and the inode put. */
	struct inode *inode = igrab(exist->d_inode);
	struct dentry *res = d_add_ci(asked, inode, &q);
	KEXPECT_EQ(t, res, exist);
	KEXPECT_EQ(t, atomic_read(&inode->i_count), 1);
	dput(res);

	/* Not cached: a new dentry of the exact name gets the inode. */
	struct inode *fresh = make_inode(&f, S_IFREG | 0644);
	KASSERT_TRUE(t, fresh);
	q = name_under(f.root, "New");
	res = d_add_ci(asked, fresh, &q);
	KASSERT_TRUE(t, res && !IS_ERR(res));
	KEXPECT_NE(t, res, asked);
	KEXPECT_TRUE(t, named(res, "New"));
	KEXPECT_EQ(t, res->d_inode, fresh);
	KEXPECT_EQ(t, cached(f.root, "New"), res);

	/* An unhashed alias with the same parent and name comes back hashed;
	 * a hashed one is not returned. */
	KEXPECT_EQ(t, d_exact_alias(res, fresh), nullptr);
	d_drop(res);
	struct dentry *again = d_alloc_name(f.root, "New");
	KASSERT_TRUE(t, again);
	struct dentry *alias = d_exact_alias(again, fresh);
	KEXPECT_EQ(t, alias, res);
	KEXPECT_FALSE(t, d_unhashed(res));
	dput(alias);
	dput(again);
	dput(res);
	dput(asked);
	dput(exist);
	KEXPECT_EQ(t, unmount(&f), 0);
}

/* A dentry still held at unmount is reported once, by name and count, and
 * the unmount goes on. */
static void unmount_reports_a_held_dentry_once(ktest *t)
{
	struct fs f;

	KTEST_SKIP_UNLESS(t, mount(&f), "no memory for the fixture");
	struct dentry *dir = add_child(&f, f.root, "dir", S_IFDIR | 0755);
	struct dentry *held = add_child(&f, dir, "held", S_IFREG | 0644);
	KASSERT_TRUE(t, dir && held);
	dput(dir);
	u64 mark = ktest_log_mark();

	down_write(&f.sb->s_umount);
	shrink_dcache_for_umount(f.sb);
	up_write(&f.sb->s_umount);
	KEXPECT_EQ(t, f.sb->s_root, nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "BUG: Dentry "), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, ",n=held}  still in use (1) [unmount of vfstest vfstest]"), 1);

	/* The root went with the unmount; the held name keeps its parents
	 * until it goes. */
	f.root = nullptr;
	dput(held);
	KEXPECT_EQ(t, unmount(&f), 0);
}

static const ktest_case dcache_cases[] = {
	KTEST_CASE(names_inline_up_to_35_bytes_external_from_36),
	KTEST_CASE(anonymous_dentry_is_slash_and_its_own_parent),
	KTEST_CASE(component_hash_is_salted_and_carries_the_length),
	KTEST_CASE(lookup_finds_only_the_hashed_child_of_that_parent),
	KTEST_CASE(unused_hashed_dentry_stays_on_the_lru_until_shrunk),
	KTEST_CASE(unhashed_dentry_is_freed_at_its_last_reference),
	KTEST_CASE(delete_makes_an_unused_name_negative_and_unhashes_a_used_one),
	KTEST_CASE(ancestry_and_subdirectories),
	KTEST_CASE(aliases_found_and_pruned),
	KTEST_CASE(parallel_lookups_of_one_name_share_one_dentry),
	KTEST_CASE(parallel_lookup_of_a_cached_name_returns_it),
	KTEST_CASE(obtained_aliases_are_shared_and_consume_the_reference),
	KTEST_CASE(splice_moves_a_directory_alias_into_place),
	KTEST_CASE(splice_refuses_a_loop_and_gives_files_more_aliases),
	KTEST_CASE(move_takes_the_target_name_and_parent),
	KTEST_CASE(exchange_swaps_parents_and_names),
	KTEST_CASE(case_insensitive_add_and_exact_alias),
	KTEST_CASE(unmount_reports_a_held_dentry_once),
	{},
};
KTEST_SUITE(dcache, KTEST_LATE, dcache_cases);
