/*
 * The dentry cache: one cached name component, linking a parent
 * directory's dentry to the inode the name refers to (positive) or
 * recording that the name does not exist (negative).
 *
 * Dentries are found without locks by the path walk (RCU, d_seq) and with
 * d_lock by everyone else; they are freed after an RCU grace period.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/list_bl.h>
#include <vorix/lockref.h>
#include <vorix/rcupdate.h>
#include <vorix/seqlock.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

struct dentry;
struct inode;
struct path;
struct super_block;
struct vfsmount;
struct wait_queue_head;

/*
 * A name with its salted hash; len and hash read together as hash_len
 * (len in the upper half: it is stored first on this big-endian build).
 */
struct qstr {
	union {
		struct {
			u32 len;
			u32 hash;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};

static_assert(sizeof(struct qstr) == 16 && __builtin_offsetof(struct qstr, name) == 8);

/* A fixed name with hash 0 (n points at unsigned char bytes). */
constexpr struct qstr QSTR_INIT(const unsigned char *n, u32 l)
{
	struct qstr q{};
	q.len = l;
	q.hash = 0;
	q.name = n;
	return q;
}
#define hashlen_hash(hashlen) static_cast<u32>(hashlen)
#define hashlen_len(hashlen)  static_cast<u32>((hashlen) >> 32)
#define hashlen_create(hash, len) ((static_cast<u64>(len) << 32) | static_cast<u32>(hash))

EXTERN_C const struct qstr slash_name, dotdot_name, empty_name;

/* Component hashes: the salt is the parent dentry for names of the tree;
 * a hash is built a byte at a time from the salt and finished once. */
static inline u32 init_name_hash(const void *salt) { return static_cast<u32>(reinterpret_cast<unsigned long>(salt)); }
static inline u32 partial_name_hash(u32 c, u32 prev) { return (prev + (c << 4) + (c >> 4)) * 11; }
static inline u32 end_name_hash(u32 hash) { return hash * 0x61C88647u; }
EXTERN_C unsigned int full_name_hash(const void *salt, const char *name, unsigned int len);
EXTERN_C u64 hashlen_string(const void *salt, const char *name);

#define DNAME_INLINE_LEN 36

/* d_flags */
#define DENTRY_OP_HASH            0x00000001u
#define DENTRY_OP_COMPARE         0x00000002u
#define DENTRY_OP_REVALIDATE      0x00000004u
#define DENTRY_OP_DELETE          0x00000008u
#define DENTRY_OP_PRUNE           0x00000010u
#define DENTRY_DISCONNECTED       0x00000020u
#define DENTRY_REFERENCED         0x00000040u
#define DENTRY_NO_CACHE           0x00000080u
#define DENTRY_CANT_MOUNT         0x00000100u
#define DENTRY_UNPINNED           0x00000200u
#define DENTRY_ON_SHRINK_LIST     0x00000400u
#define DENTRY_OP_WEAK_REVALIDATE 0x00000800u
#define DENTRY_NFS_RENAMED        0x00001000u /* a network file system renamed it away while open */
#define DENTRY_PARENT_WATCHED     0x00004000u
#define DENTRY_KILLED             0x00008000u
#define DENTRY_MOUNTED            0x00010000u
#define DENTRY_NEED_AUTOMOUNT     0x00020000u
#define DENTRY_MANAGE_TRANSIT     0x00040000u
#define DENTRY_MANAGED            (DENTRY_MOUNTED | DENTRY_NEED_AUTOMOUNT | DENTRY_MANAGE_TRANSIT)
#define DENTRY_ON_LRU             0x00080000u
#define DENTRY_ENTRY_TYPE         0x00700000u
#define DENTRY_MISS_TYPE          0x00000000u /* negative */
#define DENTRY_WHITEOUT_TYPE      0x00100000u
#define DENTRY_DIRECTORY_TYPE     0x00200000u
#define DENTRY_AUTODIR_TYPE       0x00300000u /* directory without lookup */
#define DENTRY_REGULAR_TYPE       0x00400000u
#define DENTRY_SPECIAL_TYPE       0x00500000u /* device, FIFO, socket */
#define DENTRY_SYMLINK_TYPE       0x00600000u
#define DENTRY_MAY_FREE           0x00800000u
#define DENTRY_FALLTHRU           0x01000000u
#define DENTRY_NO_KEY_NAME        0x02000000u
#define DENTRY_OP_REAL            0x04000000u
#define DENTRY_IN_LOOKUP          0x10000000u
#define DENTRY_CURSOR             0x20000000u
#define DENTRY_NO_RCU             0x40000000u

struct dentry {
	unsigned int d_flags; /* d_lock */
	seqcount_t d_seq;     /* bumped around changes of name, parent or inode */
	struct hlist_bl_node d_hash;
	struct dentry *d_parent; /* itself for a root */
	struct qstr d_name;
	struct inode *d_inode; /* NULL when negative */
	unsigned char d_iname[DNAME_INLINE_LEN];
	struct lockref d_lockref; /* d_lock and the count; -128 once dead */
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	unsigned long d_time;
	void *d_fsdata;
	union {
		struct list_head d_lru;              /* LRU or shrink list */
		struct wait_queue_head *d_wait;      /* while in lookup */
	};
	struct list_head d_child;   /* in the parent's d_subdirs; parent's d_lock */
	struct list_head d_subdirs; /* children; d_lock */
	union {
		struct hlist_node d_alias;           /* inode's i_dentry while positive */
		struct hlist_bl_node d_in_lookup_hash;
		struct rcu_head d_rcu;
	} d_u;
};

#define d_lock d_lockref.lock

struct dentry_operations {
	int (*d_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_weak_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_hash)(const struct dentry *dentry, struct qstr *name);
	int (*d_compare)(const struct dentry *dentry, unsigned int len, const char *str, const struct qstr *name);
	int (*d_delete)(const struct dentry *dentry);
	int (*d_init)(struct dentry *dentry);
	void (*d_release)(struct dentry *dentry);
	void (*d_prune)(struct dentry *dentry);
	void (*d_iput)(struct dentry *dentry, struct inode *inode);
	char *(*d_dname)(struct dentry *dentry, char *buf, int buflen);
	struct vfsmount *(*d_automount)(struct path *path);
	int (*d_manage)(const struct path *path, bool rcu);
	struct dentry *(*d_real)(struct dentry *dentry, const struct inode *inode);
};

/* A stable copy of a dentry's name while the dentry may be renamed. */
struct name_snapshot {
	struct qstr name;
	unsigned char inline_name[DNAME_INLINE_LEN];
};

/* The six values of "dentry-state". */
struct dentry_stat_t {
	long nr_dentry;
	long nr_unused;
	long age_limit;
	long want_pages;
	long nr_negative;
	long dummy;
};
static_assert(sizeof(struct dentry_stat_t) == 24);

EXTERN_C seqlock_t rename_lock;
EXTERN_C struct kmem_cache *names_cachep;

EXTERN_C {
void vfs_caches_init_early(void);
void vfs_caches_init(void);

[[nodiscard]] struct dentry *d_alloc(struct dentry *parent, const struct qstr *name);
[[nodiscard]] struct dentry *d_alloc_anon(struct super_block *sb);
[[nodiscard]] struct dentry *d_alloc_name(struct dentry *parent, const char *name);
[[nodiscard]] struct dentry *d_alloc_cursor(struct dentry *parent);
[[nodiscard]] struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name);
[[nodiscard]] struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name,
					      struct wait_queue_head *wq);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);

struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name, unsigned *seq);
struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name);
bool d_same_name(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name);
void __d_lookup_unhash_wake(struct dentry *dentry);

void d_rehash(struct dentry *dentry);
void d_drop(struct dentry *dentry);
void __d_drop(struct dentry *dentry) REQUIRES(&dentry->d_lock);

void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry);
void release_dentry_name_snapshot(struct name_snapshot *name);
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2);
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);

/* References and the LRU */
struct dentry *dget_parent(struct dentry *dentry);
void dput(struct dentry *dentry);
void dput_to_list(struct dentry *dentry, struct list_head *list);
void shrink_dentry_list(struct list_head *list);
void shrink_dcache_sb(struct super_block *sb);
struct dentry *d_find_any_alias(struct inode *inode);
struct dentry *d_find_alias(struct inode *inode);
struct dentry *d_find_alias_rcu(struct inode *inode);
void d_prune_aliases(struct inode *inode);
void d_mark_dontcache(struct inode *inode);

/* Tree walks */
void shrink_dcache_parent(struct dentry *parent);
void d_invalidate(struct dentry *dentry);
void shrink_dcache_for_umount(struct super_block *sb);
void d_genocide(struct dentry *root);
int path_has_submounts(const struct path *parent);
[[nodiscard]] int d_set_mounted(struct dentry *dentry);

/* Attaching inodes */
void d_instantiate(struct dentry *dentry, struct inode *inode);
void d_instantiate_new(struct dentry *dentry, struct inode *inode);
void d_add(struct dentry *dentry, struct inode *inode);
[[nodiscard]] struct dentry *d_make_root(struct inode *root_inode);
/* An alias of the inode, a new disconnected one (d_obtain_alias) or a new
 * connected root (d_obtain_root) when it has none; the caller's inode
 * reference is consumed either way. */
[[nodiscard]] struct dentry *d_obtain_alias(struct inode *inode);
[[nodiscard]] struct dentry *d_obtain_root(struct inode *inode);
[[nodiscard]] struct dentry *d_instantiate_anon(struct dentry *root, struct inode *inode);
void d_delete(struct dentry *dentry);
/* Attaches a looked-up inode to an unhashed dentry; a directory that
 * already has an alias gets that alias moved here and returned. */
