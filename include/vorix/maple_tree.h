/*
 * Maple tree: a B-tree that maps ranges of unsigned long indices to
 * pointers. Every index of 0..ULONG_MAX lies in exactly one range; a range
 * holds one entry or NULL. Readers may walk without the tree lock under RCU
 * (when the tree is in RCU mode); writers are serialised by the tree lock.
 *
 * Nodes are 256 bytes and 256-byte aligned, so the low 8 bits of a node
 * address carry the node type (encoded node pointers) and, in a node's
 * parent word, the offset in the parent.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/kernel.h>
#include <vorix/rcupdate.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>
#include <vorix/xarray.h>

#define MAPLE_NODE_SLOTS     63 /* dense nodes: one slot per index */
#define MAPLE_RANGE64_SLOTS  32
#define MAPLE_ARANGE64_SLOTS 21
#define MAPLE_ARANGE64_META_MAX 15
#define MAPLE_ALLOC_SLOTS    (MAPLE_NODE_SLOTS - 2)
#define MAPLE_NODE_MASK      255UL
#define MAPLE_HEIGHT_MAX     31
#define MAPLE_RESERVED_RANGE 4096

/* Tree flags (ma_flags). */
#define MT_FLAGS_ALLOC_RANGE    0x01
#define MT_FLAGS_USE_RCU        0x02
#define MT_FLAGS_HEIGHT_OFFSET  0x02
#define MT_FLAGS_HEIGHT_MASK    0x7C
#define MT_FLAGS_LOCK_MASK      0x300
#define MT_FLAGS_LOCK_IRQ       0x100
#define MT_FLAGS_LOCK_BH        0x200
#define MT_FLAGS_LOCK_EXTERN    0x300

/* An encoded node pointer: node address | type << 3 | 4. Never dereferenced. */
struct maple_enode;
/* A parent word: tree | 1 for the root, else parent | offset << 3 | 6. */
struct maple_pnode;

enum maple_type : unsigned int {
	maple_dense = 0,
	maple_leaf_64 = 1,
	maple_range_64 = 2,
	maple_arange_64 = 3,
};

struct maple_metadata {
	unsigned char end; /* last used offset */
	unsigned char gap; /* offset of the largest gap (allocation-range internal nodes) */
};

struct maple_range_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_RANGE64_SLOTS - 1];
	union {
		void __rcu *slot[MAPLE_RANGE64_SLOTS];
		struct {
			void __rcu *pad[MAPLE_RANGE64_SLOTS - 1];
			struct maple_metadata meta; /* valid only while slot 31 is unused */
		};
	};
};

struct maple_arange_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_ARANGE64_SLOTS - 1];
	void __rcu *slot[MAPLE_ARANGE64_SLOTS];
	unsigned long gap[MAPLE_ARANGE64_SLOTS];
	struct maple_metadata meta;
};

/* A spare node on a cursor's node stack. */
struct maple_alloc {
	unsigned long total;
	unsigned char node_count;
	unsigned int request_count;
	struct maple_alloc *slot[MAPLE_ALLOC_SLOTS];
};

/* A dead node seen as a link of a list of subtrees waiting to be destroyed. */
struct maple_topiary {
	struct maple_pnode *parent;
	struct maple_enode *next;
};

struct maple_node {
	union {
		struct {
			struct maple_pnode *parent;
			void __rcu *slot[MAPLE_NODE_SLOTS];
		};
		struct {
			void *pad;
			struct callback_head rcu; /* deferred free */
			struct maple_enode *piv_parent;
			unsigned char parent_slot;
			enum maple_type type;
			unsigned char slot_len;
			unsigned int ma_flags;
		};
		struct maple_range_64 mr64;
		struct maple_arange_64 ma64;
		struct maple_alloc alloc;
	};
};

