/*
 * The inode cache: allocation and initialisation, the global hash through
 * which file systems find an inode by (super block, number) or their own
 * key, the per-super-block inode lists and LRU, reference counting, final
 * release and eviction, and link counts.
 *
 * Lock order: inode_hash_lock, s_inode_list_lock, i_lock, the LRU lock.
 */
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/pagemap.h>
#include <vorix/fsnotify.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/memblock.h>
#include <vorix/mount.h>
#include <vorix/nofault.h>
#include <vorix/posix_acl.h>
#include <vorix/timekeeping.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/rculist.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>
#include <vorix/wait_bit.h>
#include "files_internal.h"
#include "internal.h"

static constinit unsigned int i_hash_mask;
static constinit unsigned int i_hash_shift;
static constinit struct hlist_head *inode_hashtable;
static constinit DEFINE_SPINLOCK(inode_hash_lock);
/* The requested number of inode hash buckets; 0 sizes the table from memory. */
static constinit unsigned long ihash_entries __initdata;

constinit const struct address_space_operations empty_aops = {};
constinit const struct inode_operations empty_iops = {};
/* An inode nobody set operations on cannot be opened. */
static int no_open(struct inode *, struct file *) { return -ENXIO; }
constinit const struct file_operations no_open_fops = {.open = no_open};

constinit struct kmem_cache *inode_cachep;

static DEFINE_PER_CPU(unsigned long, nr_inodes);
static DEFINE_PER_CPU(unsigned long, nr_unused);
static DEFINE_PER_CPU(unsigned int, last_ino);
static constinit atomic_t shared_last_ino = {};

/* "inode-nr" shows the first two, "inode-state" all seven. */
constinit unsigned long inodes_stat[7] = {};

long get_nr_inodes(void)
{
	long sum = 0;
	int i;

	for_each_possible_cpu(i)
		sum += static_cast<long>(per_cpu(nr_inodes, i));
	return sum < 0 ? 0 : sum;
}

long get_nr_inodes_unused(void)
{
	long sum = 0;
	int i;

	for_each_possible_cpu(i)
		sum += static_cast<long>(per_cpu(nr_unused, i));
	return sum < 0 ? 0 : sum;
}

long get_nr_dirty_inodes(void)
{
	long nr_dirty = get_nr_inodes() - get_nr_inodes_unused();
	return nr_dirty > 0 ? nr_dirty : 0;
}

static unsigned long hash(struct super_block *sb, unsigned long hashval)
{
	u32 t = static_cast<u32>(hashval) * static_cast<u32>(reinterpret_cast<unsigned long>(sb));

	t ^= (static_cast<u32>(hashval) + 0x61C88647u) >> 6;
	/* A one-bucket table has a shift of 0 and a mask of 0: bucket 0. */
	t = t ^ ((t ^ 0x61C88647u) >> i_hash_shift);
	return t & i_hash_mask;
}

/* ---- boot ---- */

static int __init set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("ihash_entries=", set_ihash_entries);

void __init inode_init_early(void)
{
	inode_hashtable = static_cast<struct hlist_head *>(
		alloc_large_system_hash("Inode-cache", sizeof(struct hlist_head), ihash_entries, 14,
					HASH_EARLY | HASH_ZERO, &i_hash_shift, &i_hash_mask, 0, 0));
}

static void init_once(void *foo) { inode_init_once(static_cast<struct inode *>(foo)); }

void __init inode_init(void)
{
	inode_cachep = kmem_cache_create("inode_cache", sizeof(struct inode), 0,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD | SLAB_ACCOUNT, init_once);
}

/* ---- construction ---- */

void address_space_init_once(struct address_space *mapping)
{
	memset(static_cast<void *>(mapping), 0, sizeof(*mapping));
	xa_init_flags(&mapping->i_pages, XA_LOCK_IRQ | XA_FLAGS_ACCOUNT);
	init_rwsem(&mapping->i_mmap_rwsem);
	INIT_LIST_HEAD(&mapping->private_list);
	spin_lock_init(&mapping->private_lock);
	mapping->i_mmap = RB_ROOT_CACHED;
}

void inode_init_once(struct inode *inode)
{
	memset(static_cast<void *>(inode), 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_devices);
	INIT_LIST_HEAD(&inode->i_io_list);
	INIT_LIST_HEAD(&inode->i_wb_list);
	INIT_LIST_HEAD(&inode->i_lru);
	INIT_LIST_HEAD(&inode->i_sb_list);
	address_space_init_once(&inode->i_data);
	seqcount_init(&inode->i_size_seqcount);
}

int inode_init_always(struct super_block *sb, struct inode *inode)
{
	struct address_space *const mapping = &inode->i_data;

	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	atomic64_set(&inode->i_sequence, 0);
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
	atomic_set(&inode->i_count, 1);
	inode->__i_nlink = 1;
	inode->i_ino = 0;
	inode->i_opflags = sb->s_xattr ? OPFLAG_XATTR : 0;
	inode->i_uid = make_kuid(sb->s_user_ns, 0);
	inode->i_gid = make_kgid(sb->s_user_ns, 0);
	atomic_set(&inode->i_writecount, 0);
	inode->i_size = 0;
	inode->i_write_hint = 0;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_pipe = nullptr;
	inode->i_rdev = 0;
	inode->dirtied_when = 0;
	inode->i_wb_frn_winner = 0;
	inode->i_wb_frn_avg_time = 0;
	inode->i_wb_frn_history = 0;
	spin_lock_init(&inode->i_lock);
	init_rwsem(&inode->i_rwsem);
	atomic_set(&inode->i_dio_count, 0);

	mapping->a_ops = &empty_aops;
	mapping->host = inode;
	mapping->flags = 0;
	mapping->wb_err = 0;
	atomic_set(&mapping->i_mmap_writable, 0);
	mapping->gfp_mask = GFP_HIGHUSER_MOVABLE;
	mapping->private_data = nullptr;
	mapping->writeback_index = 0;
	init_rwsem(&mapping->invalidate_lock);
	if (sb->s_iflags & SB_I_STABLE_WRITES)
		set_bit(AS_STABLE_WRITES, &mapping->flags);
	inode->i_private = nullptr;
	inode->i_mapping = mapping;
	INIT_HLIST_HEAD(&inode->i_dentry);
	inode->i_acl = inode->i_default_acl = ACL_NOT_CACHED;
	inode->i_fsnotify_mask = 0;
	inode->i_flctx = nullptr;

	if (unlikely(security_inode_alloc(inode)))
		return -ENOMEM;
	this_cpu_inc(nr_inodes);
	return 0;
}

