/* Kernel objects, sets and uevents. */
#include <vorix/kernfs.h>
#include <vorix/kobject.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "../kobject_uevent.h"

namespace {

/* What the observer saw: the last few events, flattened. */
struct seen_event {
	char action[16];
	char devpath[128];
	char vars[UEVENT_BUFFER_SIZE];
	int nvars;
};

seen_event seen[8];
int nseen;

void observe(const char *action, const char *devpath, const struct kobj_uevent_env *env)
{
	if (nseen >= static_cast<int>(ARRAY_SIZE(seen)))
		return;
	seen_event &e = seen[nseen++];
	strscpy(e.action, action, sizeof(e.action));
	strscpy(e.devpath, devpath, sizeof(e.devpath));
	memcpy(e.vars, env->buf, env->buflen);
	e.nvars = env->envp_idx;
}

/* The n-th variable of a seen event. */
const char *seen_var(const seen_event &e, int n)
{
	const char *p = e.vars;
	while (n-- > 0)
		p += strlen(p) + 1;
	return p;
}

struct observer_scope {
	observer_scope()
	{
		nseen = 0;
		uevent_observer = observe;
	}
	~observer_scope() { uevent_observer = nullptr; }
};

int releases;
char released_names[4][16];

void counting_release(struct kobject *kobj)
{
	if (releases < 4)
		strscpy(released_names[releases], kobject_name(kobj) ?: "", 16);
	releases++;
	kfree(kobj);
}

const struct kobj_type counting_ktype = { .release = counting_release, .sysfs_ops = &kobj_sysfs_ops };

struct kobject *new_kobj()
{
	auto *k = static_cast<struct kobject *>(kzalloc(sizeof(struct kobject), GFP_KERNEL));
	if (k)
		kobject_init(k, &counting_ktype);
	return k;
}

int test_uevent(const struct kobject *kobj, struct kobj_uevent_env *env)
{
	add_uevent_var(env, "FIRST=1");
	add_uevent_var(env, "MODALIAS=test:thing");
	return add_uevent_var(env, "LAST=2");
}

const char *test_uevent_name(const struct kobject *kobj) { return "testsys"; }

const struct kset_uevent_ops test_uevent_ops = { .filter = nullptr, .name = test_uevent_name, .uevent = test_uevent };

void names_replace_slashes(ktest *t)
{
	struct kobject *k = new_kobj();
	KASSERT_TRUE(t, k);
	KEXPECT_EQ(t, kobject_set_name(k, "a/b/%s", "c"), 0);
	KEXPECT_STREQ(t, kobject_name(k), "a!b!c");
	const char *before = k->name;
	KEXPECT_EQ(t, kobject_set_name(k, nullptr), 0);
	KEXPECT_EQ(t, k->name, before);
	kobject_put(k);
}

void failed_adds_keep_no_references(ktest *t)
{
	struct kset *set = kset_create_and_add("vorix-kobj-test", nullptr, nullptr);
	KASSERT_TRUE(t, set);
	unsigned int set_refs = kref_read(&set->kobj.kref);

	struct kobject *empty = new_kobj();
	KEXPECT_EQ(t, kobject_add(empty, nullptr, "%s", ""), -EINVAL);
	kobject_put(empty);

	struct kobject *a = new_kobj(), *b = new_kobj();
	a->kset = set;
	b->kset = set;
	KASSERT_EQ(t, kobject_add(a, nullptr, "dup"), 0);
	unsigned int after_one = kref_read(&set->kobj.kref);
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, kobject_add(b, nullptr, "dup"), -EEXIST);
	KEXPECT_EQ(t, ktest_logged_since(mark, "sysfs: cannot create duplicate filename '/vorix-kobj-test/dup'"), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "kobject: kobject_add_internal failed for dup with -EEXIST, don't try "
					       "to register things with the same name in the same directory."),
		   1);
	KEXPECT_EQ(t, kref_read(&set->kobj.kref), after_one);
	KEXPECT_EQ(t, b->parent, static_cast<struct kobject *>(nullptr));
	KEXPECT_TRUE(t, list_empty(&b->entry));

	/* Placed under the kset's directory when there is no parent. */
	KEXPECT_EQ(t, a->sd->parent, set->kobj.sd);
	kobject_put(b);
	kobject_put(a);
	KEXPECT_EQ(t, kref_read(&set->kobj.kref), set_refs);
	kset_unregister(set);
}

