/*
 * The dentry cache: allocation and names, the global hash of (parent,
 * name) with its lockless lookup, the in-lookup table through which one
 * task looks a missing name up while others wait, references and the LRU,
 * attaching inodes, and moves.
 *
 * Lock order: rename_lock (writer), an inode's i_lock, a parent's d_lock,
 * its child's d_lock, then the hash bucket bit locks.
 */
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/memblock.h>
#include <vorix/mount.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/wait.h>
#include <vorix/wait_bit.h>
#include "internal.h"
#include "mount.h"

static constexpr unsigned char slash_str[] = "/";
static constexpr unsigned char dotdot_str[] = "..";
static constexpr unsigned char empty_str[] = "";
constinit const struct qstr slash_name = QSTR_INIT(slash_str, 1);
constinit const struct qstr dotdot_name = QSTR_INIT(dotdot_str, 2);
constinit const struct qstr empty_name = QSTR_INIT(empty_str, 0);

constinit DEFINE_SEQLOCK(rename_lock);

constinit struct kmem_cache *names_cachep;
static constinit struct kmem_cache *dentry_cache;

static constinit unsigned int d_hash_shift;
static constinit struct hlist_bl_head *dentry_hashtable;
/* The requested number of dentry hash buckets; 0 sizes the table from memory. */
static constinit unsigned long dhash_entries __initdata;

#define IN_LOOKUP_SHIFT 10
static constinit struct hlist_bl_head in_lookup_hashtable[1 << IN_LOOKUP_SHIFT] = {};

static DEFINE_PER_CPU(long, nr_dentry);
static DEFINE_PER_CPU(long, nr_dentry_unused);
static DEFINE_PER_CPU(long, nr_dentry_negative);

constinit struct dentry_stat_t dentry_stat = {.age_limit = 45};

/* Names of 36 bytes or more live in a record of their own, shared by moves
 * and snapshots. */
struct external_name {
	union {
		atomic_t count;
		struct rcu_head head;
	} u;
	unsigned char name[];
};
static_assert(sizeof(struct external_name) == 8);

static struct external_name *external_name(struct dentry *dentry)
{
	return container_of(const_cast<unsigned char *>(dentry->d_name.name), struct external_name, name[0]);
}

/*
 * A table of 2^n buckets indexed by the top n bits of the hash. A
 * one-bucket table has n = 0: a 32-bit shift by 32 is undefined (MIPS
 * would index with the whole hash), so that table always uses bucket 0.
 */
static inline struct hlist_bl_head *d_hash(unsigned int hash)
{
	if (unlikely(d_hash_shift >= 32))
		return dentry_hashtable;
	return dentry_hashtable + (hash >> d_hash_shift);
}

static inline struct hlist_bl_head *in_lookup_hash(const struct dentry *parent, unsigned int hash)
{
	u32 v = static_cast<u32>(reinterpret_cast<unsigned long>(parent) / 64) + hash;

	return in_lookup_hashtable + ((v * 0x61C88647u) >> (32 - IN_LOOKUP_SHIFT));
}

static long get_nr_dentry(void)
{
	long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += per_cpu(nr_dentry, cpu);
	return sum < 0 ? 0 : sum;
}

static long get_nr_dentry_unused(void)
{
	long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += per_cpu(nr_dentry_unused, cpu);
	return sum < 0 ? 0 : sum;
}

static long get_nr_dentry_negative(void)
{
	long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += per_cpu(nr_dentry_negative, cpu);
	return sum < 0 ? 0 : sum;
}

void dentry_stat_refresh(struct dentry_stat_t *stat)
{
	dentry_stat.nr_dentry = get_nr_dentry();
	dentry_stat.nr_unused = get_nr_dentry_unused();
	dentry_stat.nr_negative = get_nr_dentry_negative();
	if (stat)
		*stat = dentry_stat;
}

/* ---- component hashes ---- */

unsigned int full_name_hash(const void *salt, const char *name, unsigned int len)
{
	u32 hash = static_cast<u32>(reinterpret_cast<unsigned long>(salt));

	while (len--)
		hash = partial_name_hash(static_cast<unsigned char>(*name++), hash);
	return end_name_hash(hash);
}

u64 hashlen_string(const void *salt, const char *name)
{
	u32 hash = static_cast<u32>(reinterpret_cast<unsigned long>(salt));
	u32 len = 0;

	while (name[len]) {
		hash = partial_name_hash(static_cast<unsigned char>(name[len]), hash);
		len++;
	}
	return hashlen_create(end_name_hash(hash), len);
}

/* ---- boot ---- */

static int __init set_dhash_entries(char *str)
{
	if (!str)
		return 0;
	dhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("dhash_entries=", set_dhash_entries);

static void __init dcache_init_early(void)
{
	unsigned int shift = 0;

	for (auto &b : in_lookup_hashtable)
		INIT_HLIST_BL_HEAD(&b);
	dentry_hashtable = static_cast<struct hlist_bl_head *>(
		alloc_large_system_hash("Dentry cache", sizeof(struct hlist_bl_head), dhash_entries, 13,
					HASH_EARLY | HASH_ZERO, &shift, nullptr, 0, 0));
	d_hash_shift = 32 - shift;
}

void __init vfs_caches_init_early(void)
{
	dcache_init_early();
	inode_init_early();
}

static void __init dcache_init(void)
{
	dentry_cache = kmem_cache_create_usercopy("dentry", sizeof(struct dentry), 8,
						  SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD | SLAB_ACCOUNT,
						  offsetof(struct dentry, d_iname), DNAME_INLINE_LEN, nullptr);
}

void __init vfs_caches_init(void)
{
	names_cachep = kmem_cache_create_usercopy("names_cache", PATH_MAX, 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, 0,
						  PATH_MAX, nullptr);
	dcache_init();
	inode_init();
	files_init();
	files_maxfiles_init();
	mnt_init();
	/* CALL SITE: bdev_cache_init(); once block devices exist. */
	chrdev_init();
}

/* ---- allocation ---- */

static void __d_free(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);

	kmem_cache_free(dentry_cache, dentry);
}

static void __d_free_external(struct rcu_head *head)
{
	struct dentry *dentry = container_of(head, struct dentry, d_u.d_rcu);

	kfree(external_name(dentry));
	kmem_cache_free(dentry_cache, dentry);
}

static void free_external_name_rcu(struct rcu_head *head)
{
	kfree(container_of(head, struct external_name, u.head));
}

static struct dentry *__d_alloc(struct super_block *sb, const struct qstr *name)
{
	struct dentry *dentry;
	unsigned char *dname;

	dentry = static_cast<struct dentry *>(kmem_cache_alloc_lru(dentry_cache, sb ? &sb->s_dentry_lru : nullptr,
								   GFP_KERNEL));
	if (!dentry)
		return nullptr;

	dentry->d_iname[DNAME_INLINE_LEN - 1] = 0;
	if (unlikely(!name)) {
		name = &slash_name;
		dname = dentry->d_iname;
	} else if (name->len > DNAME_INLINE_LEN - 1) {
		auto *p = static_cast<struct external_name *>(
			kmalloc(offsetof(struct external_name, name) + name->len + 1, GFP_KERNEL_ACCOUNT | __GFP_RECLAIMABLE));
		if (!p) {
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
		atomic_set(&p->u.count, 1);
		dname = p->name;
	} else {
		dname = dentry->d_iname;
	}

	dentry->d_name.len = name->len;
	dentry->d_name.hash = name->hash;
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	/* An RCU walker that sees the pointer sees the bytes. */
	smp_store_release(&dentry->d_name.name, dname);

	dentry->d_lockref.count = 1;
	dentry->d_flags = 0;
	spin_lock_init(&dentry->d_lock);
	seqcount_init(&dentry->d_seq);
	dentry->d_inode = nullptr;
	dentry->d_parent = dentry;
	dentry->d_sb = sb;
	dentry->d_op = nullptr;
	dentry->d_fsdata = nullptr;
	dentry->d_time = 0;
	INIT_HLIST_BL_NODE(&dentry->d_hash);
	INIT_LIST_HEAD(&dentry->d_lru);
	INIT_LIST_HEAD(&dentry->d_subdirs);
	INIT_LIST_HEAD(&dentry->d_child);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	d_set_d_op(dentry, sb ? sb->s_d_op : nullptr);

	if (dentry->d_op && dentry->d_op->d_init) {
		if (dentry->d_op->d_init(dentry)) {
			if (dname_external_flag(dentry))
				kfree(external_name(dentry));
			kmem_cache_free(dentry_cache, dentry);
			return nullptr;
		}
	}
	this_cpu_inc(nr_dentry);
	return dentry;
}

struct dentry *d_alloc(struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(parent->d_sb, name);

	if (!dentry)
		return nullptr;
	spin_lock(&parent->d_lock);
	dget_dlock(parent);
	dentry->d_parent = parent;
	dentry->d_flags |= parent->d_flags & DENTRY_DISCONNECTED;
	list_add(&dentry->d_child, &parent->d_subdirs);
	spin_unlock(&parent->d_lock);
	return dentry;
}

struct dentry *d_alloc_anon(struct super_block *sb) { return __d_alloc(sb, nullptr); }

struct dentry *d_alloc_cursor(struct dentry *parent)
{
	struct dentry *dentry = d_alloc_anon(parent->d_sb);

