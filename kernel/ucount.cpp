/*
 * Per-(user namespace, uid) counters. `ucount` counts objects a user
 * created (namespaces, inotify objects) against a limit per namespace;
 * `rlimit` carries the counts behind per-user resource limits (processes,
 * message-queue bytes, pending signals, locked shared memory), checked
 * against every ancestor namespace.
 */
#include <limits.h>
#include <vorix/bug.h>
#include <vorix/cred.h>
#include <vorix/init.h>
#include <vorix/refcount.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/user_namespace.h>

extern "C" {

struct ucounts init_ucounts = {
	.node = {},
	.ns = &init_user_ns,
	.uid = GLOBAL_ROOT_UID,
	.count = ATOMIC_INIT(1),
	.ucount = {},
	.rlimit = {},
};

} // extern "C"

namespace {

constexpr unsigned int UCOUNTS_HASHTABLE_BITS = 10;
constexpr u32 GOLDEN_RATIO_32 = 0x61C88647;

constinit struct hlist_head ucounts_hashtable[1u << UCOUNTS_HASHTABLE_BITS] = {};

/* Interrupts off: the last put can come from a signal queue under siglock. */
DEFINE_SPINLOCK(ucounts_lock);

struct hlist_head *ucounts_hashentry(struct user_namespace *ns, kuid_t uid)
{
	u32 key = static_cast<u32>(reinterpret_cast<unsigned long>(ns)) + __kuid_val(uid);

	return &ucounts_hashtable[(key * GOLDEN_RATIO_32) >> (32 - UCOUNTS_HASHTABLE_BITS)];
}

struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid, struct hlist_head *hashent)
	REQUIRES(&ucounts_lock)
{
	struct ucounts *ucounts;

	hlist_for_each_entry(ucounts, hashent, node) {
		if (uid_eq(ucounts->uid, uid) && ucounts->ns == ns)
			return ucounts;
	}
	return nullptr;
}

void hlist_add_ucounts(struct ucounts *ucounts)
{
	struct hlist_head *hashent = ucounts_hashentry(ucounts->ns, ucounts->uid);

	spin_lock_irqsave_guard guard(&ucounts_lock);
	hlist_add_head(&ucounts->node, hashent);
}

/* A reference unless the count would overflow into the negative. */
bool get_ucounts_or_wrap(struct ucounts *ucounts)
{
	return !atomic_add_negative(1, &ucounts->count);
}

/* Raises `v` by one while it is below `u`. */
bool atomic_long_inc_below(atomic_long_t *v, long u)
{
	long c = atomic_long_read(v);

	for (;;) {
		if (unlikely(c >= u))
			return false;
		if (atomic_long_try_cmpxchg(v, &c, c + 1))
			return true;
	}
}

void do_dec_rlimit_put_ucounts(struct ucounts *ucounts, struct ucounts *last, enum rlimit_type type)
{
	struct ucounts *iter, *next;

	for (iter = ucounts; iter != last; iter = next) {
		long dec = atomic_long_sub_return(1, &iter->rlimit[type]);

		WARN_ON_ONCE(dec < 0);
		next = iter->ns->ucounts;
		if (dec == 0)
			put_ucounts(iter);
	}
}

} // namespace

extern "C" struct ucounts *get_ucounts(struct ucounts *ucounts)
{
	if (ucounts && !get_ucounts_or_wrap(ucounts)) {
		put_ucounts(ucounts);
		ucounts = nullptr;
	}
	return ucounts;
}

extern "C" struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct hlist_head *hashent = ucounts_hashentry(ns, uid);
	struct ucounts *ucounts, *new_ucounts;
	bool wrapped;

	spin_lock_irq(&ucounts_lock);
	ucounts = find_ucounts(ns, uid, hashent);
	if (!ucounts) {
		spin_unlock_irq(&ucounts_lock);

		new_ucounts = static_cast<struct ucounts *>(kzalloc(sizeof(*new_ucounts), GFP_KERNEL));
		if (!new_ucounts)
			return nullptr;

		new_ucounts->ns = ns;
		new_ucounts->uid = uid;
		atomic_set(&new_ucounts->count, 1);

		spin_lock_irq(&ucounts_lock);
		ucounts = find_ucounts(ns, uid, hashent);
		if (ucounts) {
			kfree(new_ucounts);
		} else {
			hlist_add_head(&new_ucounts->node, hashent);
			get_user_ns(new_ucounts->ns);
			spin_unlock_irq(&ucounts_lock);
			return new_ucounts;
		}
	}
	wrapped = !get_ucounts_or_wrap(ucounts);
	spin_unlock_irq(&ucounts_lock);
	if (wrapped) {
		put_ucounts(ucounts);
		return nullptr;
	}
	return ucounts;
}