void paths_name_every_ancestor(ktest *t)
{
	struct kobject *a = new_kobj(), *b = new_kobj(), *unnamed = new_kobj();
	KASSERT_TRUE(t, a && b && unnamed);
	KASSERT_EQ(t, kobject_add(a, nullptr, "vorix-a"), 0);
	KASSERT_EQ(t, kobject_add(b, a, "b"), 0);
	KEXPECT_EQ(t, a->sd->parent, sysfs_root_kn);

	static const struct {
		int which;
		const char *path;
	} cases[] = { { 0, "/vorix-a" }, { 1, "/vorix-a/b" }, { 2, nullptr } };
	unnamed->parent = b; /* never added: only the chain counts */
	struct kobject *objs[] = { a, b, unnamed };
	for (const auto &tc : cases) {
		char *p = kobject_get_path(objs[tc.which], GFP_KERNEL);
		if (tc.path)
			KEXPECT_STREQ(t, p, tc.path);
		else
			KEXPECT_EQ(t, p, static_cast<char *>(nullptr));
		kfree(p);
	}
	unnamed->parent = nullptr;
	releases = 0;
	kobject_put(unnamed);

	/* The parent held only by its child goes right after it. */
	kobject_put(a);
	KEXPECT_EQ(t, releases, 1); /* the unnamed one */
	kobject_put(b);
	KEXPECT_EQ(t, releases, 3);
	KEXPECT_STREQ(t, released_names[1], "b");
	KEXPECT_STREQ(t, released_names[2], "vorix-a");
}

void kset_find_obj_takes_first_live_member(ktest *t)
{
	struct kset *set = kset_create_and_add("vorix-find", nullptr, nullptr);
	KASSERT_TRUE(t, set);
	struct kobject *a = new_kobj(), *b = new_kobj();
	a->kset = set;
	b->kset = set;
	KASSERT_EQ(t, kobject_add(a, nullptr, "one"), 0);
	KASSERT_EQ(t, kobject_add(b, nullptr, "two"), 0);

	struct kobject *f = kset_find_obj(set, "two");
	KEXPECT_EQ(t, f, b);
	kobject_put(f);
	KEXPECT_EQ(t, kset_find_obj(set, "three"), static_cast<struct kobject *>(nullptr));

	/* A member whose count already fell to zero is not handed out. */
	refcount_set(&a->kref.refcount, 0);
	KEXPECT_EQ(t, kset_find_obj(set, "one"), static_cast<struct kobject *>(nullptr));
	refcount_set(&a->kref.refcount, 1);

	kobject_put(a);
	kobject_put(b);
	kset_unregister(set);
}

void namespace_types_are_checked(ktest *t)
{
	struct kobj_ns_type_operations none = { .type = KOBJ_NS_TYPE_NONE };
	struct kobj_ns_type_operations past = { .type = KOBJ_NS_TYPES };
	KEXPECT_EQ(t, kobj_ns_type_register(&none), -EINVAL);
	KEXPECT_EQ(t, kobj_ns_type_register(&past), -EINVAL);
	KEXPECT_FALSE(t, kobj_ns_type_registered(KOBJ_NS_TYPE_NONE));
	KEXPECT_TRUE(t, kobj_ns_current_may_mount(KOBJ_NS_TYPE_NONE));
	KEXPECT_EQ(t, kobj_ns_grab_current(KOBJ_NS_TYPES), static_cast<void *>(nullptr));
}