	if (dentry) {
		dentry->d_flags |= DENTRY_CURSOR;
		dentry->d_parent = dget(parent);
	}
	return dentry;
}

struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name)
{
	struct dentry *dentry = __d_alloc(sb, name);

	if (likely(dentry))
		dentry->d_flags |= DENTRY_NO_RCU;
	return dentry;
}

struct dentry *d_alloc_name(struct dentry *parent, const char *name)
{
	struct qstr q;

	q.name = reinterpret_cast<const unsigned char *>(name);
	q.hash_len = hashlen_string(parent, name);
	return d_alloc(parent, &q);
}

void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op)
{
	WARN_ON_ONCE(dentry->d_op);
	WARN_ON_ONCE(dentry->d_flags & (DENTRY_OP_HASH | DENTRY_OP_COMPARE | DENTRY_OP_REVALIDATE |
					DENTRY_OP_WEAK_REVALIDATE | DENTRY_OP_DELETE | DENTRY_OP_REAL));
	dentry->d_op = op;
	if (!op)
		return;
	if (op->d_hash)
		dentry->d_flags |= DENTRY_OP_HASH;
	if (op->d_compare)
		dentry->d_flags |= DENTRY_OP_COMPARE;
	if (op->d_revalidate)
		dentry->d_flags |= DENTRY_OP_REVALIDATE;
	if (op->d_weak_revalidate)
		dentry->d_flags |= DENTRY_OP_WEAK_REVALIDATE;
	if (op->d_delete)
		dentry->d_flags |= DENTRY_OP_DELETE;
	if (op->d_prune)
		dentry->d_flags |= DENTRY_OP_PRUNE;
	if (op->d_real)
		dentry->d_flags |= DENTRY_OP_REAL;
}

/* ---- lookup ---- */

static inline bool dentry_cmp(const unsigned char *cs, const unsigned char *ct, unsigned int tcount)
{
	do {
		if (*cs != *ct)
			return false;
		cs++;
		ct++;
	} while (--tcount);
	return true;
}

bool d_same_name(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name)
{
	if (likely(!(parent->d_flags & DENTRY_OP_COMPARE))) {
		if (dentry->d_name.len != name->len)
			return false;
		return !name->len || dentry_cmp(dentry->d_name.name, name->name, name->len);
	}
	return parent->d_op->d_compare(dentry, dentry->d_name.len,
				       reinterpret_cast<const char *>(dentry->d_name.name), name) == 0;
}

static struct dentry *__d_lookup_rcu_op_compare(const struct dentry *parent, const struct qstr *name,
						unsigned *seqp)
{
	u32 hash = name->hash;
	struct hlist_bl_head *b = d_hash(hash);
	struct hlist_bl_node *node;
	struct dentry *dentry;

	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash) {
		unsigned seq, tlen;
		const unsigned char *tname;

		if (dentry->d_name.hash != hash)
			continue;
	seqretry:
		seq = raw_seqcount_begin(&dentry->d_seq);
		if (dentry->d_parent != parent)
			continue;
		if (d_unhashed(dentry))
			continue;
		tlen = dentry->d_name.len;
		tname = READ_ONCE(dentry->d_name.name);
		if (read_seqcount_retry(&dentry->d_seq, seq)) {
			cpu_relax();
			goto seqretry;
		}
		if (parent->d_op->d_compare(dentry, tlen, reinterpret_cast<const char *>(tname), name) != 0)
			continue;
		*seqp = seq;
		return dentry;
	}
	return nullptr;
}

struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name, unsigned *seqp)
{
	u64 hashlen = name->hash_len;
	const unsigned char *str = name->name;
	struct hlist_bl_head *b = d_hash(hashlen_hash(hashlen));
	struct hlist_bl_node *node;
	struct dentry *dentry;

	if (unlikely(parent->d_flags & DENTRY_OP_COMPARE))
		return __d_lookup_rcu_op_compare(parent, name, seqp);

	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash) {
		unsigned seq = raw_seqcount_begin(&dentry->d_seq);

		if (dentry->d_parent != parent)
			continue;
		if (d_unhashed(dentry))
			continue;
		if (dentry->d_name.hash_len != hashlen)
			continue;
		if (hashlen_len(hashlen) && !dentry_cmp(READ_ONCE(dentry->d_name.name), str, hashlen_len(hashlen)))
			continue;
		*seqp = seq;
		return dentry;
	}
	return nullptr;
}

struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name)
{
	unsigned int hash = name->hash;
	struct hlist_bl_head *b = d_hash(hash);
	struct hlist_bl_node *node;
	struct dentry *found = nullptr;
	struct dentry *dentry;

	rcu_read_lock();
	hlist_bl_for_each_entry_rcu(dentry, node, b, d_hash) {
		if (dentry->d_name.hash != hash)
			continue;
		spin_lock(&dentry->d_lock);
		if (dentry->d_parent != parent || d_unhashed(dentry) || !d_same_name(dentry, parent, name)) {
			spin_unlock(&dentry->d_lock);
			continue;
		}
		dentry->d_lockref.count++;
		found = dentry;
		spin_unlock(&dentry->d_lock);
		break;
	}
	rcu_read_unlock();
	return found;
}

struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name)
{
	struct dentry *dentry;
	unsigned seq;

	do {
		seq = read_seqbegin(&rename_lock);
		dentry = __d_lookup(parent, name);
		if (dentry)
			break;
	} while (read_seqretry(&rename_lock, seq));
	return dentry;
}

struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name)
{
	name->hash = full_name_hash(dir, reinterpret_cast<const char *>(name->name), name->len);
	if (dir->d_flags & DENTRY_OP_HASH) {
		int err = dir->d_op->d_hash(dir, name);
		if (unlikely(err < 0))
			return static_cast<struct dentry *>(ERR_PTR(err));
	}
	return d_lookup(dir, name);
}

/* ---- hashing ---- */

static void ___d_drop(struct dentry *dentry)
{
	struct hlist_bl_head *b;

	/* A root's node sits on its super block's s_roots list. */
	if (unlikely(IS_ROOT(dentry)))
		b = &dentry->d_sb->s_roots;
	else
		b = d_hash(dentry->d_name.hash);
	hlist_bl_lock(b);
	__hlist_bl_del(&dentry->d_hash);
	hlist_bl_unlock(b);
}

void __d_drop(struct dentry *dentry)
{
	if (!d_unhashed(dentry)) {
		___d_drop(dentry);
		dentry->d_hash.pprev = nullptr;
		write_seqcount_begin(&dentry->d_seq);
		write_seqcount_end(&dentry->d_seq);
	}
}

void d_drop(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	__d_drop(dentry);
	spin_unlock(&dentry->d_lock);
}

static void __d_rehash(struct dentry *entry)
{
	struct hlist_bl_head *b = d_hash(entry->d_name.hash);

	hlist_bl_lock(b);
	hlist_bl_add_head_rcu(&entry->d_hash, b);
	hlist_bl_unlock(b);
}

void d_rehash(struct dentry *entry)
{
	spin_lock(&entry->d_lock);
	__d_rehash(entry);
	spin_unlock(&entry->d_lock);
}

/* ---- the in-lookup table ---- */

static inline unsigned start_dir_add(struct inode *dir)
{
	for (;;) {
		unsigned n = READ_ONCE(dir->i_dir_seq);
		if (!(n & 1) && __atomic_compare_exchange_n(&dir->i_dir_seq, &n, n + 1, false, __ATOMIC_SEQ_CST,
							    __ATOMIC_SEQ_CST))
			return n;
		cpu_relax();
	}
}

static inline void end_dir_add(struct inode *dir, unsigned n, struct wait_queue_head *d_wait)
{
	smp_store_release(&dir->i_dir_seq, n + 2);
	if (d_wait)
		wake_up_all(d_wait);
}

static struct wait_queue_head *__d_lookup_unhash(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	struct hlist_bl_head *b = in_lookup_hash(dentry->d_parent, dentry->d_name.hash);
	struct wait_queue_head *d_wait;

	hlist_bl_lock(b);
	dentry->d_flags &= ~DENTRY_IN_LOOKUP;
	__hlist_bl_del(&dentry->d_u.d_in_lookup_hash);
	d_wait = dentry->d_wait;
	dentry->d_wait = nullptr;
	hlist_bl_unlock(b);
	INIT_HLIST_NODE(&dentry->d_u.d_alias);
	INIT_LIST_HEAD(&dentry->d_lru);
	return d_wait;
}

void __d_lookup_unhash_wake(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	wake_up_all(__d_lookup_unhash(dentry));
	spin_unlock(&dentry->d_lock);
}

static void d_wait_lookup(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	if (d_in_lookup(dentry)) {
		DEFINE_WAIT(wait);

		do {
			prepare_to_wait(dentry->d_wait, &wait, TASK_UNINTERRUPTIBLE);
			spin_unlock(&dentry->d_lock);
			schedule();
			spin_lock(&dentry->d_lock);
		} while (d_in_lookup(dentry));
		/* The owner woke the whole queue, which may already be gone;
		 * the entry was removed by the wake-up. */
		__set_current_state(TASK_RUNNING);
	}
}

struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name, struct wait_queue_head *wq)
{
	unsigned int hash = name->hash;
	struct hlist_bl_head *b = in_lookup_hash(parent, hash);
	struct hlist_bl_node *node;
	struct dentry *n = d_alloc(parent, name);
	struct dentry *dentry;
	unsigned seq, r_seq, d_seq;

	if (unlikely(!n))
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));