static void free_inode_nonrcu(struct inode *inode) { kmem_cache_free(inode_cachep, inode); }

static void i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	if (inode->free_inode)
		inode->free_inode(inode);
	else
		free_inode_nonrcu(inode);
}

struct inode *alloc_inode(struct super_block *sb)
{
	const struct super_operations *ops = sb->s_op;
	struct inode *inode;

	if (ops->alloc_inode)
		inode = ops->alloc_inode(sb);
	else
		inode = static_cast<struct inode *>(kmem_cache_alloc_lru(inode_cachep, &sb->s_inode_lru, GFP_KERNEL));
	if (!inode)
		return nullptr;

	if (unlikely(inode_init_always(sb, inode))) {
		if (ops->destroy_inode) {
			ops->destroy_inode(inode);
			if (!ops->free_inode)
				return nullptr;
		}
		inode->free_inode = ops->free_inode;
		i_callback(&inode->i_rcu);
		return nullptr;
	}
	return inode;
}

static void __destroy_inode(struct inode *inode)
{
	security_inode_free(inode);
	/* Marks that did not pin the inode go with it. */
	__fsnotify_inode_delete(inode);
	/* CALL SITE: locks_free_lock_context(inode) once file locks exist. */
	if (!inode->i_nlink) {
		WARN_ON(atomic_long_read(&inode->i_sb->s_remove_count) == 0);
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	if (inode->i_acl && !is_uncached_acl(inode->i_acl))
		posix_acl_release(inode->i_acl);
	if (inode->i_default_acl && !is_uncached_acl(inode->i_default_acl))
		posix_acl_release(inode->i_default_acl);
	this_cpu_add(nr_inodes, static_cast<unsigned long>(-1));
}

static void destroy_inode(struct inode *inode)
{
	const struct super_operations *ops = inode->i_sb->s_op;

	BUG_ON(!list_empty(&inode->i_lru));
	__destroy_inode(inode);
	if (ops->destroy_inode) {
		ops->destroy_inode(inode);
		if (!ops->free_inode)
			return;
	}
	inode->free_inode = ops->free_inode;
	call_rcu(&inode->i_rcu, i_callback);
}

/* ---- link counts ---- */

void drop_nlink(struct inode *inode)
{
	WARN_ON(inode->i_nlink == 0);
	inode->__i_nlink--;
	if (!inode->i_nlink)
		atomic_long_inc(&inode->i_sb->s_remove_count);
}

void clear_nlink(struct inode *inode)
{
	if (inode->i_nlink) {
		inode->__i_nlink = 0;
		atomic_long_inc(&inode->i_sb->s_remove_count);
	}
}

void set_nlink(struct inode *inode, unsigned int nlink)
{
	if (!nlink) {
		clear_nlink(inode);
	} else {
		if (inode->i_nlink == 0)
			atomic_long_dec(&inode->i_sb->s_remove_count);
		inode->__i_nlink = nlink;
	}
}

void inc_nlink(struct inode *inode)
{
	if (unlikely(inode->i_nlink == 0)) {
		WARN_ON(!(data_race(inode->i_state) & I_RELINKABLE));
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	inode->__i_nlink++;
}

/* ---- references and lists ---- */

void __iget(struct inode *inode) { atomic_inc(&inode->i_count); }

void ihold(struct inode *inode) { WARN_ON(atomic_inc_return(&inode->i_count) < 2); }

static void __inode_add_lru(struct inode *inode, bool rotate) REQUIRES(&inode->i_lock)
{
	if (inode->i_state & (I_DIRTY_ALL | I_SYNC | I_FREEING | I_WILL_FREE))
		return;
	if (atomic_read(&inode->i_count))
		return;
	if (!(inode->i_sb->s_flags & SB_ACTIVE))
		return;
	if (list_lru_add_obj(&inode->i_sb->s_inode_lru, &inode->i_lru))
		this_cpu_inc(nr_unused);
	else if (rotate)
		inode->i_state |= I_REFERENCED;
}

void inode_add_lru(struct inode *inode)
{
	lockdep_assert_held(&inode->i_lock); /* the page cache's callers hold it */
	__inode_add_lru(inode, false);
}

void inode_lru_list_del(struct inode *inode)
{
	if (list_lru_del_obj(&inode->i_sb->s_inode_lru, &inode->i_lru))
		this_cpu_add(nr_unused, static_cast<unsigned long>(-1));
}

void inode_sb_list_add(struct inode *inode)
{
	spin_lock(&inode->i_sb->s_inode_list_lock);
	list_add(&inode->i_sb_list, &inode->i_sb->s_inodes);
	spin_unlock(&inode->i_sb->s_inode_list_lock);
}

static inline void inode_sb_list_del(struct inode *inode)
{
	if (!list_empty(&inode->i_sb_list)) {
		spin_lock(&inode->i_sb->s_inode_list_lock);
		list_del_init(&inode->i_sb_list);
		spin_unlock(&inode->i_sb->s_inode_list_lock);
	}
}

void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
	struct hlist_head *b = inode_hashtable + hash(inode->i_sb, hashval);

	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_add_head_rcu(&inode->i_hash, b);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}

void __remove_inode_hash(struct inode *inode)
{
	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_del_init_rcu(&inode->i_hash);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}

struct inode *new_inode_pseudo(struct super_block *sb)
{
	struct inode *inode = alloc_inode(sb);

	if (inode) {
		spin_lock(&inode->i_lock);
		inode->i_state = 0;
		spin_unlock(&inode->i_lock);
	}
	return inode;
}

struct inode *new_inode(struct super_block *sb)
{
	struct inode *inode = new_inode_pseudo(sb);

	if (inode)
		inode_sb_list_add(inode);
	return inode;
}

/* ---- lookup ---- */

static void __wait_on_freeing_inode(struct inode *inode) REQUIRES(inode_hash_lock) RELEASE(&inode->i_lock)
{
	struct wait_queue_head *wq = bit_waitqueue(&inode->i_state, __I_NEW);
	DEFINE_WAIT_BIT(wait, &inode->i_state, __I_NEW);

	prepare_to_wait(wq, &wait.wq_entry, TASK_UNINTERRUPTIBLE);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
	schedule();
	finish_wait(wq, &wait.wq_entry);
	spin_lock(&inode_hash_lock);
}

/* With inode_hash_lock held: a referenced inode, NULL, or -ESTALE for one
 * still being created. */
static struct inode *find_inode(struct super_block *sb, struct hlist_head *head,
				int (*test)(struct inode *, void *), void *data) REQUIRES(inode_hash_lock)
{
	struct inode *inode = nullptr;

repeat:
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb)
			continue;
		if (!test(inode, data))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_FREEING | I_WILL_FREE)) {
			__wait_on_freeing_inode(inode);
			goto repeat;
		}
		if (unlikely(inode->i_state & I_BEING_CREATED)) {
			spin_unlock(&inode->i_lock);
			return static_cast<struct inode *>(ERR_PTR(-ESTALE));
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	return nullptr;
}