void uevents_build_variables_in_order(ktest *t)
{
	observer_scope obs;
	struct kset *set = kset_create_and_add("vorix-ev", &test_uevent_ops, nullptr);
	KASSERT_TRUE(t, set);
	struct kobject *k = new_kobj();
	k->kset = set;
	KASSERT_EQ(t, kobject_add(k, nullptr, "obj"), 0);

	nseen = 0;
	u64 before = uevent_seqnum;
	char extra[] = "EXTRA=x";
	char *envp[] = { extra, nullptr };
	KEXPECT_EQ(t, kobject_uevent_env(k, KOBJ_ADD, envp), 0);
	KASSERT_EQ(t, nseen, 1);
	KEXPECT_STREQ(t, seen[0].action, "add");
	KEXPECT_STREQ(t, seen[0].devpath, "/vorix-ev/obj");
	char seq[32];
	snprintf(seq, sizeof(seq), "SEQNUM=%llu", static_cast<unsigned long long>(before + 1));
	static const char *const expect[] = { "ACTION=add", "DEVPATH=/vorix-ev/obj", "SUBSYSTEM=testsys", "EXTRA=x",
					      "FIRST=1", "MODALIAS=test:thing", "LAST=2" };
	KEXPECT_EQ(t, seen[0].nvars, 8);
	for (int i = 0; i < 7; i++)
		KEXPECT_STREQ(t, seen_var(seen[0], i), expect[i]);
	KEXPECT_STREQ(t, seen_var(seen[0], 7), seq);
	KEXPECT_TRUE(t, k->state_add_uevent_sent);

	/* Unbind drops MODALIAS and keeps the order of the rest. */
	KEXPECT_EQ(t, kobject_uevent(k, KOBJ_UNBIND), 0);
	KASSERT_EQ(t, nseen, 2);
	KEXPECT_EQ(t, seen[1].nvars, 6);
	KEXPECT_STREQ(t, seen_var(seen[1], 3), "FIRST=1");
	KEXPECT_STREQ(t, seen_var(seen[1], 4), "LAST=2");

	/* Suppressed: nothing, and success. */
	k->uevent_suppress = 1;
	KEXPECT_EQ(t, kobject_uevent(k, KOBJ_CHANGE), 0);
	KEXPECT_EQ(t, nseen, 2);
	k->uevent_suppress = 0;

	/* Rename: one "move" with the old path. */
	KEXPECT_EQ(t, kobject_rename(k, "renamed"), 0);
	KASSERT_EQ(t, nseen, 3);
	KEXPECT_STREQ(t, seen[2].action, "move");
	KEXPECT_STREQ(t, seen_var(seen[2], 1), "DEVPATH=/vorix-ev/renamed");
	KEXPECT_STREQ(t, seen_var(seen[2], 3), "DEVPATH_OLD=/vorix-ev/obj");

	/* The last put sends "remove" once, for the announced object. */
	kobject_del(k);
	KEXPECT_EQ(t, nseen, 4);
	KEXPECT_STREQ(t, seen[3].action, "remove");
	kobject_put(k);
	KEXPECT_EQ(t, nseen, 4);

	/* Outside any kset: -EINVAL. */
	struct kobject *lone = new_kobj();
	KASSERT_EQ(t, kobject_add(lone, nullptr, "vorix-lone"), 0);
	KEXPECT_EQ(t, kobject_uevent(lone, KOBJ_CHANGE), -EINVAL);
	/* Without a parent there is nothing to rename within. */
	KEXPECT_EQ(t, kobject_rename(lone, "x"), -EINVAL);
	kobject_put(lone);
	kset_unregister(set);
}

void uevent_environment_limits(ktest *t)
{
	auto *env = static_cast<struct kobj_uevent_env *>(kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL));
	KASSERT_TRUE(t, env);
	for (int i = 0; i < UEVENT_NUM_ENVP; i++)
		KASSERT_EQ(t, add_uevent_var(env, "K%d=v", i), 0);
	KEXPECT_EQ(t, add_uevent_var(env, "ONE=more"), -ENOMEM);
	KEXPECT_EQ(t, env->envp_idx, UEVENT_NUM_ENVP);

	memset(env, 0, sizeof(*env));
	char big[1100];
	memset(big, 'x', sizeof(big) - 1);
	big[sizeof(big) - 1] = 0;
	KEXPECT_EQ(t, add_uevent_var(env, "A=%s", big), 0);
	int used = env->buflen;
	/* Exactly filling the buffer, terminator included, does not fit. */
	int room = UEVENT_BUFFER_SIZE - used;
	KEXPECT_EQ(t, add_uevent_var(env, "B=%.*s", room - 2, big), -ENOMEM);
	KEXPECT_EQ(t, env->envp_idx, 1);
	KEXPECT_EQ(t, add_uevent_var(env, "B=%.*s", room - 3, big), 0);
	KEXPECT_EQ(t, env->buflen, UEVENT_BUFFER_SIZE);
	kfree(env);
}