retry:
	rcu_read_lock();
	seq = smp_load_acquire(&parent->d_inode->i_dir_seq);
	r_seq = read_seqbegin(&rename_lock);
	dentry = __d_lookup_rcu(parent, name, &d_seq);
	if (unlikely(dentry)) {
		if (!lockref_get_not_dead(&dentry->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		if (read_seqcount_retry(&dentry->d_seq, d_seq)) {
			rcu_read_unlock();
			dput(dentry);
			goto retry;
		}
		rcu_read_unlock();
		dput(n);
		return dentry;
	}
	if (unlikely(read_seqretry(&rename_lock, r_seq))) {
		rcu_read_unlock();
		goto retry;
	}
	if (unlikely(seq & 1)) {
		rcu_read_unlock();
		goto retry;
	}

	hlist_bl_lock(b);
	if (unlikely(READ_ONCE(parent->d_inode->i_dir_seq) != seq)) {
		hlist_bl_unlock(b);
		rcu_read_unlock();
		goto retry;
	}
	hlist_bl_for_each_entry(dentry, node, b, d_u.d_in_lookup_hash) {
		if (dentry->d_name.hash != hash)
			continue;
		if (dentry->d_parent != parent)
			continue;
		if (!d_same_name(dentry, parent, name))
			continue;
		hlist_bl_unlock(b);
		if (!lockref_get_not_dead(&dentry->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		rcu_read_unlock();
		spin_lock(&dentry->d_lock);
		d_wait_lookup(dentry);
		if (unlikely(dentry->d_name.hash != hash || dentry->d_parent != parent || d_unhashed(dentry) ||
			     !d_same_name(dentry, parent, name))) {
			spin_unlock(&dentry->d_lock);
			dput(dentry);
			goto retry;
		}
		spin_unlock(&dentry->d_lock);
		dput(n);
		return dentry;
	}
	rcu_read_unlock();
	n->d_flags |= DENTRY_IN_LOOKUP;
	n->d_wait = wq;
	hlist_bl_add_head(&n->d_u.d_in_lookup_hash, b);
	hlist_bl_unlock(b);
	return n;
}

/* ---- name snapshots and ancestry ---- */

void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	name->name = dentry->d_name;
	if (unlikely(dname_external_flag(dentry))) {
		atomic_inc(&external_name(dentry)->u.count);
	} else {
		memcpy(name->inline_name, dentry->d_iname, dentry->d_name.len + 1);
		name->name.name = name->inline_name;
	}
	spin_unlock(&dentry->d_lock);
}

void release_dentry_name_snapshot(struct name_snapshot *name)
{
	if (unlikely(name->name.name != name->inline_name)) {
		struct external_name *p = container_of(const_cast<unsigned char *>(name->name.name),
						       struct external_name, name[0]);
		if (unlikely(atomic_dec_and_test(&p->u.count)))
			call_rcu(&p->u.head, free_external_name_rcu);
	}
}

struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2)
{
	struct dentry *p;

	for (p = p2; !IS_ROOT(p); p = p->d_parent) {
		if (p->d_parent == p1)
			return p;
	}
	return nullptr;
}

bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry)
{
	bool result;
	unsigned seq;

	if (new_dentry == old_dentry)
		return true;
	rcu_read_lock();
	seq = read_seqbegin(&rename_lock);
	result = d_ancestor(old_dentry, new_dentry) != nullptr;
	if (read_seqretry(&rename_lock, seq)) {
		read_seqlock_excl(&rename_lock);
		result = d_ancestor(old_dentry, new_dentry) != nullptr;
		read_sequnlock_excl(&rename_lock);
	}
	rcu_read_unlock();
	return result;
}

/* ---- the LRU ---- */

static void d_lru_add(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	WARN_ON_ONCE(dentry->d_flags & (DENTRY_ON_LRU | DENTRY_ON_SHRINK_LIST));
	dentry->d_flags |= DENTRY_ON_LRU;
	this_cpu_inc(nr_dentry_unused);
	if (d_is_negative(dentry))
		this_cpu_inc(nr_dentry_negative);
	WARN_ON_ONCE(!list_lru_add_obj(&dentry->d_sb->s_dentry_lru, &dentry->d_lru));
}

static void d_lru_del(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	WARN_ON_ONCE((dentry->d_flags & (DENTRY_ON_LRU | DENTRY_ON_SHRINK_LIST)) != DENTRY_ON_LRU);
	dentry->d_flags &= ~DENTRY_ON_LRU;
	this_cpu_add(nr_dentry_unused, -1);
	if (d_is_negative(dentry))
		this_cpu_add(nr_dentry_negative, -1);
	WARN_ON_ONCE(!list_lru_del_obj(&dentry->d_sb->s_dentry_lru, &dentry->d_lru));
}

static void d_shrink_del(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	WARN_ON_ONCE((dentry->d_flags & (DENTRY_ON_LRU | DENTRY_ON_SHRINK_LIST)) !=
		     (DENTRY_ON_LRU | DENTRY_ON_SHRINK_LIST));
	list_del_init(&dentry->d_lru);
	dentry->d_flags &= ~(DENTRY_ON_LRU | DENTRY_ON_SHRINK_LIST);
	this_cpu_add(nr_dentry_unused, -1);
}

static void d_shrink_add(struct dentry *dentry, struct list_head *list) REQUIRES(&dentry->d_lock)
{
	WARN_ON_ONCE(dentry->d_flags & (DENTRY_ON_LRU | DENTRY_ON_SHRINK_LIST));
	list_add(&dentry->d_lru, list);
	dentry->d_flags |= DENTRY_ON_LRU | DENTRY_ON_SHRINK_LIST;
	this_cpu_inc(nr_dentry_unused);
}

static void d_lru_isolate(struct list_lru_one *lru, struct dentry *dentry) REQUIRES(&lru->lock, &dentry->d_lock)
{
	WARN_ON_ONCE((dentry->d_flags & (DENTRY_ON_LRU | DENTRY_ON_SHRINK_LIST)) != DENTRY_ON_LRU);
	dentry->d_flags &= ~DENTRY_ON_LRU;
	this_cpu_add(nr_dentry_unused, -1);
	if (d_is_negative(dentry))
		this_cpu_add(nr_dentry_negative, -1);
	list_lru_isolate(lru, &dentry->d_lru);
}

static void d_lru_shrink_move(struct list_lru_one *lru, struct dentry *dentry, struct list_head *list)
	REQUIRES(&lru->lock, &dentry->d_lock)
{
	WARN_ON_ONCE((dentry->d_flags & (DENTRY_ON_LRU | DENTRY_ON_SHRINK_LIST)) != DENTRY_ON_LRU);
	dentry->d_flags |= DENTRY_ON_SHRINK_LIST;
	if (d_is_negative(dentry))
		this_cpu_add(nr_dentry_negative, -1);
	list_lru_isolate_move(lru, &dentry->d_lru, list);
}

/* ---- killing ---- */

static void dentry_free(struct dentry *dentry)
{
	WARN_ON_ONCE(!hlist_unhashed(&dentry->d_u.d_alias));
	if (unlikely(dname_external_flag(dentry))) {
		struct external_name *p = external_name(dentry);
		if (likely(atomic_dec_and_test(&p->u.count))) {
			call_rcu(&dentry->d_u.d_rcu, __d_free_external);
			return;
		}
	}
	if (dentry->d_flags & DENTRY_NO_RCU)
		__d_free(&dentry->d_u.d_rcu);
	else
		call_rcu(&dentry->d_u.d_rcu, __d_free);
}

static inline void __d_clear_type_and_inode(struct dentry *dentry)
{
	unsigned flags = READ_ONCE(dentry->d_flags);

	flags &= ~(DENTRY_ENTRY_TYPE | DENTRY_FALLTHRU);
	WRITE_ONCE(dentry->d_flags, flags);
	dentry->d_inode = nullptr;
	if (dentry->d_flags & DENTRY_ON_LRU && !(dentry->d_flags & DENTRY_ON_SHRINK_LIST))
		this_cpu_inc(nr_dentry_negative);
}

/* Detaches the inode (dentry->d_inode); releases d_lock and i_lock, then
 * puts the inode. */
static void dentry_unlink_inode(struct dentry *dentry, struct inode *inode) RELEASE(&dentry->d_lock, &inode->i_lock)
{
	write_seqcount_begin(&dentry->d_seq);
	__d_clear_type_and_inode(dentry);
	hlist_del_init(&dentry->d_u.d_alias);
	write_seqcount_end(&dentry->d_seq);
	spin_unlock(&dentry->d_lock);
	spin_unlock(&inode->i_lock);
	if (!inode->i_nlink)
		fsnotify_inoderemove(inode);
	if (dentry->d_op && dentry->d_op->d_iput)
		dentry->d_op->d_iput(dentry, inode);
	else
		iput(inode);
}

static inline void dentry_unlist(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	struct dentry *next;

	dentry->d_flags |= DENTRY_KILLED;
	if (unlikely(list_empty(&dentry->d_child)))
		return;
	__list_del(dentry->d_child.prev, dentry->d_child.next);
	/* A tree walk resuming from this dentry must land on a real sibling
	 * or the end of the list, never on a cursor. */
	while (dentry->d_child.next != &dentry->d_parent->d_subdirs) {
		next = list_entry(dentry->d_child.next, struct dentry, d_child);
		if (likely(!(next->d_flags & DENTRY_CURSOR)))
			break;
		dentry->d_child.next = next->d_child.next;
	}
}