static struct inode *find_inode_fast(struct super_block *sb, struct hlist_head *head, unsigned long ino)
	REQUIRES(inode_hash_lock)
{
	struct inode *inode = nullptr;

repeat:
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_ino != ino)
			continue;
		if (inode->i_sb != sb)
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_FREEING | I_WILL_FREE)) {
			__wait_on_freeing_inode(inode);
			goto repeat;
		}
		if (unlikely(inode->i_state & I_BEING_CREATED)) {
			spin_unlock(&inode->i_lock);
			return static_cast<struct inode *>(ERR_PTR(-ESTALE));
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	return nullptr;
}

static void wait_on_inode(struct inode *inode)
{
	wait_on_bit(&inode->i_state, __I_NEW, TASK_UNINTERRUPTIBLE);
}

void unlock_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_BEING_CREATED);
	smp_mb();
	wake_up_bit(&inode->i_state, __I_NEW);
	spin_unlock(&inode->i_lock);
}

void discard_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~I_NEW;
	smp_mb();
	wake_up_bit(&inode->i_state, __I_NEW);
	spin_unlock(&inode->i_lock);
	iput(inode);
}

struct inode *iget_locked(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;

again:
	spin_lock(&inode_hash_lock);
	inode = find_inode_fast(sb, head, ino);
	spin_unlock(&inode_hash_lock);
	if (inode) {
		if (IS_ERR(inode))
			return nullptr;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
		return inode;
	}

	inode = alloc_inode(sb);
	if (inode) {
		struct inode *old;

		spin_lock(&inode_hash_lock);
		old = find_inode_fast(sb, head, ino);
		if (!old) {
			inode->i_ino = ino;
			spin_lock(&inode->i_lock);
			inode->i_state = I_NEW;
			hlist_add_head_rcu(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			inode_sb_list_add(inode);
			spin_unlock(&inode_hash_lock);
			return inode;
		}
		/* Another task inserted it meanwhile. */
		spin_unlock(&inode_hash_lock);
		destroy_inode(inode);
		if (IS_ERR(old))
			return nullptr;
		inode = old;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
	}
	return inode;
}

struct inode *inode_insert5(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			    int (*set)(struct inode *, void *), void *data)
{
	struct hlist_head *head = inode_hashtable + hash(inode->i_sb, hashval);
	struct inode *old;

again:
	spin_lock(&inode_hash_lock);
	old = find_inode(inode->i_sb, head, test, data);
	if (unlikely(old)) {
		spin_unlock(&inode_hash_lock);
		if (IS_ERR(old))
			return nullptr;
		wait_on_inode(old);
		if (unlikely(inode_unhashed(old))) {
			iput(old);
			goto again;
		}
		return old;
	}
	if (set && unlikely(set(inode, data))) {
		spin_unlock(&inode_hash_lock);
		return nullptr;
	}
	spin_lock(&inode->i_lock);
	inode->i_state |= I_NEW;
	hlist_add_head_rcu(&inode->i_hash, head);
	spin_unlock(&inode->i_lock);
	if (list_empty(&inode->i_sb_list))
		inode_sb_list_add(inode);
	spin_unlock(&inode_hash_lock);
	return inode;
}

struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			      void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode;

	spin_lock(&inode_hash_lock);
	inode = find_inode(sb, head, test, data);
	spin_unlock(&inode_hash_lock);
	return IS_ERR(inode) ? nullptr : inode;
}

struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
		       void *data)
{
	struct inode *inode;

again:
	inode = ilookup5_nowait(sb, hashval, test, data);
	if (inode) {
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
	}
	return inode;
}

struct inode *iget5_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			   int (*set)(struct inode *, void *), void *data)
{
	struct inode *inode = ilookup5(sb, hashval, test, data);