void synthetic_uevents_parse_their_text(ktest *t)
{
	observer_scope obs;
	struct kset *set = kset_create_and_add("vorix-synth", nullptr, nullptr);
	KASSERT_TRUE(t, set);
	struct kobject *k = new_kobj();
	k->kset = set;
	KASSERT_EQ(t, kobject_add(k, nullptr, "s"), 0);

	static const struct {
		const char *text;
		int result;
		const char *action;
		const char *var0, *var1, *var2;
	} cases[] = {
		{ "change", 0, "change", "SYNTH_UUID=0", nullptr, nullptr },
		{ "change\n", 0, "change", "SYNTH_UUID=0", nullptr, nullptr },
		{ "add ", -EINVAL, nullptr, nullptr, nullptr, nullptr },
		{ "adder", -EINVAL, nullptr, nullptr, nullptr, nullptr },
		{ "", -EINVAL, nullptr, nullptr, nullptr, nullptr },
		{ "change 12345678-1234-1234-1234-123456789abc X=y Z=w", 0, "change",
		  "SYNTH_UUID=12345678-1234-1234-1234-123456789abc", "SYNTH_ARG_X=y", "SYNTH_ARG_Z=w" },
		{ "change 12345678-1234-1234-1234-123456789abc A-B=c", -EINVAL, nullptr, nullptr, nullptr, nullptr },
		{ "change 12345678-1234-1234-1234-123456789abc X=y ", -EINVAL, nullptr, nullptr, nullptr, nullptr },
		{ "change 12345678-1234-1234-1234-12345678", -EINVAL, nullptr, nullptr, nullptr, nullptr },
		{ "remove 12345678-1234-1234-1234-123456789abc\n", 0, "remove",
		  "SYNTH_UUID=12345678-1234-1234-1234-123456789abc", nullptr, nullptr },
	};
	for (const auto &tc : cases) {
		nseen = 0;
		KEXPECT_EQ(t, kobject_synth_uevent(k, tc.text, strlen(tc.text)), tc.result);
		if (!tc.action) {
			KEXPECT_EQ(t, nseen, 0);
			continue;
		}
		KASSERT_EQ(t, nseen, 1);
		KEXPECT_STREQ(t, seen[0].action, tc.action);
		KEXPECT_STREQ(t, seen_var(seen[0], 3), tc.var0);
		if (tc.var1)
			KEXPECT_STREQ(t, seen_var(seen[0], 4), tc.var1);
		if (tc.var2)
			KEXPECT_STREQ(t, seen_var(seen[0], 5), tc.var2);
	}

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, kobject_synth_uevent(k, "adder", 5), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "synth uevent: /vorix-synth/s: unknown uevent action string"), 1);
	KEXPECT_EQ(t, kobject_synth_uevent(k, "add ", 4), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "incorrect uevent action arguments"), 1);

	kobject_put(k);
	kset_unregister(set);
}

const ktest_case cases[] = {
	KTEST_CASE(names_replace_slashes),
	KTEST_CASE(failed_adds_keep_no_references),
	KTEST_CASE(paths_name_every_ancestor),
	KTEST_CASE(kset_find_obj_takes_first_live_member),
	KTEST_CASE(namespace_types_are_checked),
	KTEST_CASE(uevents_build_variables_in_order),
	KTEST_CASE(uevent_environment_limits),
	KTEST_CASE(synthetic_uevents_parse_their_text),
	{},
};

} // namespace

KTEST_SUITE(kobject, KTEST_LATE, cases);
