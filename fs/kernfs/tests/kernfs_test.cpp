/* kernfs nodes: order, hashes, ids, tags, active references and removal. */
#include <vorix/completion.h>
#include <vorix/delay.h>
#include <vorix/timer.h>
#include <vorix/kernel.h>
#include <vorix/kthread.h>
#include <vorix/ktest.h>
#include <vorix/rbtree.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "../kernfs-internal.h"

namespace {

/* A private hierarchy per case, so nothing is left in sysfs. */
struct test_root {
	struct kernfs_root *root;
	struct kernfs_node *kn;

	test_root()
	{
		root = kernfs_create_root(nullptr, 0, nullptr);
		kn = IS_ERR(root) ? nullptr : kernfs_root_to_node(root);
	}
	~test_root()
	{
		if (kn)
			kernfs_destroy_root(root);
	}
};

const struct kernfs_ops empty_ops = {};

struct kernfs_node *mkfile(struct kernfs_node *parent, const char *name)
{
	return __kernfs_create_file(parent, name, 0644, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 0, &empty_ops, nullptr,
				    nullptr, nullptr);
}

void hash_stays_inside_directory_positions(ktest *t)
{
	static const char *const names[] = { "", "a", "devices", "0000:00:0a.3", "kernfs_node_cache", "!" };
	int tag;

	const void *const tags[] = { nullptr, &tag };
	for (const char *name : names)
		for (const void *ns : tags) {
			unsigned int h = kernfs_name_hash(name, ns);
			KEXPECT_GE(t, h, 2u);
			KEXPECT_LE(t, h, 0x7ffffffeu);
		}

	/* Many names: never 0, 1 or INT_MAX. */
	char buf[16];
	for (int i = 0; i < 5000; i++) {
		snprintf(buf, sizeof(buf), "n%d", i);
		unsigned int h = kernfs_name_hash(buf, nullptr);
		KASSERT_TRUE(t, h >= 2 && h < 0x7fffffffu);
	}
}

void siblings_sort_by_hash_then_name(ktest *t)
{
	test_root r;
	KASSERT_TRUE(t, r.kn);
	ktest_rng rng{ 0x5eed };
	char name[16];

	for (int i = 0; i < 64; i++) {
		snprintf(name, sizeof(name), "d%u", rng.below(100000));
		struct kernfs_node *kn = kernfs_create_dir(r.kn, name, 0755, nullptr);
		KASSERT_TRUE(t, !IS_ERR(kn) || PTR_ERR(kn) == -EEXIST);
	}

	struct kernfs_node *prev = nullptr;
	int n = 0;
	for (struct rb_node *rb = rb_first(&r.kn->dir.children); rb; rb = rb_next(rb), n++) {
		struct kernfs_node *kn = rb_entry(rb, struct kernfs_node, rb);
		KEXPECT_EQ(t, kn->hash, kernfs_name_hash(kn->name, nullptr));
		if (prev)
			KEXPECT_TRUE(t, prev->hash < kn->hash || (prev->hash == kn->hash && strcmp(prev->name, kn->name) < 0));
		prev = kn;
	}
	KEXPECT_EQ(t, static_cast<unsigned long>(n), r.kn->dir.subdirs);

	/* The same name again is refused. */
	KEXPECT_EQ(t, PTR_ERR(kernfs_create_dir(r.kn, prev->name, 0755, nullptr)), -EEXIST);
}

void linking_checks_tags_and_parent_state(ktest *t)
{
	test_root r;
	KASSERT_TRUE(t, r.kn);
	int tag;

	/* A tag in an untagged directory: warning and -EINVAL. */
	KEXPECT_EQ(t, PTR_ERR(kernfs_create_dir_ns(r.kn, "x", 0755, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, nullptr, &tag)),
		   -EINVAL);

	/* No tag in a tagged directory: the same. */
	struct kernfs_node *tagged = kernfs_create_dir(r.kn, "tagged", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(tagged));
	kernfs_enable_ns(tagged);
	KEXPECT_EQ(t, PTR_ERR(kernfs_create_dir(tagged, "y", 0755, nullptr)), -EINVAL);
	KEXPECT_FALSE(t, IS_ERR(kernfs_create_dir_ns(tagged, "y", 0755, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, nullptr, &tag)));

	/* Nothing joins a permanently empty directory. */
	struct kernfs_node *empty = kernfs_create_empty_dir(r.kn, "mnt");
	KASSERT_TRUE(t, !IS_ERR(empty));
	KEXPECT_EQ(t, PTR_ERR(mkfile(empty, "f")), -ENOENT);

	/* A file is no directory. */
	struct kernfs_node *f = mkfile(r.kn, "file");
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_EQ(t, PTR_ERR(mkfile(f, "g")), -EINVAL);

	KEXPECT_EQ(t, kernfs_remove_by_name(r.kn, "nosuch"), -ENOENT);
	KEXPECT_EQ(t, kernfs_remove_by_name(r.kn, "file"), 0);
}

void lookup_by_id_checks_generation_and_state(ktest *t)
{
	test_root r;
	KASSERT_TRUE(t, r.kn);
	struct kernfs_node *kn = kernfs_create_dir(r.kn, "a", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(kn));
	u64 id = kn->id;

	KEXPECT_EQ(t, kernfs_gen(kn), 1u);
	struct kernfs_node *found = kernfs_find_and_get_node_by_id(r.root, id);
	KEXPECT_EQ(t, found, kn);
	kernfs_put(found);

	/* Generation 0 matches any; another generation none. */
	found = kernfs_find_and_get_node_by_id(r.root, id & 0xffffffffu);
	KEXPECT_EQ(t, found, kn);
	kernfs_put(found);
	KEXPECT_EQ(t, kernfs_find_and_get_node_by_id(r.root, id + (1ull << 32)), static_cast<struct kernfs_node *>(nullptr));

	kernfs_remove(kn);
	KEXPECT_EQ(t, kernfs_find_and_get_node_by_id(r.root, id), static_cast<struct kernfs_node *>(nullptr));
}

void paths_between_nodes(ktest *t)
{
	test_root r;
	KASSERT_TRUE(t, r.kn);
	struct kernfs_node *a = kernfs_create_dir(r.kn, "a", 0755, nullptr);
	struct kernfs_node *b = kernfs_create_dir(a, "b", 0755, nullptr);
	struct kernfs_node *c = kernfs_create_dir(a, "c", 0755, nullptr);
	struct kernfs_node *d = kernfs_create_dir(c, "d", 0755, nullptr);
	KASSERT_TRUE(t, !IS_ERR(a) && !IS_ERR(b) && !IS_ERR(c) && !IS_ERR(d));
	char buf[64];

	static const struct {
		int to, from;
		const char *text;
	} cases[] = {
		{ 3, 3, "/" }, { -1, 0, "(null)" }, { 3, -1, "/a/c/d" }, { 3, 1, "/../c/d" }, { 0, -1, "/a" },
	};
	struct kernfs_node *nodes[] = { a, b, c, d };
	for (const auto &tc : cases) {
		kernfs_path_from_node(tc.to < 0 ? nullptr : nodes[tc.to], tc.from < 0 ? nullptr : nodes[tc.from], buf,
				      sizeof(buf));
		KEXPECT_STREQ(t, buf, tc.text);
	}

	kernfs_name(r.kn, buf, sizeof(buf));
	KEXPECT_STREQ(t, buf, "/");
	kernfs_name(d, buf, sizeof(buf));
	KEXPECT_STREQ(t, buf, "d");

	struct kernfs_node *w = kernfs_walk_and_get(r.kn, "a//c/d/");
	KEXPECT_EQ(t, w, d);
	kernfs_put(w);

	/* A link in b to d reads as the way from b to d. */
	char *path = static_cast<char *>(kzalloc(4096, GFP_KERNEL));
	KASSERT_TRUE(t, path);
	KEXPECT_EQ(t, kernfs_get_target_path(b, d, path), 0);
	KEXPECT_STREQ(t, path, "../c/d");
	kfree(path);

	struct kernfs_node *link = kernfs_create_link(b, "to-d", d);
	KASSERT_TRUE(t, !IS_ERR(link));
	KEXPECT_EQ(t, link->symlink.target_kn, d);
	KEXPECT_EQ(t, static_cast<int>(link->mode), S_IFLNK | 0777);
}

void rename_moves_and_refuses_duplicates(ktest *t)
{
	test_root r;
	KASSERT_TRUE(t, r.kn);
	struct kernfs_node *a = kernfs_create_dir(r.kn, "a", 0755, nullptr);
	struct kernfs_node *b = kernfs_create_dir(r.kn, "b", 0755, nullptr);
	struct kernfs_node *x = mkfile(a, "x");
	KASSERT_TRUE(t, !IS_ERR(a) && !IS_ERR(b) && !IS_ERR(x));
	unsigned long rev = a->dir.rev;

	/* Same parent, name and tag: nothing changes. */
	KEXPECT_EQ(t, kernfs_rename(x, a, "x"), 0);
	KEXPECT_EQ(t, a->dir.rev, rev);

	KEXPECT_EQ(t, kernfs_rename(x, b, "y"), 0);
	KEXPECT_EQ(t, x->parent, b);
	KEXPECT_STREQ(t, x->name, "y");
	KEXPECT_EQ(t, x->hash, kernfs_name_hash("y", nullptr));
	struct kernfs_node *f = kernfs_find_and_get(b, "y");
	KEXPECT_EQ(t, f, x);
	kernfs_put(f);

	KASSERT_TRUE(t, !IS_ERR(mkfile(a, "z")));
	KEXPECT_EQ(t, kernfs_rename(x, a, "z"), -EEXIST);
	KEXPECT_EQ(t, kernfs_rename(r.kn, a, "root"), -EINVAL);
}

struct remover {
	struct kernfs_node *kn;
	struct completion started;
	struct completion done;
	bool self_result;
	bool self;
};

int remover_fn(void *arg)
{
	auto *rm = static_cast<remover *>(arg);

	complete(&rm->started);
	if (rm->self) {
		/* As a file callback does it: with an active reference held
		 * (taken for it by the test before it started). */
		rm->self_result = kernfs_remove_self(rm->kn);
		kernfs_put_active(rm->kn);
	} else {
		kernfs_remove(rm->kn);
	}
	complete(&rm->done);
	return 0;
}

void removal_waits_for_active_references(ktest *t)
{
	test_root r;
	KASSERT_TRUE(t, r.kn);
	struct kernfs_node *f = mkfile(r.kn, "busy");
	KASSERT_TRUE(t, !IS_ERR(f));
	kernfs_get(f);

	/* A running callback holds an active reference. */
	KASSERT_TRUE(t, kernfs_get_active(f));

	remover rm{ .kn = f, .self_result = false, .self = false };
	init_completion(&rm.started);
	init_completion(&rm.done);
	struct task_struct *tsk = kthread_run(remover_fn, &rm, "kernfs-rm");
	KASSERT_TRUE(t, !IS_ERR(tsk));
	wait_for_completion(&rm.started);
	msleep(20);

	/* Deactivated at once, but not gone while the callback runs. */
	KEXPECT_FALSE(t, completion_done(&rm.done));
	KEXPECT_EQ(t, kernfs_get_active(f), static_cast<struct kernfs_node *>(nullptr));

	kernfs_put_active(f);
	wait_for_completion(&rm.done);
	KEXPECT_TRUE(t, RB_EMPTY_NODE(&f->rb));
	kernfs_put(f);
}

void self_removal_happens_once(ktest *t)
{
	test_root r;
	KASSERT_TRUE(t, r.kn);
	struct kernfs_node *f = mkfile(r.kn, "suicide");
	KASSERT_TRUE(t, !IS_ERR(f));
	kernfs_get(f);
	KASSERT_TRUE(t, kernfs_get_active(f));
	KASSERT_TRUE(t, kernfs_get_active(f));

	remover rm[2] = { { .kn = f, .self_result = false, .self = true }, { .kn = f, .self_result = false, .self = true } };
	struct task_struct *tsk[2];
	for (int i = 0; i < 2; i++) {
		init_completion(&rm[i].started);
		init_completion(&rm[i].done);
		tsk[i] = kthread_run(remover_fn, &rm[i], "kernfs-self%d", i);
		KASSERT_TRUE(t, !IS_ERR(tsk[i]));
	}
	wait_for_completion(&rm[0].done);
	wait_for_completion(&rm[1].done);

	/* Exactly one removed it; the other returned after it was done. */
	KEXPECT_EQ(t, static_cast<int>(rm[0].self_result) + static_cast<int>(rm[1].self_result), 1);
	KEXPECT_TRUE(t, f->flags & KERNFS_SUICIDED);
	KEXPECT_EQ(t, atomic_read(&f->active), KN_DEACTIVATED_BIAS);
	kernfs_put(f);
}

void hidden_nodes_are_inactive(ktest *t)
{
	test_root r;
	KASSERT_TRUE(t, r.kn);
	struct kernfs_node *f = mkfile(r.kn, "h");
	KASSERT_TRUE(t, !IS_ERR(f));

	kernfs_show(f, false);
	KEXPECT_EQ(t, kernfs_get_active(f), static_cast<struct kernfs_node *>(nullptr));
	kernfs_show(f, true);
	struct kernfs_node *a = kernfs_get_active(f);
	KEXPECT_EQ(t, a, f);
	kernfs_put_active(a);
}

const ktest_case cases[] = {
	KTEST_CASE(hash_stays_inside_directory_positions),
	KTEST_CASE(siblings_sort_by_hash_then_name),
	KTEST_CASE(linking_checks_tags_and_parent_state),
	KTEST_CASE(lookup_by_id_checks_generation_and_state),
	KTEST_CASE(paths_between_nodes),
	KTEST_CASE(rename_moves_and_refuses_duplicates),
	KTEST_CASE(removal_waits_for_active_references),
	KTEST_CASE(self_removal_happens_once),
	KTEST_CASE(hidden_nodes_are_inactive),
	{},
};

} // namespace

KTEST_SUITE(kernfs, KTEST_LATE, cases);