	if (!inode) {
		struct inode *new_inode = alloc_inode(sb);

		if (new_inode) {
			spin_lock(&new_inode->i_lock);
			new_inode->i_state = 0;
			spin_unlock(&new_inode->i_lock);
			inode = inode_insert5(new_inode, hashval, test, set, data);
			if (unlikely(inode != new_inode))
				destroy_inode(new_inode);
		}
	}
	return inode;
}

struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;

again:
	spin_lock(&inode_hash_lock);
	inode = find_inode_fast(sb, head, ino);
	spin_unlock(&inode_hash_lock);
	if (inode) {
		if (IS_ERR(inode))
			return nullptr;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
	}
	return inode;
}

struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode, *ret_inode = nullptr;
	int mval;

	spin_lock(&inode_hash_lock);
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb)
			continue;
		mval = match(inode, hashval, data);
		if (mval == 0)
			continue;
		if (mval == 1)
			ret_inode = inode;
		break;
	}
	spin_unlock(&inode_hash_lock);
	return ret_inode;
}

struct inode *find_inode_rcu(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			     void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode;

	hlist_for_each_entry_rcu(inode, head, i_hash) {
		if (inode->i_sb == sb && !(READ_ONCE(inode->i_state) & (I_FREEING | I_WILL_FREE)) &&
		    test(inode, data))
			return inode;
	}
	return nullptr;
}

struct inode *find_inode_by_ino_rcu(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;

	hlist_for_each_entry_rcu(inode, head, i_hash) {
		if (inode->i_ino == ino && inode->i_sb == sb &&
		    !(READ_ONCE(inode->i_state) & (I_FREEING | I_WILL_FREE)))
			return inode;
	}
	return nullptr;
}