/* Called with the dentry's, its parent's and its inode's locks held; drops
 * them all. Returns the parent, whose reference the caller now drops. A
 * root has no parent and a negative dentry no inode: locks held on a
 * condition, which the analysis has no form for. */
static struct dentry *__dentry_kill(struct dentry *dentry) RELEASE(&dentry->d_lock)
	NO_THREAD_SAFETY_ANALYSIS /* the parent's and inode's locks: when there are such */
{
	struct dentry *parent = nullptr;
	bool can_free = true;

	if (!IS_ROOT(dentry))
		parent = dentry->d_parent;
	lockref_mark_dead(&dentry->d_lockref);
	if (dentry->d_flags & DENTRY_OP_PRUNE)
		dentry->d_op->d_prune(dentry);
	if (dentry->d_flags & DENTRY_ON_LRU) {
		if (!(dentry->d_flags & DENTRY_ON_SHRINK_LIST))
			d_lru_del(dentry);
	}
	__d_drop(dentry);
	dentry_unlist(dentry);
	if (parent)
		spin_unlock(&parent->d_lock);
	if (dentry->d_inode)
		dentry_unlink_inode(dentry, dentry->d_inode);
	else
		spin_unlock(&dentry->d_lock);
	this_cpu_add(nr_dentry, -1);
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);

	spin_lock(&dentry->d_lock);
	if (dentry->d_flags & DENTRY_ON_SHRINK_LIST) {
		dentry->d_flags |= DENTRY_MAY_FREE;
		can_free = false;
	}
	spin_unlock(&dentry->d_lock);
	if (likely(can_free))
		dentry_free(dentry);
	return parent;
}

/* With d_lock held: the parent locked too (NULL for a root); d_lock may be
 * dropped and retaken meanwhile. */
static struct dentry *__lock_parent(struct dentry *dentry) REQUIRES(&dentry->d_lock)
	NO_THREAD_SAFETY_ANALYSIS /* returns the parent locked, or NULL for a root */
{
	struct dentry *parent;

	rcu_read_lock();
	spin_unlock(&dentry->d_lock);
again:
	parent = READ_ONCE(dentry->d_parent);
	spin_lock(&parent->d_lock);
	if (unlikely(parent != dentry->d_parent)) {
		spin_unlock(&parent->d_lock);
		goto again;
	}
	rcu_read_unlock();
	if (parent != dentry)
		spin_lock_nested(&dentry->d_lock, 1);
	else
		parent = nullptr;
	return parent;
}

/* With d_lock held: the parent locked too, returned to the caller, or
 * NULL for a root. */
static inline struct dentry *lock_parent(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	struct dentry *parent = dentry->d_parent;

	if (IS_ROOT(dentry))
		return nullptr;
	if (likely(spin_trylock(&parent->d_lock))) {
		__release(&parent->d_lock); /* returned locked */
		return parent;
	}
	return __lock_parent(dentry);
}

static inline bool retain_dentry(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	WARN_ON_ONCE(d_in_lookup(dentry));
	if (unlikely(d_unhashed(dentry)))
		return false;
	if (unlikely(dentry->d_flags & DENTRY_DISCONNECTED))
		return false;
	if (unlikely(dentry->d_flags & DENTRY_OP_DELETE)) {
		if (dentry->d_op->d_delete(dentry))
			return false;
	}
	if (unlikely(dentry->d_flags & DENTRY_NO_CACHE))
		return false;
	dentry->d_lockref.count = 0;
	if (unlikely(!(dentry->d_flags & DENTRY_ON_LRU)))
		d_lru_add(dentry);
	else if (unlikely(!(dentry->d_flags & DENTRY_REFERENCED)))
		dentry->d_flags |= DENTRY_REFERENCED;
	return true;
}

/* Count 1 and d_lock held: kill it (returning its parent) or keep it
 * (returning NULL); either way d_lock is released. */
static struct dentry *dentry_kill(struct dentry *dentry) RELEASE(&dentry->d_lock)
	NO_THREAD_SAFETY_ANALYSIS /* the parent's and inode's locks: when there are such */
{
	struct inode *inode = dentry->d_inode;
	struct dentry *parent = nullptr;

	if (inode && unlikely(!spin_trylock(&inode->i_lock)))
		goto slow_positive;

	if (!IS_ROOT(dentry)) {
		parent = dentry->d_parent;
		if (unlikely(!spin_trylock(&parent->d_lock))) {
			parent = __lock_parent(dentry);
			if (likely(inode || !dentry->d_inode))
				goto got_locks;
			/* It became positive while d_lock was dropped. */
			if (parent)
				spin_unlock(&parent->d_lock);
			inode = dentry->d_inode;
			goto slow_positive;
		}
	}
	return __dentry_kill(dentry);

slow_positive:
	spin_unlock(&dentry->d_lock);
	spin_lock(&inode->i_lock);
	spin_lock(&dentry->d_lock);
	parent = lock_parent(dentry);
got_locks:
	if (unlikely(dentry->d_lockref.count != 1)) {
		dentry->d_lockref.count--;
	} else if (likely(!retain_dentry(dentry))) {
		if (unlikely(inode != dentry->d_inode)) {
			/* The inode changed while unlocked: start over with the
			 * right lock rather than kill under the wrong one. */
			if (parent)
				spin_unlock(&parent->d_lock);
			spin_unlock(&dentry->d_lock);
			if (inode)
				spin_unlock(&inode->i_lock);
			spin_lock(&dentry->d_lock);
			dentry->d_lockref.count = 1;
			return dentry_kill(dentry);
		}
		return __dentry_kill(dentry);
	}
	if (inode)
		spin_unlock(&inode->i_lock);
	if (parent)
		spin_unlock(&parent->d_lock);
	spin_unlock(&dentry->d_lock);
	return nullptr;
}

void dput(struct dentry *dentry)
{
	might_sleep();
	while (dentry) {
		spin_lock(&dentry->d_lock);
		if (dentry->d_lockref.count > 1) {
			dentry->d_lockref.count--;
			spin_unlock(&dentry->d_lock);
			return;
		}
		if (WARN_ON_ONCE(dentry->d_lockref.count <= 0)) {
			spin_unlock(&dentry->d_lock);
			return;
		}
		if (retain_dentry(dentry)) {
			spin_unlock(&dentry->d_lock);
			return;
		}
		dentry = dentry_kill(dentry);
	}
}

static void __dput_to_list(struct dentry *dentry, struct list_head *list) REQUIRES(&dentry->d_lock)
{
	if (dentry->d_flags & DENTRY_ON_SHRINK_LIST) {
		--dentry->d_lockref.count;
	} else {
		if (dentry->d_flags & DENTRY_ON_LRU)
			d_lru_del(dentry);
		if (!--dentry->d_lockref.count)
			d_shrink_add(dentry, list);
	}
}

void dput_to_list(struct dentry *dentry, struct list_head *list)
{
	spin_lock(&dentry->d_lock);
	if (dentry->d_lockref.count > 1) {
		dentry->d_lockref.count--;
	} else if (WARN_ON_ONCE(dentry->d_lockref.count <= 0)) {
	} else if (!retain_dentry(dentry)) {
		__dput_to_list(dentry, list);
	}
	spin_unlock(&dentry->d_lock);
}

struct dentry *dget_parent(struct dentry *dentry)
{
	struct dentry *ret;
	unsigned seq;

	rcu_read_lock();
	seq = raw_seqcount_begin(&dentry->d_seq);
	ret = READ_ONCE(dentry->d_parent);
	if (lockref_get_not_zero(&ret->d_lockref)) {
		rcu_read_unlock();
		if (likely(!read_seqcount_retry(&dentry->d_seq, seq)))
			return ret;
		dput(ret);
	} else {
		rcu_read_unlock();
	}
repeat:
	rcu_read_lock();
	ret = dentry->d_parent;
	spin_lock(&ret->d_lock);
	if (unlikely(ret != dentry->d_parent)) {
		spin_unlock(&ret->d_lock);
		rcu_read_unlock();
		goto repeat;
	}
	rcu_read_unlock();
	BUG_ON(!ret->d_lockref.count);
	ret->d_lockref.count++;
	spin_unlock(&ret->d_lock);
	return ret;
}

/* d_lock held and count 0: lock the inode and parent as well. On failure
 * d_lock is still held and nothing else is. */
static bool shrink_lock_dentry(struct dentry *dentry) REQUIRES(&dentry->d_lock)
	NO_THREAD_SAFETY_ANALYSIS /* the parent's and inode's locks: when there are such */
{
	struct inode *inode;
	struct dentry *parent;

	if (dentry->d_lockref.count)
		return false;
	inode = dentry->d_inode;
	if (inode && unlikely(!spin_trylock(&inode->i_lock))) {
		spin_unlock(&dentry->d_lock);
		spin_lock(&inode->i_lock);
		spin_lock(&dentry->d_lock);
		if (unlikely(dentry->d_lockref.count))
			goto out;
		if (unlikely(inode != dentry->d_inode))
			goto out;
	}
	parent = dentry->d_parent;
	if (IS_ROOT(dentry) || likely(spin_trylock(&parent->d_lock)))
		return true;

	spin_unlock(&dentry->d_lock);
	spin_lock(&parent->d_lock);
	if (unlikely(parent != dentry->d_parent)) {
		spin_unlock(&parent->d_lock);
		spin_lock(&dentry->d_lock);
		goto out;
	}
	spin_lock_nested(&dentry->d_lock, 1);
	if (likely(!dentry->d_lockref.count))
		return true;
	spin_unlock(&parent->d_lock);
out:
	if (inode)
		spin_unlock(&inode->i_lock);
	return false;
}