static_assert(sizeof(struct maple_node) == 256);
static_assert(sizeof(struct maple_range_64) == 256 && sizeof(struct maple_arange_64) == 256);
static_assert(sizeof(struct maple_alloc) == 256);
static_assert(__builtin_offsetof(struct maple_range_64, pivot) == 4);
static_assert(__builtin_offsetof(struct maple_range_64, slot) == 128);
static_assert(__builtin_offsetof(struct maple_range_64, meta) == 252);
static_assert(__builtin_offsetof(struct maple_arange_64, slot) == 84);
static_assert(__builtin_offsetof(struct maple_arange_64, gap) == 168);
static_assert(__builtin_offsetof(struct maple_arange_64, meta) == 252);
static_assert(__builtin_offsetof(struct maple_alloc, node_count) == 4);
static_assert(__builtin_offsetof(struct maple_alloc, request_count) == 8);
static_assert(__builtin_offsetof(struct maple_alloc, slot) == 12);
static_assert(__builtin_offsetof(struct maple_node, rcu) == 4);
static_assert(__builtin_offsetof(struct maple_node, piv_parent) == 12);
static_assert(__builtin_offsetof(struct maple_node, parent_slot) == 16);
static_assert(__builtin_offsetof(struct maple_node, type) == 20);
static_assert(__builtin_offsetof(struct maple_node, slot_len) == 24);
static_assert(__builtin_offsetof(struct maple_node, ma_flags) == 28);

/* The tree head, embedded in its owner. */
struct maple_tree {
	union {
		spinlock_t ma_lock;
		void *ma_external_lock; /* lock-debugging map of the owner's lock */
	};
	unsigned int ma_flags;
	void __rcu *ma_root; /* NULL, a single entry for index 0, or the root node | 2 */
};
static_assert(sizeof(struct maple_tree) == 12);

#define MTREE_INIT(name, __flags) \
	{ .ma_lock = __SPIN_LOCK_UNLOCKED((name).ma_lock), .ma_flags = (__flags), .ma_root = nullptr }
#define DEFINE_MTREE(name) struct maple_tree name = MTREE_INIT(name, 0)

#define mtree_lock(mt)   spin_lock(&(mt)->ma_lock)
#define mtree_unlock(mt) spin_unlock(&(mt)->ma_lock)

/* State values of a cursor's node: small odd numbers no node can be. */
#define MAS_START     ((struct maple_enode *)1UL)
#define MAS_ROOT      ((struct maple_enode *)5UL)
#define MAS_NONE      ((struct maple_enode *)9UL)
#define MAS_PAUSE     ((struct maple_enode *)17UL)
#define MAS_OVERFLOW  ((struct maple_enode *)33UL)
#define MAS_UNDERFLOW ((struct maple_enode *)65UL)
#define MA_ERROR(err) ((struct maple_enode *)(((unsigned long)(err) << 2) | 2UL))

/* Cursor flags (mas_flags). */
#define MA_STATE_BULK      1
#define MA_STATE_REBALANCE 2
#define MA_STATE_PREALLOC  4

/* The cursor of every tree operation. */
struct ma_state {
	struct maple_tree *tree;
	unsigned long index; /* first index of the range worked on */
	unsigned long last;  /* last index (inclusive) */
	struct maple_enode *node; /* current node or a state value */
	unsigned long min;   /* first index covered by node */
	unsigned long max;   /* last index covered by node */
	struct maple_alloc *alloc; /* spare nodes, or a request count (odd) */
	unsigned char depth;
	unsigned char offset;
	unsigned char mas_flags;
};

/* The write cursor, built by a store around a cursor. */
struct ma_wr_state {
	struct ma_state *mas;
	struct maple_node *node;
	unsigned long r_min;
	unsigned long r_max;
	enum maple_type type;
	unsigned char offset_end;
	unsigned char node_end;
	unsigned long *pivots;
	unsigned long end_piv;
	void __rcu **slots;
	void *entry;
	void *content;
};