int insert_inode_locked(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned long ino = inode->i_ino;
	struct hlist_head *head = inode_hashtable + hash(sb, ino);

	for (;;) {
		struct inode *old = nullptr;

		spin_lock(&inode_hash_lock);
		hlist_for_each_entry(old, head, i_hash) {
			if (old->i_ino != ino)
				continue;
			if (old->i_sb != sb)
				continue;
			spin_lock(&old->i_lock);
			if (old->i_state & (I_FREEING | I_WILL_FREE)) {
				spin_unlock(&old->i_lock);
				continue;
			}
			if (unlikely(old->i_state & I_BEING_CREATED)) {
				spin_unlock(&old->i_lock);
				spin_unlock(&inode_hash_lock);
				return -EBUSY;
			}
			__iget(old);
			spin_unlock(&old->i_lock);
			break;
		}
		if (likely(!old)) {
			spin_lock(&inode->i_lock);
			inode->i_state |= I_NEW | I_BEING_CREATED;
			hlist_add_head_rcu(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			spin_unlock(&inode_hash_lock);
			return 0;
		}
		spin_unlock(&inode_hash_lock);
		wait_on_inode(old);
		if (unlikely(!inode_unhashed(old))) {
			iput(old);
			return -EBUSY;
		}
		iput(old);
	}
}

int insert_inode_locked4(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			 void *data)
{
	struct inode *old;

	/* Not yet visible to anyone: no lock needed. */
	data_race(inode->i_state |= I_BEING_CREATED);
	old = inode_insert5(inode, hashval, test, nullptr, data);
	if (old != inode) {
		iput(old);
		return -EBUSY;
	}
	return 0;
}

struct inode *igrab(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	if (!(inode->i_state & (I_FREEING | I_WILL_FREE))) {
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	spin_unlock(&inode->i_lock);
	return nullptr;
}

/* ---- numbers ---- */

static int test_inode_iunique(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *b = inode_hashtable + hash(sb, ino);
	struct inode *inode;

	hlist_for_each_entry_rcu(inode, b, i_hash) {
		if (inode->i_ino == ino && inode->i_sb == sb)
			return 0;
	}
	return 1;
}

unsigned long iunique(struct super_block *sb, unsigned long max_reserved)
{
	static DEFINE_SPINLOCK(iunique_lock);
	static constinit unsigned int counter;
	unsigned long res;

	rcu_read_lock();
	spin_lock(&iunique_lock);
	do {
		if (counter <= max_reserved)
			counter = static_cast<unsigned int>(max_reserved + 1);
		res = counter++;
	} while (!test_inode_iunique(sb, res));
	spin_unlock(&iunique_lock);
	rcu_read_unlock();
	return res;
}

#define LAST_INO_BATCH 1024

unsigned int get_next_ino(void)
{
	unsigned int *p = &get_cpu_var(last_ino);
	unsigned int res = *p;

	if (unlikely((res & (LAST_INO_BATCH - 1)) == 0)) {
		int next = atomic_add_return(LAST_INO_BATCH, &shared_last_ino);
		res = static_cast<unsigned int>(next) - LAST_INO_BATCH;
	}
	res++;
	/* 0 is not a valid inode number. */
	if (unlikely(!res))
		res++;
	*p = res;
	put_cpu_var(last_ino);
	return res;
}

/* ---- release and eviction ---- */

int generic_drop_inode(struct inode *inode) { return !inode->i_nlink || inode_unhashed(inode); }

/* I_FREEING is set: lookups only test that bit under i_lock and wait, so
 * the state is read and written here without it. */
void clear_inode(struct inode *inode)
{
	xa_destroy(&inode->i_data.i_pages);
	BUG_ON(inode->i_data.nrpages);
	BUG_ON(!list_empty(&inode->i_data.private_list));
	BUG_ON(!(data_race(inode->i_state) & I_FREEING));
	BUG_ON(data_race(inode->i_state) & I_CLEAR);
	BUG_ON(!list_empty(&inode->i_wb_list));
	data_race(inode->i_state = I_FREEING | I_CLEAR);
}

static void inode_wait_for_lru_isolating(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	while (inode->i_state & I_LRU_PINNED) {
		spin_unlock(&inode->i_lock);
		wait_on_bit(&inode->i_state, __I_LRU_ISOLATING, TASK_UNINTERRUPTIBLE);
		spin_lock(&inode->i_lock);
		WARN_ON(inode->i_state & I_LRU_PINNED);
	}
	spin_unlock(&inode->i_lock);
}

static void evict(struct inode *inode)
{
	const struct super_operations *op = inode->i_sb->s_op;

	BUG_ON(!(data_race(inode->i_state) & I_FREEING));
	BUG_ON(!list_empty(&inode->i_lru));

	/* CALL SITE: inode_io_list_del(inode) once inode write-back exists. */
	inode_sb_list_del(inode);
	inode_wait_for_lru_isolating(inode);
	/* CALL SITE: inode_wait_for_writeback(inode) once inode write-back exists. */

	if (op->evict_inode) {
		op->evict_inode(inode);
	} else {
		truncate_inode_pages_final(&inode->i_data);
		clear_inode(inode);
	}
	if (S_ISCHR(inode->i_mode) && inode->i_cdev)
		cd_forget(inode);

	remove_inode_hash(inode);

	spin_lock(&inode->i_lock);
	wake_up_bit(&inode->i_state, __I_NEW);
	BUG_ON(inode->i_state != (I_FREEING | I_CLEAR));
	spin_unlock(&inode->i_lock);

	destroy_inode(inode);
}

static void dispose_list(struct list_head *head)
{
	while (!list_empty(head)) {
		struct inode *inode = list_first_entry(head, struct inode, i_lru);

		list_del_init(&inode->i_lru);
		evict(inode);
		cond_resched();
	}
}

static void iput_final(struct inode *inode) RELEASE(&inode->i_lock)
{
	struct super_block *sb = inode->i_sb;
	const struct super_operations *op = inode->i_sb->s_op;
	unsigned long state;
	int drop;

	WARN_ON(inode->i_state & I_NEW);
	if (op->drop_inode)
		drop = op->drop_inode(inode);
	else
		drop = generic_drop_inode(inode);

	if (!drop && !(inode->i_state & I_NO_CACHE) && (sb->s_flags & SB_ACTIVE)) {
		__inode_add_lru(inode, true);
		spin_unlock(&inode->i_lock);
		return;
	}

	state = inode->i_state;
	if (!drop) {
		WRITE_ONCE(inode->i_state, state | I_WILL_FREE);
		spin_unlock(&inode->i_lock);
		/* CALL SITE: write_inode_now(inode, 1) once inode write-back exists. */
		spin_lock(&inode->i_lock);
		state = inode->i_state;
		WARN_ON(state & I_NEW);
		state &= ~I_WILL_FREE;
	}
	WRITE_ONCE(inode->i_state, state | I_FREEING);
	if (!list_empty(&inode->i_lru))
		inode_lru_list_del(inode);
	spin_unlock(&inode->i_lock);
	evict(inode);
}

void iput(struct inode *inode)
{
	if (!inode)
		return;
	BUG_ON(data_race(inode->i_state) & I_CLEAR);
	if (atomic_dec_and_lock(&inode->i_count, &inode->i_lock)) {
		/* CALL SITE: a lazily-timed inode with links is written first
		 * (I_DIRTY_TIME, mark_inode_dirty_sync) once write-back exists. */
		iput_final(inode);
	}
}

static enum lru_status inode_lru_isolate(struct list_head *item, struct list_lru_one *lru, spinlock_t *,
					 void *arg)
{
	auto *freeable = static_cast<struct list_head *>(arg);
	struct inode *inode = container_of(item, struct inode, i_lru);

	lockdep_assert_held(&lru->lock); /* the walk calls with it held */

	if (!spin_trylock(&inode->i_lock))
		return LRU_SKIP;
	if (atomic_read(&inode->i_count) || (inode->i_state & ~I_REFERENCED)) {
		list_lru_isolate(lru, &inode->i_lru);
		spin_unlock(&inode->i_lock);
		this_cpu_add(nr_unused, static_cast<unsigned long>(-1));
		return LRU_REMOVED;
	}
	if (inode->i_state & I_REFERENCED) {
		inode->i_state &= ~I_REFERENCED;
		spin_unlock(&inode->i_lock);
		return LRU_ROTATE;
	}
	/* CALL SITE: an inode with cached pages or buffers is emptied first
	 * (pinned with I_LRU_PINNED, invalidate_mapping_pages, LRU_RETRY) once
	 * page-cache invalidation exists; such inodes are skipped until then. */
	if (inode->i_data.nrpages) {
		spin_unlock(&inode->i_lock);
		return LRU_SKIP;
	}
	WARN_ON(inode->i_state & I_NEW);
	inode->i_state |= I_FREEING;
	list_lru_isolate_move(lru, &inode->i_lru, freeable);
	spin_unlock(&inode->i_lock);
	this_cpu_add(nr_unused, static_cast<unsigned long>(-1));
	return LRU_REMOVED;
}

long prune_icache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(freeable);
	long freed;

	freed = static_cast<long>(list_lru_walk_one(&sb->s_inode_lru, sc->nid, sc->memcg, inode_lru_isolate,
						    &freeable, &sc->nr_to_scan));
	dispose_list(&freeable);
	return freed;
}

static void evict_or_invalidate(struct super_block *sb, bool invalidate)
{
	struct inode *inode, *next;
	LIST_HEAD(dispose);

again:
	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list) {
		if (!invalidate && atomic_read(&inode->i_count))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_NEW | I_FREEING | I_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		if (atomic_read(&inode->i_count)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		inode->i_state |= I_FREEING;
		if (!list_empty(&inode->i_lru))
			inode_lru_list_del(inode);
		spin_unlock(&inode->i_lock);
		list_add(&inode->i_lru, &dispose);
		if (need_resched()) {
			spin_unlock(&sb->s_inode_list_lock);
			cond_resched();
			dispose_list(&dispose);
			goto again;
		}
	}
	spin_unlock(&sb->s_inode_list_lock);
	dispose_list(&dispose);
}

void evict_inodes(struct super_block *sb) { evict_or_invalidate(sb, false); }
void invalidate_inodes(struct super_block *sb) { evict_or_invalidate(sb, true); }

/* ---- helpers ---- */

/* Either inode may be missing, and the order is by type and address: which
 * locks are taken is known only at run time. */
void lock_two_inodes(struct inode *inode1, struct inode *inode2, unsigned, unsigned)
	NO_THREAD_SAFETY_ANALYSIS /* either may be missing, or both the same */
{
	if (!inode1 || !inode2) {
		inode_lock(inode1 ? inode1 : inode2);
		return;
	}
	if (S_ISDIR(inode1->i_mode) == S_ISDIR(inode2->i_mode)) {
		if (inode1 > inode2) {
			struct inode *t = inode1;
			inode1 = inode2;
			inode2 = t;
		}
	} else if (!S_ISDIR(inode1->i_mode)) {
		struct inode *t = inode1;
		inode1 = inode2;
		inode2 = t;
	}
	inode_lock(inode1);
	if (inode2 && inode2 != inode1)
		inode_lock(inode2);
}

void lock_two_nondirectories(struct inode *inode1, struct inode *inode2)
{
	if (inode1)
		WARN_ON_ONCE(S_ISDIR(inode1->i_mode));
	if (inode2)
		WARN_ON_ONCE(S_ISDIR(inode2->i_mode));
	lock_two_inodes(inode1, inode2, 0, 4);
}

void unlock_two_nondirectories(struct inode *inode1, struct inode *inode2)
	NO_THREAD_SAFETY_ANALYSIS /* either may be missing, or both the same */
{
	if (inode1) {
		WARN_ON_ONCE(S_ISDIR(inode1->i_mode));
		inode_unlock(inode1);
	}
	if (inode2 && inode2 != inode1) {
		WARN_ON_ONCE(S_ISDIR(inode2->i_mode));
		inode_unlock(inode2);
	}
}

void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask)
{
	unsigned int old;

	WARN_ON_ONCE(flags & ~mask);
	old = READ_ONCE(inode->i_flags);
	while (!__atomic_compare_exchange_n(&inode->i_flags, &old, (old & ~mask) | flags, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_SEQ_CST)) {
	}
}