void shrink_dentry_list(struct list_head *list)
{
	while (!list_empty(list)) {
		struct dentry *dentry = list_entry(list->prev, struct dentry, d_lru);
		struct dentry *parent;

		spin_lock(&dentry->d_lock);
		rcu_read_lock();
		if (!shrink_lock_dentry(dentry)) {
			bool can_free;

			rcu_read_unlock();
			d_shrink_del(dentry);
			can_free = dentry->d_lockref.count < 0 && (dentry->d_flags & DENTRY_MAY_FREE);
			spin_unlock(&dentry->d_lock);
			if (can_free)
				dentry_free(dentry);
			continue;
		}
		rcu_read_unlock();
		d_shrink_del(dentry);
		parent = dentry->d_parent;
		if (parent != dentry) {
			lockdep_assert_held(&parent->d_lock); /* shrink_lock_dentry took it */
			__dput_to_list(parent, list);
		}
		__dentry_kill(dentry);
	}
}

static enum lru_status dentry_lru_isolate(struct list_head *item, struct list_lru_one *lru, spinlock_t *,
					  void *arg)
{
	auto *freeable = static_cast<struct list_head *>(arg);
	struct dentry *dentry = container_of(item, struct dentry, d_lru);

	lockdep_assert_held(&lru->lock); /* the walk calls with it held */

	if (!spin_trylock(&dentry->d_lock))
		return LRU_SKIP;
	if (dentry->d_lockref.count) {
		d_lru_isolate(lru, dentry);
		spin_unlock(&dentry->d_lock);
		return LRU_REMOVED;
	}
	if (dentry->d_flags & DENTRY_REFERENCED) {
		dentry->d_flags &= ~DENTRY_REFERENCED;
		spin_unlock(&dentry->d_lock);
		return LRU_ROTATE;
	}
	d_lru_shrink_move(lru, dentry, freeable);
	spin_unlock(&dentry->d_lock);
	return LRU_REMOVED;
}

static enum lru_status dentry_lru_isolate_shrink(struct list_head *item, struct list_lru_one *lru, spinlock_t *,
						 void *arg)
{
	auto *freeable = static_cast<struct list_head *>(arg);
	struct dentry *dentry = container_of(item, struct dentry, d_lru);

	lockdep_assert_held(&lru->lock); /* the walk calls with it held */

	if (!spin_trylock(&dentry->d_lock))
		return LRU_SKIP;
	d_lru_shrink_move(lru, dentry, freeable);
	spin_unlock(&dentry->d_lock);
	return LRU_REMOVED;
}

long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(dispose);
	long freed;

	freed = static_cast<long>(list_lru_walk_one(&sb->s_dentry_lru, sc->nid, sc->memcg,
						    dentry_lru_isolate, &dispose, &sc->nr_to_scan));
	shrink_dentry_list(&dispose);
	return freed;
}

void shrink_dcache_sb(struct super_block *sb)
{
	do {
		LIST_HEAD(dispose);

		list_lru_walk(&sb->s_dentry_lru, dentry_lru_isolate_shrink, &dispose, 1024);
		shrink_dentry_list(&dispose);
	} while (list_lru_count(&sb->s_dentry_lru) > 0);
}

/* ---- tree walks ---- */

enum d_walk_ret {
	D_WALK_CONTINUE,
	D_WALK_QUIT,
	D_WALK_NORETRY,
	D_WALK_SKIP,
};

/*
 * Visits parent and every dentry below it, each under its d_lock, parent
 * before child. A rename seen on the way restarts the walk once with
 * rename_lock held, unless a callback forbade retrying. The locks are
 * handed over from dentry to dentry down and up the tree, and rename_lock
 * is held on the second pass only: the analysis follows neither.
 */
static void d_walk(struct dentry *parent, void *data, enum d_walk_ret (*enter)(void *, struct dentry *))
	NO_THREAD_SAFETY_ANALYSIS /* hand over hand through the tree */
{
	struct dentry *this_parent, *dentry;
	struct list_head *next;
	unsigned seq = 0;
	enum d_walk_ret ret;
	bool retry = true;

again:
	if (seq & 1)
		read_seqlock_excl(&rename_lock);
	else
		seq = read_seqbegin(&rename_lock);
	this_parent = parent;
	spin_lock(&this_parent->d_lock);

	ret = enter(data, this_parent);
	switch (ret) {
	case D_WALK_CONTINUE:
		break;
	case D_WALK_QUIT:
	case D_WALK_SKIP:
		goto out_unlock;
	case D_WALK_NORETRY:
		retry = false;
		break;
	}
repeat:
	next = this_parent->d_subdirs.next;
resume:
	while (next != &this_parent->d_subdirs) {
		struct list_head *tmp = next;
		dentry = list_entry(tmp, struct dentry, d_child);
		next = tmp->next;

		if (unlikely(dentry->d_flags & DENTRY_CURSOR))
			continue;

		spin_lock_nested(&dentry->d_lock, 1);
		ret = enter(data, dentry);
		switch (ret) {
		case D_WALK_CONTINUE:
			break;
		case D_WALK_QUIT:
			spin_unlock(&dentry->d_lock);
			goto out_unlock;
		case D_WALK_NORETRY:
			retry = false;
			break;
		case D_WALK_SKIP:
			spin_unlock(&dentry->d_lock);
			continue;
		}

		if (!list_empty(&dentry->d_subdirs)) {
			spin_unlock(&this_parent->d_lock);
			this_parent = dentry;
			goto repeat;
		}
		spin_unlock(&dentry->d_lock);
	}
	/* All done at this level: ascend and resume with the next sibling. */
	rcu_read_lock();
ascend:
	if (this_parent != parent) {
		struct dentry *child = this_parent;
		this_parent = child->d_parent;

		spin_unlock(&child->d_lock);
		spin_lock(&this_parent->d_lock);

		/* A rename may have moved child elsewhere. */
		if (!(seq & 1) && read_seqretry(&rename_lock, seq))
			goto rename_retry;
		/* Siblings killed meanwhile stay linked forward. */
		do {
			next = child->d_child.next;
			if (next == &this_parent->d_subdirs)
				goto ascend;
			child = list_entry(next, struct dentry, d_child);
		} while (unlikely(child->d_flags & DENTRY_KILLED));
		rcu_read_unlock();
		goto resume;
	}
	if (!(seq & 1) && read_seqretry(&rename_lock, seq))
		goto rename_retry;
	rcu_read_unlock();

out_unlock:
	spin_unlock(&this_parent->d_lock);
	if (seq & 1)
		read_sequnlock_excl(&rename_lock);
	return;

rename_retry:
	spin_unlock(&this_parent->d_lock);
	rcu_read_unlock();
	BUG_ON(seq & 1);
	if (!retry)
		return;
	seq = 1;
	goto again;
}

struct check_mount {
	struct vfsmount *mnt;
	unsigned int mounted;
};

static enum d_walk_ret path_check_mount(void *data, struct dentry *dentry)
{
	auto *info = static_cast<struct check_mount *>(data);
	struct path path = {.mnt = info->mnt, .dentry = dentry};

	struct mount *mnt;