[[nodiscard]] struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
[[nodiscard]] struct dentry *d_add_ci(struct dentry *dentry, struct inode *inode, struct qstr *name);
[[nodiscard]] struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode);

/* Renames: moves dentry to target's place (target stays unhashed), or
 * exchanges the two. */
void d_move(struct dentry *dentry, struct dentry *target);
void d_exchange(struct dentry *dentry1, struct dentry *dentry2);
/* Names the unnamed dentry of an open temporary file "#<inode number>"
 * and attaches the inode, taking one of its links. */
struct file;
void d_tmpfile(struct file *file, struct inode *inode);
}

static inline struct dentry *dget_dlock(struct dentry *dentry) REQUIRES(&dentry->d_lock)
{
	dentry->d_lockref.count++;
	return dentry;
}
#define __dget_dlock dget_dlock

static inline struct dentry *dget(struct dentry *dentry)
{
	if (dentry)
		lockref_get(&dentry->d_lockref);
	return dentry;
}

static inline bool d_unhashed(const struct dentry *dentry) { return hlist_bl_unhashed(&dentry->d_hash); }
static inline bool d_unlinked(const struct dentry *dentry) { return d_unhashed(dentry) && dentry->d_parent != dentry; }
static inline bool IS_ROOT(const struct dentry *dentry) { return dentry == dentry->d_parent; }
static inline bool d_mountpoint(const struct dentry *dentry) { return READ_ONCE(dentry->d_flags) & DENTRY_MOUNTED; }
static inline bool d_in_lookup(const struct dentry *dentry) { return dentry->d_flags & DENTRY_IN_LOOKUP; }
static inline unsigned int dname_external_flag(const struct dentry *d) { return d->d_name.name != d->d_iname; }

static inline void d_lookup_done(struct dentry *dentry)
{
	if (unlikely(d_in_lookup(dentry)))
		__d_lookup_unhash_wake(dentry);
}

static inline unsigned __d_entry_type(const struct dentry *dentry) { return READ_ONCE(dentry->d_flags) & DENTRY_ENTRY_TYPE; }
static inline bool d_is_miss(const struct dentry *d) { return __d_entry_type(d) == DENTRY_MISS_TYPE; }
static inline bool d_can_lookup(const struct dentry *d) { return __d_entry_type(d) == DENTRY_DIRECTORY_TYPE; }
static inline bool d_is_autodir(const struct dentry *d) { return __d_entry_type(d) == DENTRY_AUTODIR_TYPE; }
static inline bool d_is_dir(const struct dentry *d) { return d_can_lookup(d) || d_is_autodir(d); }
static inline bool d_is_symlink(const struct dentry *d) { return __d_entry_type(d) == DENTRY_SYMLINK_TYPE; }
static inline bool d_is_reg(const struct dentry *d) { return __d_entry_type(d) == DENTRY_REGULAR_TYPE; }
static inline bool d_is_special(const struct dentry *d) { return __d_entry_type(d) == DENTRY_SPECIAL_TYPE; }
static inline bool d_is_file(const struct dentry *d) { return d_is_reg(d) || d_is_special(d); }
static inline bool d_is_negative(const struct dentry *d) { return d_is_miss(d); }
static inline bool d_flags_negative(unsigned flags) { return (flags & DENTRY_ENTRY_TYPE) == DENTRY_MISS_TYPE; }
static inline bool d_is_positive(const struct dentry *d) { return !d_is_negative(d); }
static inline bool d_really_is_negative(const struct dentry *d) { return d->d_inode == nullptr; }
static inline bool d_really_is_positive(const struct dentry *d) { return d->d_inode != nullptr; }
static inline struct inode *d_inode(const struct dentry *d) { return d->d_inode; }
static inline struct inode *d_inode_rcu(const struct dentry *d) { return READ_ONCE(d->d_inode); }
static inline struct inode *d_backing_inode(const struct dentry *d) { return d->d_inode; }
/* A removed or replaced name can never be mounted on again. */
static inline void dont_mount(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	dentry->d_flags |= DENTRY_CANT_MOUNT;
	spin_unlock(&dentry->d_lock);
}
static inline bool cant_mount(const struct dentry *dentry) { return dentry->d_flags & DENTRY_CANT_MOUNT; }
static inline bool d_managed(const struct dentry *d) { return d->d_flags & DENTRY_MANAGED; }
static inline int simple_positive(const struct dentry *d) { return d_really_is_positive(d) && !d_unhashed(d); }
static inline bool d_count_is_dead(const struct dentry *d) { return d->d_lockref.count < 0; }
static inline unsigned d_count(const struct dentry *d) { return static_cast<unsigned>(d->d_lockref.count); }