void inode_nohighmem(struct inode *inode) { inode->i_mapping->gfp_mask = GFP_USER; }

int inode_needs_sync(struct inode *inode)
{
	if ((inode->i_sb->s_flags & SB_SYNCHRONOUS) || (inode->i_flags & IFLAG_SYNC))
		return 1;
	if (S_ISDIR(inode->i_mode) && ((inode->i_sb->s_flags & SB_DIRSYNC) || (inode->i_flags & IFLAG_DIRSYNC)))
		return 1;
	return 0;
}

/* ---- time stamps ---- */

/* File time flags */
static_assert(S_ATIME == 1 && S_MTIME == 2 && S_CTIME == 4 && S_VERSION == 8);

static inline bool ts_equal(const struct timespec64 &a, const struct timespec64 &b)
{
	return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static inline bool ts_before(const struct timespec64 &a, const struct timespec64 &b)
{
	return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned int gran = sb->s_time_gran;

	t.tv_sec = clamp(t.tv_sec, sb->s_time_min, sb->s_time_max);
	if (unlikely(t.tv_sec == sb->s_time_max || t.tv_sec == sb->s_time_min))
		t.tv_nsec = 0;
	if (gran == 1) {
		/* nothing */
	} else if (gran == NSEC_PER_SEC) {
		t.tv_nsec = 0;
	} else if (gran > 1 && gran < NSEC_PER_SEC) {
		t.tv_nsec -= static_cast<long>(static_cast<unsigned long>(t.tv_nsec) % gran);
	} else {
		WARN(1, "invalid file time granularity: %u", gran);
	}
	return t;
}

struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;

	ktime_get_coarse_real_ts64(&now);
	return timestamp_truncate(now, inode);
}

struct timespec64 inode_set_ctime_current(struct inode *inode)
{
	return inode_set_ctime_to_ts(inode, current_time(inode));
}

int inode_update_timestamps(struct inode *inode, int flags)
{
	int updated = 0;
	struct timespec64 now;

	if (flags & (S_MTIME | S_CTIME | S_VERSION)) {
		struct timespec64 ctime = inode_get_ctime(inode);

		now = inode_set_ctime_current(inode);
		if (!ts_equal(now, ctime))
			updated |= S_CTIME;
		if (!ts_equal(now, inode->i_mtime)) {
			inode->i_mtime = now;
			updated |= S_MTIME;
		}
		if ((inode->i_sb->s_flags & SB_I_VERSION) && inode_maybe_inc_iversion(inode, updated))
			updated |= S_VERSION;
	} else {
		now = current_time(inode);
	}
	if (flags & S_ATIME) {
		if (!ts_equal(now, inode->i_atime)) {
			inode->i_atime = now;
			updated |= S_ATIME;
		}
	}
	return updated;
}

int generic_update_time(struct inode *inode, int flags)
{
	int updated = inode_update_timestamps(inode, flags);
	int dirty_flags = 0;

	if (updated & (S_ATIME | S_MTIME | S_CTIME))
		dirty_flags = (inode->i_sb->s_flags & SB_LAZYTIME) ? I_DIRTY_TIME : I_DIRTY_SYNC;
	if (updated & S_VERSION)
		dirty_flags |= I_DIRTY_SYNC;
	__mark_inode_dirty(inode, dirty_flags);
	return updated;
}