	if (likely(!d_mountpoint(dentry)))
		return D_WALK_CONTINUE;
	mnt = __lookup_mnt(path.mnt, path.dentry);
	if (mnt && !(mnt->mnt.mnt_flags & MNT_SYNC_UNMOUNTED)) {
		info->mounted = 1;
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

int path_has_submounts(const struct path *parent)
{
	struct check_mount data = {.mnt = parent->mnt, .mounted = 0};

	read_seqlock_excl(&mount_lock);
	d_walk(parent->dentry, &data, path_check_mount);
	read_sequnlock_excl(&mount_lock);
	return static_cast<int>(data.mounted);
}

int d_set_mounted(struct dentry *dentry)
{
	struct dentry *p;
	int ret = -ENOENT;

	write_seqlock(&rename_lock);
	for (p = dentry->d_parent; !IS_ROOT(p); p = p->d_parent) {
		/* An unhashed ancestor is being invalidated: do not mount below. */
		spin_lock(&p->d_lock);
		if (unlikely(d_unhashed(p))) {
			spin_unlock(&p->d_lock);
			goto out;
		}
		spin_unlock(&p->d_lock);
	}
	spin_lock(&dentry->d_lock);
	if (!(d_unlinked(dentry) || (dentry->d_flags & DENTRY_CANT_MOUNT))) {
		ret = -EBUSY;
		if (!d_mountpoint(dentry)) {
			dentry->d_flags |= DENTRY_MOUNTED;
			ret = 0;
		}
	}
	spin_unlock(&dentry->d_lock);
out:
	write_sequnlock(&rename_lock);
	return ret;
}

struct select_data {
	struct dentry *start;
	union {
		long found;
		struct dentry *victim;
	};
	struct list_head dispose;
};

static enum d_walk_ret select_collect(void *_data, struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	auto *data = static_cast<struct select_data *>(_data);
	enum d_walk_ret ret = D_WALK_CONTINUE;

	if (data->start == dentry)
		goto out;
	if (dentry->d_flags & DENTRY_ON_SHRINK_LIST) {
		data->found++;
	} else {
		if (dentry->d_flags & DENTRY_ON_LRU)
			d_lru_del(dentry);
		if (!dentry->d_lockref.count) {
			d_shrink_add(dentry, &data->dispose);
			data->found++;
		}
	}
	/* Let the caller kill what it has before the list grows long. */
	if (!list_empty(&data->dispose))
		ret = need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
out:
	return ret;
}

static enum d_walk_ret select_collect2(void *_data, struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	auto *data = static_cast<struct select_data *>(_data);
	enum d_walk_ret ret = D_WALK_CONTINUE;

	if (data->start == dentry)
		goto out;
	if (dentry->d_flags & DENTRY_ON_SHRINK_LIST) {
		if (!dentry->d_lockref.count) {
			rcu_read_lock();
			data->victim = dentry;
			return D_WALK_QUIT;
		}
	} else {
		if (dentry->d_flags & DENTRY_ON_LRU)
			d_lru_del(dentry);
		if (!dentry->d_lockref.count)
			d_shrink_add(dentry, &data->dispose);
	}
	if (!list_empty(&data->dispose))
		ret = need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
out:
	return ret;
}

void shrink_dcache_parent(struct dentry *parent)
{
	for (;;) {
		struct select_data data = {.start = parent, .found = 0, .dispose = {}};

		INIT_LIST_HEAD(&data.dispose);
		d_walk(parent, &data, select_collect);

		if (!list_empty(&data.dispose)) {
			shrink_dentry_list(&data.dispose);
			continue;
		}
		cond_resched();
		if (!data.found)
			break;
		/* What is left sits on other tasks' shrink lists: kill such
		 * dentries here and leave their freeing to the list's owner. */
		data.victim = nullptr;
		d_walk(parent, &data, select_collect2);
		if (data.victim) {
			struct dentry *v = data.victim;

			spin_lock(&v->d_lock);
			if (!shrink_lock_dentry(v)) {
				spin_unlock(&v->d_lock);
				rcu_read_unlock();
			} else {
				struct dentry *p = v->d_parent;

				rcu_read_unlock();
				if (p != v) {
					lockdep_assert_held(&p->d_lock); /* shrink_lock_dentry took it */
					__dput_to_list(p, &data.dispose);
				}
				__dentry_kill(v);
			}
		}
		if (!list_empty(&data.dispose))
			shrink_dentry_list(&data.dispose);
	}
}

static enum d_walk_ret find_submount(void *_data, struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	auto **victim = static_cast<struct dentry **>(_data);

	if (d_mountpoint(dentry)) {
		__dget_dlock(dentry);
		*victim = dentry;
		return D_WALK_QUIT;
	}
	return D_WALK_CONTINUE;
}

void d_invalidate(struct dentry *dentry)
{
	bool had_submounts = false;

	spin_lock(&dentry->d_lock);
	if (d_unhashed(dentry)) {
		spin_unlock(&dentry->d_lock);
		return;
	}
	__d_drop(dentry);
	spin_unlock(&dentry->d_lock);

	/* A negative dentry has nothing below it. */
	if (!dentry->d_inode)
		return;

	shrink_dcache_parent(dentry);
	for (;;) {
		struct dentry *victim = nullptr;

		d_walk(dentry, &victim, find_submount);
		if (!victim) {
			if (had_submounts)
				shrink_dcache_parent(dentry);
			return;
		}
		had_submounts = true;
		if (d_mountpoint(victim))
			__detach_mounts(victim);
		dput(victim);
	}
}

static enum d_walk_ret umount_check(void *_data, struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	auto *root = static_cast<struct dentry *>(_data);

	/* Directories are reported through their children. */
	if (!list_empty(&dentry->d_subdirs))
		return D_WALK_CONTINUE;
	/* The root is held by its super block alone. */
	if (dentry == root && dentry->d_lockref.count == 1)
		return D_WALK_CONTINUE;
	WARN(1, "BUG: Dentry %p{i=%lx,n=%pd}  still in use (%d) [unmount of %s %s]\n", dentry,
	     dentry->d_inode ? dentry->d_inode->i_ino : 0UL, dentry, dentry->d_lockref.count,
	     dentry->d_sb->s_type->name, dentry->d_sb->s_id);
	return D_WALK_CONTINUE;
}

static void do_one_tree(struct dentry *dentry)
{
	shrink_dcache_parent(dentry);
	d_walk(dentry, dentry, umount_check);
	d_drop(dentry);
	dput(dentry);
}

void shrink_dcache_for_umount(struct super_block *sb)
{
	struct dentry *dentry;

	if (down_read_trylock(&sb->s_umount)) {
		WARN(1, "s_umount should've been locked");
		up_read(&sb->s_umount);
	}

	dentry = sb->s_root;
	sb->s_root = nullptr;
	do_one_tree(dentry);

	while (!hlist_bl_empty(&sb->s_roots)) {
		dentry = dget(hlist_bl_entry(hlist_bl_first(&sb->s_roots), struct dentry, d_hash));
		do_one_tree(dentry);
	}
}

static enum d_walk_ret d_genocide_kill(void *data, struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	auto *root = static_cast<struct dentry *>(data);

	if (dentry != root) {
		if (d_unhashed(dentry) || !dentry->d_inode)
			return D_WALK_SKIP;
		if (!(dentry->d_flags & DENTRY_UNPINNED)) {
			dentry->d_flags |= DENTRY_UNPINNED;
			dentry->d_lockref.count--;
		}
	}
	return D_WALK_CONTINUE;
}

void d_genocide(struct dentry *parent)
{
	d_walk(parent, parent, d_genocide_kill);
}

/* ---- aliases ---- */

struct dentry *d_find_any_alias(struct inode *inode)
{
	struct dentry *de = nullptr;

	spin_lock(&inode->i_lock);
	if (!hlist_empty(&inode->i_dentry)) {
		de = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
		lockref_get(&de->d_lockref);
	}
	spin_unlock(&inode->i_lock);
	return de;
}

static struct dentry *__d_find_alias(struct inode *inode) REQUIRES(&inode->i_lock)
{
	struct dentry *alias;

	if (S_ISDIR(inode->i_mode)) {
		if (hlist_empty(&inode->i_dentry))
			return nullptr;
		alias = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
		lockref_get(&alias->d_lockref);
		return alias;
	}
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&alias->d_lock);
		if (!d_unhashed(alias)) {
			dget_dlock(alias);
			spin_unlock(&alias->d_lock);
			return alias;
		}
		spin_unlock(&alias->d_lock);
	}
	return nullptr;
}

struct dentry *d_find_alias(struct inode *inode)
{
	struct dentry *de = nullptr;

	if (!hlist_empty(&inode->i_dentry)) {
		spin_lock(&inode->i_lock);
		de = __d_find_alias(inode);
		spin_unlock(&inode->i_lock);
	}
	return de;
}

struct dentry *d_find_alias_rcu(struct inode *inode)
{
	struct hlist_head *l = &inode->i_dentry;
	struct dentry *de = nullptr;

	spin_lock(&inode->i_lock);
	if (likely(!(inode->i_state & I_FREEING) && !hlist_empty(l))) {
		if (S_ISDIR(inode->i_mode)) {
			de = hlist_entry(l->first, struct dentry, d_u.d_alias);
		} else {
			hlist_for_each_entry(de, l, d_u.d_alias) if (!d_unhashed(de)) break;
		}
	}
	spin_unlock(&inode->i_lock);
	return de;
}

void d_prune_aliases(struct inode *inode)
{
	struct dentry *dentry;

restart:
	spin_lock(&inode->i_lock);
	hlist_for_each_entry(dentry, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&dentry->d_lock);
		if (!dentry->d_lockref.count) {
			struct dentry *parent = lock_parent(dentry);
			if (likely(!dentry->d_lockref.count)) {
				parent = __dentry_kill(dentry);
				/* It dropped the inode's lock with the dentry's. */
				__release(&inode->i_lock);
				dput(parent);
				goto restart;
			}
			if (parent) {
				lockdep_assert_held(&parent->d_lock); /* lock_parent's */
				spin_unlock(&parent->d_lock);
			}
		}
		spin_unlock(&dentry->d_lock);
	}
	spin_unlock(&inode->i_lock);
}

void d_mark_dontcache(struct inode *inode)
{
	struct dentry *de;

	spin_lock(&inode->i_lock);
	hlist_for_each_entry(de, &inode->i_dentry, d_u.d_alias) {
		spin_lock(&de->d_lock);
		de->d_flags |= DENTRY_NO_CACHE;
		spin_unlock(&de->d_lock);
	}
	inode->i_state |= I_NO_CACHE;
	spin_unlock(&inode->i_lock);
}

/* ---- attaching inodes ---- */

