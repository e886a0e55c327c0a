/*
 * Per-user records: one per real user id, found through a small hash.
 * Also the initial user namespace, whose maps are the identity.
 */
#include <vorix/cred.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/panic.h>
#include <vorix/refcount.h>
#include <vorix/sched/user.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/user_namespace.h>

extern "C" {

/* Every id maps onto itself; the one extent covers all ids but (u32)-1. */
struct user_namespace init_user_ns = {
	.uid_map = {.nr_extents = 1, .extent = {{.first = 0, .lower_first = 0, .count = 4294967295U}}},
	.gid_map = {.nr_extents = 1, .extent = {{.first = 0, .lower_first = 0, .count = 4294967295U}}},
	.projid_map = {.nr_extents = 1,
		       .extent = {{.first = 0, .lower_first = 0, .count = 4294967295U}}},
	.parent = nullptr,
	.level = 0,
	.owner = GLOBAL_ROOT_UID,
	.group = GLOBAL_ROOT_GID,
	.ns = {.ops = nullptr, .inum = 0xEFFFFFFDU, .count = REFCOUNT_INIT(3)},
	.flags = USERNS_INIT_FLAGS,
	.parent_could_setfcap = false,
	.ucounts = nullptr,
	.ucount_max = {},
	.rlimit_max = {LONG_MAX, LONG_MAX, LONG_MAX, LONG_MAX},
};

struct user_struct root_user = {
	.__count = REFCOUNT_INIT(1),
	.epoll_watches = {},
	.unix_inflight = 0,
	.pipe_bufs = ATOMIC_LONG_INIT(0),
	.uidhash_node = {},
	.uid = GLOBAL_ROOT_UID,
	.locked_vm = ATOMIC_LONG_INIT(0),
	.perf_mlock = ATOMIC_LONG_INIT(0),
	.ratelimit = RATELIMIT_STATE_INIT(root_user.ratelimit, 0, 0),
};

} // extern "C"

namespace {

constexpr unsigned int UIDHASH_BITS = 7;
constexpr unsigned int UIDHASH_SZ = 1u << UIDHASH_BITS;
constexpr unsigned int UIDHASH_MASK = UIDHASH_SZ - 1;

constinit struct kmem_cache *uid_cachep;
constinit struct hlist_head uidhash_table[UIDHASH_SZ] = {};

/* Taken with interrupts off: the last put of a user can come from a
 * context that has them off (a credential freed under a siglock). */
DEFINE_SPINLOCK(uidhash_lock);

struct hlist_head *uidhashentry(kuid_t uid)
{
	uid_t v = __kuid_val(uid);

	return &uidhash_table[((v >> UIDHASH_BITS) + v) & UIDHASH_MASK];
}

void uid_hash_insert(struct user_struct *up, struct hlist_head *hashent) REQUIRES(&uidhash_lock)
{
	hlist_add_head(&up->uidhash_node, hashent);
}

void uid_hash_remove(struct user_struct *up) REQUIRES(&uidhash_lock)
{
	hlist_del_init(&up->uidhash_node);
}

struct user_struct *uid_hash_find(kuid_t uid, struct hlist_head *hashent) REQUIRES(&uidhash_lock)
{
	struct user_struct *user;

	hlist_for_each_entry(user, hashent, uidhash_node) {
		if (uid_eq(user->uid, uid)) {
			refcount_inc(&user->__count);
			return user;
		}
	}
	return nullptr;
}

void user_epoll_free(struct user_struct *up)
{
	percpu_counter_destroy(&up->epoll_watches);
}

/* Called with uidhash_lock held and interrupts off; drops both. */
void free_user(struct user_struct *up, unsigned long flags) RELEASE(&uidhash_lock)
{
	uid_hash_remove(up);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	user_epoll_free(up);
	kmem_cache_free(uid_cachep, up);
}

int __init uid_cache_init(void)
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_struct), 0,
				       SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);

	for (auto &head : uidhash_table)
		INIT_HLIST_HEAD(&head);

	if (percpu_counter_init(&root_user.epoll_watches, 0, GFP_KERNEL))
		panic("root_user epoll percpu counter alloc failed");

	spin_lock_irqsave_guard guard(&uidhash_lock);
	uid_hash_insert(&root_user, uidhashentry(GLOBAL_ROOT_UID));
	return 0;
}
subsys_initcall(uid_cache_init);

} // namespace

extern "C" struct user_struct *find_user(kuid_t uid)
{
	spin_lock_irqsave_guard guard(&uidhash_lock);

	return uid_hash_find(uid, uidhashentry(uid));
}

extern "C" void free_uid(struct user_struct *up)
{
	unsigned long flags;

	if (!up)
		return;
	if (refcount_dec_and_lock_irqsave(&up->__count, &uidhash_lock, &flags))
		free_user(up, flags);
}

extern "C" struct user_struct *alloc_uid(kuid_t uid)
{
	struct hlist_head *hashent = uidhashentry(uid);
	struct user_struct *up, *new_up;

	spin_lock_irq(&uidhash_lock);
	up = uid_hash_find(uid, hashent);
	spin_unlock_irq(&uidhash_lock);
	if (up)
		return up;

	new_up = static_cast<struct user_struct *>(kmem_cache_zalloc(uid_cachep, GFP_KERNEL));
	if (!new_up)
		return nullptr;

	new_up->uid = uid;
	refcount_set(&new_up->__count, 1);
	if (percpu_counter_init(&new_up->epoll_watches, 0, GFP_KERNEL)) {
		kmem_cache_free(uid_cachep, new_up);
		return nullptr;
	}
	raw_spin_lock_init(&new_up->ratelimit.lock);
	new_up->ratelimit.interval = HZ;
	new_up->ratelimit.burst = 100;

	/* Another task may have added the same uid while the lock was dropped. */
	spin_lock_irq(&uidhash_lock);
	up = uid_hash_find(uid, hashent);
	if (up) {
		spin_unlock_irq(&uidhash_lock);
		user_epoll_free(new_up);
		kmem_cache_free(uid_cachep, new_up);
		return up;
	}
	uid_hash_insert(new_up, hashent);
	spin_unlock_irq(&uidhash_lock);
	return new_up;
}