extern "C" void put_ucounts(struct ucounts *ucounts)
{
	unsigned long flags;

	if (atomic_dec_and_lock_irqsave(&ucounts->count, &ucounts_lock, flags)) {
		hlist_del_init(&ucounts->node);
		spin_unlock_irqrestore(&ucounts_lock, flags);
		put_user_ns(ucounts->ns);
		kfree(ucounts);
	}
}

extern "C" struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	struct ucounts *ucounts, *iter, *bad;
	struct user_namespace *tns;

	ucounts = alloc_ucounts(ns, uid);
	for (iter = ucounts; iter; iter = tns->ucounts) {
		long max;

		tns = iter->ns;
		max = READ_ONCE(tns->ucount_max[type]);
		if (!atomic_long_inc_below(&iter->ucount[type], max))
			goto fail;
	}
	return ucounts;
fail:
	bad = iter;
	for (iter = ucounts; iter != bad; iter = iter->ns->ucounts)
		atomic_long_dec(&iter->ucount[type]);

	put_ucounts(ucounts);
	return nullptr;
}

extern "C" void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long dec = atomic_long_dec_if_positive(&iter->ucount[type]);

		WARN_ON_ONCE(dec < 0);
	}
	put_ucounts(ucounts);
}

extern "C" long inc_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	long ret = 0;
	long max = LONG_MAX;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long new_val = atomic_long_add_return(v, &iter->rlimit[type]);

		if (new_val < 0 || new_val > max)
			ret = LONG_MAX;
		else if (iter == ucounts)
			ret = new_val;
		max = get_userns_rlimit_max(iter->ns, type);
	}
	return ret;
}

extern "C" bool dec_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	long new_val = -1;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long dec = atomic_long_sub_return(v, &iter->rlimit[type]);

		WARN_ON_ONCE(dec < 0);
		if (iter == ucounts)
			new_val = dec;
	}
	return new_val == 0;
}

extern "C" void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum rlimit_type type)
{
	do_dec_rlimit_put_ucounts(ucounts, nullptr, type);
}

extern "C" long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum rlimit_type type,
				       bool override_rlimit)
{
	/* Raised at every level; a level that just left zero holds one more
	 * reference on its record until it drops back to zero. */
	long max = LONG_MAX;
	long ret = 0;
	struct ucounts *iter;

	for (iter = ucounts; iter; iter = iter->ns->ucounts) {
		long new_val = atomic_long_add_return(1, &iter->rlimit[type]);

		if (new_val < 0 || new_val > max)
			goto dec_unwind;
		if (iter == ucounts)
			ret = new_val;
		if (!override_rlimit)
			max = get_userns_rlimit_max(iter->ns, type);
		if (new_val != 1)
			continue;
		if (!get_ucounts(iter))
			goto dec_unwind;
	}
	return ret;
dec_unwind: {
	long dec = atomic_long_sub_return(1, &iter->rlimit[type]);

	WARN_ON_ONCE(dec < 0);
	do_dec_rlimit_put_ucounts(ucounts, iter, type);
	return 0;
}
}

extern "C" bool is_rlimit_overlimit(struct ucounts *ucounts, enum rlimit_type type,
				   unsigned long rlimit)
{
	long max = rlimit > LONG_MAX ? LONG_MAX : static_cast<long>(rlimit);

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long val = get_rlimit_value(iter, type);

		if (val < 0 || val > max)
			return true;
		max = get_userns_rlimit_max(iter->ns, type);
	}
	return false;
}

namespace {

int __init user_namespace_sysctl_init(void)
{
	/* CALL SITE: register the empty "user" directory under /proc/sys and
	 * the initial namespace's ten limit entries once per-namespace sysctl
	 * sets and /proc exist. */
	hlist_add_ucounts(&init_ucounts);
	inc_rlimit_ucounts(&init_ucounts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;
}
subsys_initcall(user_namespace_sysctl_init);

} // namespace