static unsigned d_flags_for_inode(struct inode *inode)
{
	unsigned add_flags = DENTRY_REGULAR_TYPE;

	if (!inode)
		return DENTRY_MISS_TYPE;
	if (S_ISDIR(inode->i_mode)) {
		add_flags = DENTRY_DIRECTORY_TYPE;
		if (unlikely(!(inode->i_opflags & OPFLAG_LOOKUP))) {
			if (unlikely(!inode->i_op->lookup))
				add_flags = DENTRY_AUTODIR_TYPE;
			else
				inode->i_opflags |= OPFLAG_LOOKUP;
		}
		goto type_determined;
	}
	if (unlikely(!(inode->i_opflags & OPFLAG_NO_LINK))) {
		if (unlikely(inode->i_op->get_link)) {
			add_flags = DENTRY_SYMLINK_TYPE;
			goto type_determined;
		}
		inode->i_opflags |= OPFLAG_NO_LINK;
	}
	if (unlikely(!S_ISREG(inode->i_mode)))
		add_flags = DENTRY_SPECIAL_TYPE;
type_determined:
	if (unlikely(inode->i_flags & IFLAG_AUTOMOUNT))
		add_flags |= DENTRY_NEED_AUTOMOUNT;
	return add_flags;
}

static inline void __d_set_inode_and_type(struct dentry *dentry, struct inode *inode, unsigned type_flags)
{
	unsigned flags;

	dentry->d_inode = inode;
	flags = READ_ONCE(dentry->d_flags);
	flags &= ~(DENTRY_ENTRY_TYPE | DENTRY_FALLTHRU);
	flags |= type_flags;
	smp_store_release(&dentry->d_flags, flags);
}

/* Events on children wanted by the parent's marks (all but the directory
 * bits of the event set). */
#define FS_EVENT_ON_CHILD      0x08000000u
#define FS_EVENTS_POSS_ON_CHILD 0x0007103fu

static void fsnotify_update_flags(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	struct inode *pinode = dentry->d_parent->d_inode;
	bool watched = pinode && (pinode->i_fsnotify_mask & FS_EVENT_ON_CHILD) &&
		       (pinode->i_fsnotify_mask & FS_EVENTS_POSS_ON_CHILD);

	if (watched)
		dentry->d_flags |= DENTRY_PARENT_WATCHED;
	else
		dentry->d_flags &= ~DENTRY_PARENT_WATCHED;
}

static void __d_instantiate(struct dentry *dentry, struct inode *inode) REQUIRES(&inode->i_lock)
{
	unsigned add_flags = d_flags_for_inode(inode);

	WARN_ON(d_in_lookup(dentry));
	spin_lock(&dentry->d_lock);
	if (dentry->d_flags & DENTRY_ON_LRU && !(dentry->d_flags & DENTRY_ON_SHRINK_LIST))
		this_cpu_add(nr_dentry_negative, -1);
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	write_seqcount_begin(&dentry->d_seq);
	__d_set_inode_and_type(dentry, inode, add_flags);
	write_seqcount_end(&dentry->d_seq);
	fsnotify_update_flags(dentry);
	spin_unlock(&dentry->d_lock);
}

void d_instantiate(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	if (inode) {
		security_d_instantiate(entry, inode);
		spin_lock(&inode->i_lock);
		__d_instantiate(entry, inode);
		spin_unlock(&inode->i_lock);
	}
}

void d_instantiate_new(struct dentry *entry, struct inode *inode)
{
	BUG_ON(!hlist_unhashed(&entry->d_u.d_alias));
	BUG_ON(!inode);
	security_d_instantiate(entry, inode);
	spin_lock(&inode->i_lock);
	__d_instantiate(entry, inode);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_BEING_CREATED);
	smp_mb();
	wake_up_bit(&inode->i_state, __I_NEW);
	spin_unlock(&inode->i_lock);
}

/* Called with the inode's lock held when there is an inode, handed over by
 * the caller; drops it. */
static void __d_add(struct dentry *dentry, struct inode *inode)
{
	struct wait_queue_head *d_wait = nullptr;
	struct inode *dir = nullptr;
	unsigned n = 0;

	spin_lock(&dentry->d_lock);
	if (unlikely(d_in_lookup(dentry))) {
		dir = dentry->d_parent->d_inode;
		n = start_dir_add(dir);
		d_wait = __d_lookup_unhash(dentry);
	}
	if (inode) {
		unsigned add_flags = d_flags_for_inode(inode);
		hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
		write_seqcount_begin(&dentry->d_seq);
		__d_set_inode_and_type(dentry, inode, add_flags);
		write_seqcount_end(&dentry->d_seq);
		fsnotify_update_flags(dentry);
	}
	__d_rehash(dentry);
	if (dir)
		end_dir_add(dir, n, d_wait);
	spin_unlock(&dentry->d_lock);
	if (inode) {
		lockdep_assert_held(&inode->i_lock); /* the caller's */
		spin_unlock(&inode->i_lock);
	}
}

void d_add(struct dentry *entry, struct inode *inode)
{
	if (inode) {
		security_d_instantiate(entry, inode);
		spin_lock(&inode->i_lock);
		__release(&inode->i_lock); /* for __d_add */
	}
	__d_add(entry, inode);
}

struct dentry *d_make_root(struct inode *root_inode)
{
	struct dentry *res = nullptr;

	if (root_inode) {
		res = d_alloc_anon(root_inode->i_sb);
		if (res)
			d_instantiate(res, root_inode);
		else
			iput(root_inode);
	}
	return res;
}

static struct dentry *__d_instantiate_anon(struct dentry *dentry, struct inode *inode, bool disconnected)
{
	security_d_instantiate(dentry, inode);
	spin_lock(&inode->i_lock);
	if (!hlist_empty(&inode->i_dentry)) {
		/* Someone attached an alias first: keep that one alone. */
		struct dentry *res = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);
		dget(res);
		spin_unlock(&inode->i_lock);
		dput(dentry);
		iput(inode);
		return res;
	}
	unsigned add_flags = d_flags_for_inode(inode);
	if (disconnected)
		add_flags |= DENTRY_DISCONNECTED;
	spin_lock(&dentry->d_lock);
	__d_set_inode_and_type(dentry, inode, add_flags);
	hlist_add_head(&dentry->d_u.d_alias, &inode->i_dentry);
	if (!disconnected) {
		hlist_bl_lock(&dentry->d_sb->s_roots);
		hlist_bl_add_head(&dentry->d_hash, &dentry->d_sb->s_roots);
		hlist_bl_unlock(&dentry->d_sb->s_roots);
	}
	spin_unlock(&dentry->d_lock);
	spin_unlock(&inode->i_lock);
	return dentry;
}

struct dentry *d_instantiate_anon(struct dentry *root, struct inode *inode)
{
	return __d_instantiate_anon(root, inode, true);
}

static struct dentry *__d_obtain_alias(struct inode *inode, bool disconnected)
{
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	if (IS_ERR(inode))
		return static_cast<struct dentry *>(static_cast<void *>(inode));

	struct dentry *res = d_find_any_alias(inode);
	if (res) {
		iput(inode);
		return res;
	}
	struct dentry *tmp = d_alloc_anon(inode->i_sb);
	if (!tmp) {
		iput(inode);
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	}
	return __d_instantiate_anon(tmp, inode, disconnected);
}

struct dentry *d_obtain_alias(struct inode *inode) { return __d_obtain_alias(inode, true); }
struct dentry *d_obtain_root(struct inode *inode) { return __d_obtain_alias(inode, false); }

void d_delete(struct dentry *dentry)
{
	struct inode *inode = dentry->d_inode;

	spin_lock(&inode->i_lock);
	spin_lock(&dentry->d_lock);
	if (dentry->d_lockref.count == 1) {
		dentry->d_flags &= ~DENTRY_CANT_MOUNT;
		dentry_unlink_inode(dentry, inode);
	} else {
		__d_drop(dentry);
		spin_unlock(&dentry->d_lock);
		spin_unlock(&inode->i_lock);
	}
}

/* ---- moves ---- */

/* The dentry takes the target's name; an external name is shared. */
static void copy_name(struct dentry *dentry, struct dentry *target)
{
	struct external_name *old_name = nullptr;

	if (unlikely(dname_external_flag(dentry)))
		old_name = external_name(dentry);
	if (unlikely(dname_external_flag(target))) {
		atomic_inc(&external_name(target)->u.count);
		dentry->d_name = target->d_name;
	} else {
		memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
		dentry->d_name.name = dentry->d_iname;
		dentry->d_name.hash_len = target->d_name.hash_len;
	}
	if (old_name && likely(atomic_dec_and_test(&old_name->u.count)))
		call_rcu(&old_name->u.head, free_external_name_rcu);
}

static void swap_names(struct dentry *dentry, struct dentry *target)
{
	if (unlikely(dname_external_flag(target))) {
		if (unlikely(dname_external_flag(dentry))) {
			const unsigned char *t = target->d_name.name;
			target->d_name.name = dentry->d_name.name;
			dentry->d_name.name = t;
		} else {
			/* The inline name moves into the target's inline storage and
			 * the external record changes owner. */
			memcpy(target->d_iname, dentry->d_name.name, dentry->d_name.len + 1);
			dentry->d_name.name = target->d_name.name;
			target->d_name.name = target->d_iname;
		}
	} else if (unlikely(dname_external_flag(dentry))) {
		memcpy(dentry->d_iname, target->d_name.name, target->d_name.len + 1);
		target->d_name.name = dentry->d_name.name;
		dentry->d_name.name = dentry->d_iname;
	} else {
		unsigned char tmp[DNAME_INLINE_LEN];

		memcpy(tmp, dentry->d_iname, DNAME_INLINE_LEN);
		memcpy(dentry->d_iname, target->d_iname, DNAME_INLINE_LEN);
		memcpy(target->d_iname, tmp, DNAME_INLINE_LEN);
	}
	u64 hl = dentry->d_name.hash_len;
	dentry->d_name.hash_len = target->d_name.hash_len;
	target->d_name.hash_len = hl;
}