#define MA_STATE(name, mt, first, end)                                             \
	struct ma_state name = {.tree = (mt), .index = (first), .last = (end),     \
				.node = MAS_START, .min = 0, .max = ULONG_MAX,     \
				.alloc = nullptr, .depth = 0, .offset = 0, .mas_flags = 0}

#define MA_WR_STATE(name, ma_state, wr_entry)                                      \
	struct ma_wr_state name = {.mas = (ma_state), .node = nullptr, .r_min = 0,   \
				   .r_max = 0, .type = maple_dense, .offset_end = 0, \
				   .node_end = 0, .pivots = nullptr, .end_piv = 0,   \
				   .slots = nullptr, .entry = (wr_entry), .content = nullptr}

static inline bool mt_is_reserved(const void *entry)
{
	return (unsigned long)entry < MAPLE_RESERVED_RANGE && xa_is_internal(entry);
}

static inline void mt_init_flags(struct maple_tree *mt, unsigned int flags)
{
	mt->ma_flags = flags;
	if (!((flags & MT_FLAGS_LOCK_MASK) == MT_FLAGS_LOCK_EXTERN))
		spin_lock_init(&mt->ma_lock);
	rcu_assign_pointer(mt->ma_root, nullptr);
}
static inline void mt_init(struct maple_tree *mt) { mt_init_flags(mt, 0); }

static inline bool mtree_empty(const struct maple_tree *mt) { return mt->ma_root == nullptr; }
static inline bool mt_external_lock(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_LOCK_MASK) == MT_FLAGS_LOCK_EXTERN;
}
static inline bool mt_in_rcu(const struct maple_tree *mt) { return mt->ma_flags & MT_FLAGS_USE_RCU; }
static inline bool mt_is_alloc(const struct maple_tree *mt) { return mt->ma_flags & MT_FLAGS_ALLOC_RANGE; }
static inline unsigned int mt_height(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_HEIGHT_MASK) >> MT_FLAGS_HEIGHT_OFFSET;
}

/* Switching RCU mode is a write: it takes the tree lock. */
static inline void mt_set_in_rcu(struct maple_tree *mt)
{
	if (mt_in_rcu(mt))
		return;
	if (mt_external_lock(mt)) {
		mt->ma_flags |= MT_FLAGS_USE_RCU;
	} else {
		mtree_lock(mt);
		mt->ma_flags |= MT_FLAGS_USE_RCU;
		mtree_unlock(mt);
	}
}
static inline void mt_clear_in_rcu(struct maple_tree *mt)
{
	if (!mt_in_rcu(mt))
		return;
	if (mt_external_lock(mt)) {
		mt->ma_flags &= ~MT_FLAGS_USE_RCU;
	} else {
		mtree_lock(mt);
		mt->ma_flags &= ~MT_FLAGS_USE_RCU;
		mtree_unlock(mt);
	}
}

/* Cursor state helpers. */
static inline bool mas_is_start(const struct ma_state *mas) { return mas->node == MAS_START; }
static inline bool mas_is_ptr(const struct ma_state *mas) { return mas->node == MAS_ROOT; }
static inline bool mas_is_none(const struct ma_state *mas) { return mas->node == MAS_NONE; }
static inline bool mas_is_paused(const struct ma_state *mas) { return mas->node == MAS_PAUSE; }
static inline bool mas_is_overflow(const struct ma_state *mas) { return mas->node == MAS_OVERFLOW; }
static inline bool mas_is_underflow(const struct ma_state *mas) { return mas->node == MAS_UNDERFLOW; }
static inline bool mas_is_err(const struct ma_state *mas) { return xa_is_err(mas->node); }
/* Pointing into a node: not a state value and not an error value (encoded
 * nodes have their two low bits clear). */
static inline bool mas_is_active(const struct ma_state *mas)
{
	return (unsigned long)mas->node >= MAPLE_RESERVED_RANGE && !((unsigned long)mas->node & 3);
}