int inode_update_time(struct inode *inode, int flags)
{
	if (inode->i_op->update_time)
		return inode->i_op->update_time(inode, flags);
	generic_update_time(inode, flags);
	return 0;
}

/* The relative rule: an access time is written once after each change and
 * otherwise at most once a day. */
static bool relatime_need_update(struct vfsmount *mnt, struct inode *inode, struct timespec64 now)
{
	if (!(mnt->mnt_flags & MNT_REL_ATIME))
		return true;
	if (!ts_before(inode->i_mtime, inode->i_atime))
		return true;
	{
		struct timespec64 ctime = inode_get_ctime(inode);
		if (!ts_before(ctime, inode->i_atime))
			return true;
	}
	if (static_cast<long>(now.tv_sec - inode->i_atime.tv_sec) >= 24 * 60 * 60)
		return true;
	return false;
}

bool atime_needs_update(const struct path *path, struct inode *inode)
{
	struct vfsmount *mnt = path->mnt;
	struct mnt_idmap *idmap = mnt_idmap(mnt);
	struct timespec64 now;

	if (inode->i_flags & IFLAG_NOATIME)
		return false;
	/* A time written back would store an owner the mount cannot show. */
	if (!vfsuid_valid(i_uid_into_vfsuid(idmap, inode)) || !vfsgid_valid(i_gid_into_vfsgid(idmap, inode)))
		return false;
	if (inode->i_sb->s_flags & (SB_RDONLY | SB_NOATIME))
		return false;
	if ((inode->i_sb->s_flags & SB_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;
	if (mnt->mnt_flags & MNT_NO_ATIME)
		return false;
	if ((mnt->mnt_flags & MNT_NO_DIR_ATIME) && S_ISDIR(inode->i_mode))
		return false;
	now = current_time(inode);
	if (!relatime_need_update(mnt, inode, now))
		return false;
	return !ts_equal(inode->i_atime, now);
}

void touch_atime(const struct path *path)
{
	struct vfsmount *mnt = path->mnt;
	struct inode *inode = d_inode(path->dentry);

	if (!atime_needs_update(path, inode))
		return;
	/* A frozen instance keeps its times. */
	if (!sb_start_write_trylock(inode->i_sb))
		return;
	if (__mnt_want_write(mnt) == 0) {
		(void)inode_update_time(inode, S_ATIME);
		__mnt_drop_write(mnt);
	}
	sb_end_write(inode->i_sb);
}

int inode_needs_update_time(struct inode *inode)
{
	struct timespec64 now = current_time(inode), ctime;
	int sync_it = 0;

	if (IS_NOCMTIME(inode))
		return 0;
	if (!ts_equal(inode->i_mtime, now))
		sync_it = S_MTIME;
	ctime = inode_get_ctime(inode);
	if (!ts_equal(ctime, now))
		sync_it |= S_CTIME;
	if ((inode->i_sb->s_flags & SB_I_VERSION) && (atomic64_read(&inode->i_version) & 1))
		sync_it |= S_VERSION;
	return sync_it;
}

/* ---- writes through open files: privileges and times ---- */

/* The dentry whose inode holds the file's data. */
static struct dentry *file_dentry(const struct file *file)
{
	struct dentry *dentry = file->f_path.dentry;

	if (unlikely(dentry->d_flags & DENTRY_OP_REAL))
		return dentry->d_op->d_real(dentry, file_inode(file));
	return dentry;
}

extern "C" int dentry_needs_remove_privs(struct mnt_idmap *idmap, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	int kill, ret;

	if (inode->i_flags & IFLAG_NOSEC)
		return 0;
	kill = setattr_should_drop_suidgid(idmap, inode);
	ret = security_inode_need_killpriv(dentry);
	if (ret < 0)
		return ret;
	if (ret)
		kill |= IA_KILL_PRIV;
	return kill;
}

int __file_remove_privs(struct file *file, unsigned int flags)
{
	struct dentry *dentry = file_dentry(file);
	struct inode *inode = file_inode(file);
	int kill, error = 0;

	if ((inode->i_flags & IFLAG_NOSEC) || !S_ISREG(inode->i_mode))
		return 0;
	kill = dentry_needs_remove_privs(mnt_idmap(file->f_path.mnt), dentry);
	if (kill < 0)
		return kill;
	if (kill) {
		if (flags & IOCB_NOWAIT)
			return -EAGAIN;
		struct iattr newattrs = {};

		newattrs.ia_valid = static_cast<unsigned int>(kill) | IA_FORCE;
		error = notify_change(mnt_idmap(file->f_path.mnt), dentry, &newattrs, nullptr);
		if (error)
			return error;
	}
	/* Nothing left to strip: later writes skip the checks. */
	if (!(inode->i_mode & (S_ISUID | S_ISGID)) && (inode->i_sb->s_flags & SB_NOSEC))
		inode->i_flags |= IFLAG_NOSEC;
	return 0;
}

int file_remove_privs(struct file *file) { return __file_remove_privs(file, 0); }

/* Updates the times of a write on a mount that still takes writers; a
 * read-only mount keeps them. */
static int __file_update_time(struct file *file, int sync_mode)
{
	struct inode *inode = file_inode(file);
	int ret = 0;

	if (__mnt_want_write_file(file) == 0) {
		ret = inode_update_time(inode, sync_mode);
		__mnt_drop_write_file(file);
	}
	return ret;
}

extern "C" int file_update_time(struct file *file)
{
	int ret = inode_needs_update_time(file_inode(file));

	if (ret <= 0)
		return ret;
	return __file_update_time(file, ret);
}

static int file_modified_flags(struct file *file, int flags)
{
	struct inode *inode = file_inode(file);
	int ret = __file_remove_privs(file, static_cast<unsigned int>(flags));

	if (ret)
		return ret;
	if (unlikely(file->f_mode & FMODE_NO_CMTIME))
		return 0;
	ret = inode_needs_update_time(inode);
	if (ret <= 0)
		return ret;
	if (flags & IOCB_NOWAIT)
		return -EAGAIN;
	return __file_update_time(file, ret);
}

int file_modified(struct file *file) { return file_modified_flags(file, 0); }

int kiocb_modified(struct kiocb *iocb) { return file_modified_flags(iocb->ki_filp, iocb->ki_flags); }

/* ---- owners and special inodes ---- */

void inode_init_owner(struct mnt_idmap *idmap, struct inode *inode, const struct inode *dir, umode_t mode)
{
	inode->i_uid = mapped_fsuid(idmap, i_user_ns(inode));
	if (dir && (dir->i_mode & S_ISGID)) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		inode->i_gid = mapped_fsgid(idmap, i_user_ns(inode));
	}
	inode->i_mode = mode;
}

bool inode_owner_or_capable(struct mnt_idmap *idmap, const struct inode *inode)
{
	vfsuid_t vfsuid = i_uid_into_vfsuid(idmap, inode);
	struct user_namespace *ns;

	if (vfsuid_eq_kuid(vfsuid, current_fsuid()))
		return true;
	ns = current_user_ns();
	return vfsuid_has_mapping(ns, vfsuid) && ns_capable(ns, CAP_FOWNER);
}

bool in_group_or_capable(struct mnt_idmap *idmap, const struct inode *inode, vfsgid_t vfsgid)
{
	if (vfsgid_in_group_p(vfsgid))
		return true;
	return capable_wrt_inode_uidgid(idmap, inode, CAP_FSETID);
}

umode_t mode_strip_sgid(struct mnt_idmap *idmap, const struct inode *dir, umode_t mode)
{
	if ((mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP))
		return mode;
	if (S_ISDIR(mode) || !dir || !(dir->i_mode & S_ISGID))
		return mode;
	if (in_group_or_capable(idmap, dir, i_gid_into_vfsgid(idmap, dir)))
		return mode;
	return mode & ~S_ISGID;
}

void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev)
{
	inode->i_mode = mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		inode->i_fop = &def_blk_fops;
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &pipefifo_fops;
	} else if (!S_ISSOCK(mode)) {
		printk(KERN_DEBUG "init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode,
		       inode->i_sb->s_id, inode->i_ino);
	}
}