/*
 * Moves dentry to target's parent and name (exchange: swaps the two). The
 * caller holds rename_lock as a writer, so the ancestry that decides the
 * lock order cannot change underneath. One or two parents are locked in
 * that order, a set the analysis cannot name; the caller's rename_lock is
 * checked.
 */
static void __d_move(struct dentry *dentry, struct dentry *target, bool exchange) REQUIRES(&rename_lock.lock)
	NO_THREAD_SAFETY_ANALYSIS /* one or two parents, in ancestry order */
{
	struct dentry *old_parent, *p;
	struct wait_queue_head *d_wait = nullptr;
	struct inode *dir = nullptr;
	unsigned n = 0;

	WARN_ON(!dentry->d_inode);
	if (WARN_ON(dentry == target))
		return;
	BUG_ON(d_ancestor(target, dentry));

	old_parent = dentry->d_parent;
	p = d_ancestor(old_parent, target);
	if (IS_ROOT(dentry)) {
		BUG_ON(p);
		spin_lock(&target->d_parent->d_lock);
	} else if (!p) {
		/* target is not below the old parent: its parent first */
		spin_lock(&target->d_parent->d_lock);
		spin_lock_nested(&old_parent->d_lock, 1);
	} else {
		BUG_ON(p == dentry);
		spin_lock(&old_parent->d_lock);
		if (p != target)
			spin_lock_nested(&target->d_parent->d_lock, 1);
	}
	spin_lock_nested(&dentry->d_lock, 2);
	spin_lock_nested(&target->d_lock, 3);

	if (unlikely(d_in_lookup(target))) {
		dir = target->d_parent->d_inode;
		n = start_dir_add(dir);
		d_wait = __d_lookup_unhash(target);
	}

	write_seqcount_begin(&dentry->d_seq);
	write_seqcount_begin(&target->d_seq);

	if (!d_unhashed(dentry))
		___d_drop(dentry);
	if (!d_unhashed(target))
		___d_drop(target);

	dentry->d_parent = target->d_parent;
	if (!exchange) {
		copy_name(dentry, target);
		target->d_hash.pprev = nullptr;
		dentry->d_parent->d_lockref.count++;
		if (dentry != old_parent)
			WARN_ON(!--old_parent->d_lockref.count);
	} else {
		target->d_parent = old_parent;
		swap_names(dentry, target);
		list_move(&target->d_child, &target->d_parent->d_subdirs);
		__d_rehash(target);
		fsnotify_update_flags(target);
	}
	list_move(&dentry->d_child, &dentry->d_parent->d_subdirs);
	__d_rehash(dentry);
	fsnotify_update_flags(dentry);
	dentry->d_flags &= ~DENTRY_NO_KEY_NAME;

	write_seqcount_end(&target->d_seq);
	write_seqcount_end(&dentry->d_seq);

	if (dir)
		end_dir_add(dir, n, d_wait);

	if (dentry->d_parent != old_parent)
		spin_unlock(&dentry->d_parent->d_lock);
	if (dentry != old_parent)
		spin_unlock(&old_parent->d_lock);
	spin_unlock(&target->d_lock);
	spin_unlock(&dentry->d_lock);
}

void d_move(struct dentry *dentry, struct dentry *target)
{
	write_seqlock(&rename_lock);
	__d_move(dentry, target, false);
	write_sequnlock(&rename_lock);
}

void d_exchange(struct dentry *dentry1, struct dentry *dentry2)
{
	write_seqlock(&rename_lock);
	WARN_ON(!dentry1->d_inode);
	WARN_ON(!dentry2->d_inode);
	WARN_ON(IS_ROOT(dentry1));
	WARN_ON(IS_ROOT(dentry2));
	__d_move(dentry1, dentry2, true);
	write_sequnlock(&rename_lock);
}

/*
 * Moves a directory's alias from another parent into dentry's place. Only
 * tried: the caller holds rename_lock, under which waiting for the rename
 * mutex or a directory lock could deadlock against a rename in progress.
 */
static int __d_unalias(struct dentry *dentry, struct dentry *alias) REQUIRES(&rename_lock.lock)
{
	struct inode *dir;

	if (alias->d_parent == dentry->d_parent) {
		__d_move(alias, dentry, false);
		return 0;
	}
	if (!mutex_trylock(&dentry->d_sb->s_vfs_rename_mutex))
		return -ESTALE;
	dir = alias->d_parent->d_inode;
	if (!inode_trylock_shared(dir)) {
		mutex_unlock(&dentry->d_sb->s_vfs_rename_mutex);
		return -ESTALE;
	}
	__d_move(alias, dentry, false);
	inode_unlock_shared(dir);
	mutex_unlock(&dentry->d_sb->s_vfs_rename_mutex);
	return 0;
}

struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry)
{
	if (IS_ERR(inode))
		return static_cast<struct dentry *>(static_cast<void *>(inode));

	BUG_ON(!d_unhashed(dentry));

	if (!inode) {
		__d_add(dentry, nullptr);
		return nullptr;
	}

	security_d_instantiate(dentry, inode);
	spin_lock(&inode->i_lock);
	if (S_ISDIR(inode->i_mode) && !hlist_empty(&inode->i_dentry)) {
		/* A directory has one alias: move it here instead of adding a
		 * second one. */
		struct dentry *new_ = hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias);

		lockref_get(&new_->d_lockref);
		spin_unlock(&inode->i_lock);
		write_seqlock(&rename_lock);
		if (unlikely(d_ancestor(new_, dentry))) {
			write_sequnlock(&rename_lock);
			dput(new_);
			new_ = static_cast<struct dentry *>(ERR_PTR(-ELOOP));
			pr_warn_ratelimited("VFS: Lookup of '%s' in %s %s would have caused loop\n",
					    dentry->d_name.name, inode->i_sb->s_type->name, inode->i_sb->s_id);
		} else if (!IS_ROOT(new_)) {
			struct dentry *old_parent = dget(new_->d_parent);
			int err = __d_unalias(dentry, new_);

			write_sequnlock(&rename_lock);
			if (err) {
				dput(new_);
				new_ = static_cast<struct dentry *>(ERR_PTR(err));
			}
			dput(old_parent);
		} else {
			__d_move(new_, dentry, false);
			write_sequnlock(&rename_lock);
		}
		iput(inode);
		return new_;
	}
	__release(&inode->i_lock); /* for __d_add */
	__d_add(dentry, inode);
	return nullptr;
}

struct dentry *d_add_ci(struct dentry *dentry, struct inode *inode, struct qstr *name)
{
	struct dentry *found, *res;

	found = d_hash_and_lookup(dentry->d_parent, name);
	if (found) {
		iput(inode);
		return found;
	}
	if (d_in_lookup(dentry)) {
		found = d_alloc_parallel(dentry->d_parent, name, dentry->d_wait);
		if (IS_ERR(found) || !d_in_lookup(found)) {
			iput(inode);
			return found;
		}
	} else {
		found = d_alloc(dentry->d_parent, name);
		if (!found) {
			iput(inode);
			return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
		}
	}
	res = d_splice_alias(inode, found);
	if (res) {
		d_lookup_done(found);
		dput(found);
		return res;
	}
	return found;
}

struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode)
{
	struct dentry *alias;

	spin_lock(&inode->i_lock);
	hlist_for_each_entry(alias, &inode->i_dentry, d_u.d_alias) {
		if (alias->d_name.hash != entry->d_name.hash || alias->d_parent != entry->d_parent ||
		    !d_same_name(alias, entry->d_parent, &entry->d_name))
			continue;
		spin_lock(&alias->d_lock);
		if (!d_unhashed(alias)) {
			spin_unlock(&alias->d_lock);
			alias = nullptr;
		} else {
			dget_dlock(alias);
			__d_rehash(alias);
			spin_unlock(&alias->d_lock);
		}
		spin_unlock(&inode->i_lock);
		return alias;
	}
	spin_unlock(&inode->i_lock);
	return nullptr;
}

void d_tmpfile(struct file *file, struct inode *inode)
{
	struct dentry *dentry = file->f_path.dentry;

	inode_dec_link_count(inode);
	BUG_ON(dentry->d_name.name != dentry->d_iname || !hlist_unhashed(&dentry->d_u.d_alias) ||
	       !d_unlinked(dentry));
	spin_lock(&dentry->d_parent->d_lock);
	spin_lock_nested(&dentry->d_lock, 1);
	dentry->d_name.len = static_cast<u32>(snprintf(reinterpret_cast<char *>(dentry->d_iname), DNAME_INLINE_LEN,
						       "#%llu", static_cast<unsigned long long>(inode->i_ino)));
	spin_unlock(&dentry->d_lock);
	spin_unlock(&dentry->d_parent->d_lock);
	d_instantiate(dentry, inode);
}