static inline void mas_reset(struct ma_state *mas) { mas->node = MAS_START; }
static inline void mas_set_range(struct ma_state *mas, unsigned long start, unsigned long last)
{
	mas->index = start;
	mas->last = last;
	mas->node = MAS_START;
}
static inline void mas_set(struct ma_state *mas, unsigned long index) { mas_set_range(mas, index, index); }
static inline void mas_pause(struct ma_state *mas) { mas->node = MAS_PAUSE; }

/* Start-up: creates the node cache. */
EXTERN_C void maple_tree_init(void);

/* Lookups and iteration. */
EXTERN_C void *mtree_load(struct maple_tree *mt, unsigned long index);
EXTERN_C void *mas_walk(struct ma_state *mas);
EXTERN_C void *mas_find(struct ma_state *mas, unsigned long max);
EXTERN_C void *mas_find_range(struct ma_state *mas, unsigned long max);
EXTERN_C void *mas_next(struct ma_state *mas, unsigned long max);
EXTERN_C void *mas_next_range(struct ma_state *mas, unsigned long max);
EXTERN_C void *mas_prev(struct ma_state *mas, unsigned long min);
EXTERN_C void *mas_prev_range(struct ma_state *mas, unsigned long min);
EXTERN_C void *mas_find_rev(struct ma_state *mas, unsigned long min);
EXTERN_C void *mas_find_range_rev(struct ma_state *mas, unsigned long min);
EXTERN_C void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max);
EXTERN_C void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max);
EXTERN_C void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max);
EXTERN_C void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min);

/* Stores. */
EXTERN_C void *mas_store(struct ma_state *mas, void *entry);
[[nodiscard]] EXTERN_C int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp);
EXTERN_C void mas_store_prealloc(struct ma_state *mas, void *entry);
[[nodiscard]] EXTERN_C int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp);
[[nodiscard]] EXTERN_C int mas_expected_entries(struct ma_state *mas, unsigned long nr_entries);
EXTERN_C void *mas_erase(struct ma_state *mas);
EXTERN_C int mtree_store_range(struct maple_tree *mt, unsigned long index, unsigned long last,
			       void *entry, gfp_t gfp);
EXTERN_C int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
EXTERN_C [[nodiscard]] int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last,
					      void *entry, gfp_t gfp);
EXTERN_C [[nodiscard]] int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
EXTERN_C void *mtree_erase(struct maple_tree *mt, unsigned long index);

/* Spare nodes of a cursor. */
EXTERN_C bool mas_nomem(struct ma_state *mas, gfp_t gfp);
EXTERN_C void mas_destroy(struct ma_state *mas);
EXTERN_C unsigned long mas_allocated(const struct ma_state *mas);

/* Gap search, range allocation and destruction. */
[[nodiscard]] EXTERN_C int mas_empty_area(struct ma_state *mas, unsigned long min,
					  unsigned long max, unsigned long size);
[[nodiscard]] EXTERN_C int mas_empty_area_rev(struct ma_state *mas, unsigned long min,
					      unsigned long max, unsigned long size);
EXTERN_C [[nodiscard]] int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry,
					     unsigned long size, unsigned long min, unsigned long max, gfp_t gfp);
EXTERN_C [[nodiscard]] int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry,
					      unsigned long size, unsigned long min, unsigned long max, gfp_t gfp);
EXTERN_C void __mt_destroy(struct maple_tree *mt);
EXTERN_C void mtree_destroy(struct maple_tree *mt);

#define mas_for_each(__mas, __entry, __max) \
	while (((__entry) = mas_find((__mas), (__max))) != nullptr)
#define mas_for_each_rev(__mas, __entry, __min) \
	while (((__entry) = mas_find_rev((__mas), (__min))) != nullptr)
#define mt_for_each(__tree, __entry, __index, __max)                           \
	for (__entry = mt_find(__tree, &(__index), __max); __entry;            \
	     __entry = mt_find_after(__tree, &(__index), __max))