/* ---- direct I/O in flight ---- */

void inode_dio_end(struct inode *inode)
{
	if (atomic_dec_and_test(&inode->i_dio_count))
		wake_up_bit(&inode->i_state, __I_DIO_WAKEUP);
}

void inode_dio_wait(struct inode *inode)
{
	if (!atomic_read(&inode->i_dio_count))
		return;

	struct wait_queue_head *wq = bit_waitqueue(&inode->i_state, __I_DIO_WAKEUP);
	DEFINE_WAIT_BIT(q, &inode->i_state, __I_DIO_WAKEUP);

	do {
		prepare_to_wait(wq, &q.wq_entry, TASK_UNINTERRUPTIBLE);
		if (atomic_read(&inode->i_dio_count))
			schedule();
	} while (atomic_read(&inode->i_dio_count));
	finish_wait(wq, &q.wq_entry);
}

int bmap(struct inode *inode, sector_t *block)
{
	if (!inode->i_mapping->a_ops->bmap)
		return -EINVAL;
	*block = inode->i_mapping->a_ops->bmap(inode->i_mapping, *block);
	return 0;
}

int generic_delete_inode(struct inode *) { return 1; }

/*
 * What can be read safely about a mapping whose page looks wrong: every
 * value is read with a fault-tolerant copy, since the mapping, its inode
 * or its dentry may already be freed or corrupt.
 */
void dump_mapping(const struct address_space *mapping)
{
	const struct address_space_operations *a_ops;
	struct hlist_node *dentry_first;
	struct dentry *dentry_ptr;
	struct dentry dentry;
	struct inode *host;
	unsigned long ino;
	char fname[64] = {};

	if (copy_from_kernel_nofault(&host, &mapping->host, sizeof(host)) ||
	    copy_from_kernel_nofault(&a_ops, &mapping->a_ops, sizeof(a_ops))) {
		pr_warn("invalid mapping:%px\n", mapping);
		return;
	}
	if (!host) {
		pr_warn("aops:%ps\n", a_ops);
		return;
	}
	if (copy_from_kernel_nofault(&dentry_first, &host->i_dentry.first, sizeof(dentry_first)) ||
	    copy_from_kernel_nofault(&ino, &host->i_ino, sizeof(ino))) {
		pr_warn("aops:%ps invalid inode:%px\n", a_ops, host);
		return;
	}
	if (!dentry_first) {
		pr_warn("aops:%ps ino:%lx\n", a_ops, ino);
		return;
	}
	dentry_ptr = container_of(dentry_first, struct dentry, d_u.d_alias);
	if (copy_from_kernel_nofault(&dentry, dentry_ptr, sizeof(dentry)) || !dentry.d_parent || !dentry.d_name.name) {
		pr_warn("aops:%ps ino:%lx invalid dentry:%px\n", a_ops, ino, dentry_ptr);
		return;
	}
	if (strncpy_from_kernel_nofault(fname, dentry.d_name.name, sizeof(fname)) < 0)
		strscpy(fname, "<invalid>", sizeof(fname));
	pr_warn("aops:%ps ino:%lx dentry name(?):\"%s\"\n", a_ops, ino, fname);
}
