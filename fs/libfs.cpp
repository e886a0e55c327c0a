/*
 * The library of simple file systems: copies between a file position and a
 * kernel buffer, generic helpers file systems plug into their tables, the
 * directory model in which the dentry cache is the directory, anonymous
 * inodes, change versions, and internal mounts pinned by their users.
 */
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/mount.h>
#include <vorix/pseudo_fs.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include <vorix/fs_types.h>
#include <vorix/fsnotify.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/stat.h>
#include <vorix/uidgid.h>
#include <vorix/xarray.h>
#include <vorix/highmem.h>
#include <vorix/kstrtox.h>
#include <vorix/mutex.h>
#include <vorix/mm.h>
#include <vorix/pagemap.h>
#include <vorix/sprintf.h>
#include <vorix/writeback.h>
#include <asm/cacheflush.h>

#include "internal.h"

/* How much of a copy at *ppos fits in a buffer of `available` bytes: the
 * count to copy, or 0 for nothing, or -EINVAL for a negative position. */
static ssize_t buffer_span(loff_t pos, size_t count, size_t available)
{
	if (pos < 0)
		return -EINVAL;
	if (static_cast<unsigned long long>(pos) >= available || !count)
		return 0;
	if (count > available - static_cast<size_t>(pos))
		count = available - static_cast<size_t>(pos);
	return static_cast<ssize_t>(count);
}

/* Moves the position past what a copy that left `missed` bytes behind
 * transferred; nothing at all is a fault. */
static ssize_t buffer_copied(loff_t *ppos, size_t count, size_t missed)
{
	if (missed == count)
		return -EFAULT;
	count -= missed;
	*ppos += static_cast<loff_t>(count);
	return static_cast<ssize_t>(count);
}

extern "C" {

ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	ssize_t n = buffer_span(*ppos, count, available);

	if (n <= 0)
		return n;
	size_t len = static_cast<size_t>(n);

	return buffer_copied(ppos, len, copy_to_user(to, static_cast<const char *>(from) + *ppos, len));
}

ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from, size_t count)
{
	ssize_t n = buffer_span(*ppos, count, available);

	if (n <= 0)
		return n;
	size_t len = static_cast<size_t>(n);

	return buffer_copied(ppos, len, copy_from_user(static_cast<char *>(to) + *ppos, from, len));
}

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	ssize_t n = buffer_span(*ppos, count, available);

	if (n <= 0)
		return n;
	memcpy(to, static_cast<const char *>(from) + *ppos, static_cast<size_t>(n));
	*ppos += n;
	return n;
}

int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks)
{
	u64 last_fs_block = num_blocks - 1;

	if (unlikely(num_blocks == 0))
		return 0;
	if (blocksize_bits < 9 || blocksize_bits > 12)
		return -EINVAL;
	u64 last_fs_page = last_fs_block >> (12 - blocksize_bits);

	if (last_fs_block > (~0ULL >> (blocksize_bits - 9)) || last_fs_page > 0xffffffffULL)
		return -EFBIG;
	return 0;
}

} // extern "C"

/* Guards every pinned internal mount pointer and its count. */
static DEFINE_SPINLOCK(pin_fs_lock);

extern "C" {

int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt = nullptr;

	spin_lock(&pin_fs_lock);
	if (unlikely(!*mount)) {
		/* Mounting sleeps: outside the lock, and whoever installs first
		 * wins. */
		spin_unlock(&pin_fs_lock);
		mnt = vfs_kern_mount(type, SB_KERNMOUNT, type->name, nullptr);
		if (IS_ERR(mnt))
			return static_cast<int>(PTR_ERR(mnt));
		spin_lock(&pin_fs_lock);
		if (!*mount)
			*mount = mnt;
	}
	mntget(*mount);
	++*count;
	spin_unlock(&pin_fs_lock);
	/* The mount's own first reference: a loser of the race loses its
	 * mount with it. */
	mntput(mnt);
	return 0;
}

void simple_release_fs(struct vfsmount **mount, int *count)
{
	struct vfsmount *mnt;

	spin_lock(&pin_fs_lock);
	mnt = *mount;
	if (!--*count)
		*mount = nullptr;
	spin_unlock(&pin_fs_lock);
	mntput(mnt);
}

} // extern "C"

/*
 * The directory model: every name that exists is in the dentry cache,
 * pinned there by one extra reference from its creation (d_add, or the
 * reference simple_link takes) to its removal (simple_unlink).
 */

extern "C" {

int always_delete_dentry(const struct dentry *dentry) { return 1; }

const struct dentry_operations simple_dentry_operations = {
	.d_delete = always_delete_dentry,
};

/* A miss is final: the name is added as a negative entry, which goes with
 * its last reference. */
struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	if (dentry->d_name.len > NAME_MAX)
		return static_cast<struct dentry *>(ERR_PTR(-ENAMETOOLONG));
	if (!dentry->d_sb->s_d_op)
		d_set_d_op(dentry, &simple_dentry_operations);
	d_add(dentry, nullptr);
	return nullptr;
}

const struct inode_operations simple_dir_inode_operations = {
	.lookup = simple_lookup,
};

int simple_empty(struct dentry *dentry)
{
	struct dentry *child;
	int ret = 0;

	spin_lock(&dentry->d_lock);
	list_for_each_entry(child, &dentry->d_subdirs, d_child) {
		spin_lock_nested(&child->d_lock, 1); /* a child inside its parent */
		if (simple_positive(child)) {
			spin_unlock(&child->d_lock);
			goto out;
		}
		spin_unlock(&child->d_lock);
	}
	ret = 1;
out:
	spin_unlock(&dentry->d_lock);
	return ret;
}

struct timespec64 simple_inode_init_ts(struct inode *inode)
{
	struct timespec64 ts = inode_set_ctime_current(inode);

	inode->i_atime = ts;
	inode->i_mtime = ts;
	return ts;
}

} // extern "C"

/* The inode's change time and the directory's modification and change
 * times: one instant. */
static void stamp_link_change(struct inode *dir, struct inode *inode)
{
	struct timespec64 ts = inode_set_ctime_current(inode);

	dir->i_mtime = inode_set_ctime_to_ts(dir, ts);
}

extern "C" {

int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(old_dentry);

	stamp_link_change(dir, inode);
	inc_nlink(inode);
	ihold(inode);
	dget(dentry); /* the pin */
	d_instantiate(dentry, inode);
	return 0;
}

int simple_unlink(struct inode *dir, struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);

	stamp_link_change(dir, inode);
	drop_nlink(inode);
	dput(dentry); /* the pin */
	return 0;
}

int simple_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!simple_empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(d_inode(dentry));
	simple_unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

void simple_rename_timestamp(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			     struct dentry *new_dentry)
{
	struct inode *newino = d_inode(new_dentry);

	old_dir->i_mtime = inode_set_ctime_current(old_dir);
	if (new_dir != old_dir)
		new_dir->i_mtime = inode_set_ctime_current(new_dir);
	inode_set_ctime_current(d_inode(old_dentry));
	if (newino)
		inode_set_ctime_current(newino);
}

int simple_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			   struct dentry *new_dentry)
{
	bool old_is_dir = d_is_dir(old_dentry);
	bool new_is_dir = d_is_dir(new_dentry);

	/* A directory that changes parents takes its ".." link along. */
	if (old_dir != new_dir && old_is_dir != new_is_dir) {
		if (old_is_dir) {
			drop_nlink(old_dir);
			inc_nlink(new_dir);
		} else {
			drop_nlink(new_dir);
			inc_nlink(old_dir);
		}
	}
	simple_rename_timestamp(old_dir, old_dentry, new_dir, new_dentry);
	return 0;
}

int simple_rename(struct mnt_idmap *idmap, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags)
{
	bool they_are_dirs = d_is_dir(old_dentry);

	if (flags & ~(RENAME_FLAG_NOREPLACE | RENAME_FLAG_EXCHANGE))
		return -EINVAL;
	if (flags & RENAME_FLAG_EXCHANGE)
		return simple_rename_exchange(old_dir, old_dentry, new_dir, new_dentry);
	if (!simple_empty(new_dentry))
		return -ENOTEMPTY;

	if (d_really_is_positive(new_dentry)) {
		simple_unlink(new_dir, new_dentry);
		if (they_are_dirs) {
			drop_nlink(d_inode(new_dentry));
			drop_nlink(old_dir);
		}
	} else if (they_are_dirs) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	simple_rename_timestamp(old_dir, old_dentry, new_dir, new_dentry);
	return 0;
}

} // extern "C"

/* Anonymous inodes are dirty from birth: nothing ever writes them back. */
static const struct address_space_operations anon_aops = {
	.dirty_folio = noop_dirty_folio,
};

extern "C" {

struct inode *alloc_anon_inode(struct super_block *s)
{
	struct inode *inode = new_inode_pseudo(s);

	if (!inode)
		return static_cast<struct inode *>(ERR_PTR(-ENOMEM));
	inode->i_ino = get_next_ino();
	inode->i_mapping->a_ops = &anon_aops;
	spin_lock(&inode->i_lock);
	inode->i_state = I_DIRTY;
	spin_unlock(&inode->i_lock);
	/* No file type: what it is only its file's operations know. */
	inode->i_mode = S_IRUSR | S_IWUSR;
	inode->i_uid = current_fsuid();
	inode->i_gid = current_fsgid();
	inode->i_flags |= IFLAG_PRIVATE;
	simple_inode_init_ts(inode);
	return inode;
}

} // extern "C"

/*
 * Change versions: i_version holds the version shifted left by one, with
 * bit 0 set once someone has read the current value. A change need only
 * bump the version when it has been seen (or when forced).
 */
static constexpr s64 I_VERSION_QUERIED = 1;
static constexpr s64 I_VERSION_INCREMENT = 2;

extern "C" {

bool inode_maybe_inc_iversion(struct inode *inode, bool force)
{
	s64 cur = atomic64_read(&inode->i_version);
	s64 next;

	do {
		if (!force && !(cur & I_VERSION_QUERIED))
			return false;
		next = (cur & ~I_VERSION_QUERIED) + I_VERSION_INCREMENT;
	} while (!atomic64_try_cmpxchg(&inode->i_version, &cur, next));
	return true;
}

u64 inode_query_iversion(struct inode *inode)
{
	s64 cur = atomic64_read(&inode->i_version);

	while (!(cur & I_VERSION_QUERIED)) {
		if (atomic64_try_cmpxchg(&inode->i_version, &cur, cur | I_VERSION_QUERIED))
			break;
	}
	return static_cast<u64>(cur) >> 1;
}

} // extern "C"

/* ---- pseudo file systems ---- */

extern "C" {

/* CALL SITE: statfs (simple_statfs) once the statfs calls exist. */
const struct super_operations simple_super_operations = {};

} // extern "C"

static int pseudo_fs_fill_super(struct super_block *s, struct fs_context *fc)
{
	struct pseudo_fs_context *ctx = static_cast<struct pseudo_fs_context *>(fc->fs_private);
	struct inode *root;

	s->s_maxbytes = MAX_LFS_FILESIZE;
	s->s_blocksize = PAGE_SIZE;
	s->s_blocksize_bits = PAGE_SHIFT;
	s->s_magic = ctx->magic;
	s->s_op = ctx->ops ?: &simple_super_operations;
	s->s_xattr = ctx->xattr;
	s->s_time_gran = 1;
	root = new_inode(s);
	if (!root)
		return -ENOMEM;

	/* The root exists so that the instance has one: nobody reaches it by
	 * name, and only its owner may use it. */
	root->i_ino = 1;
	root->i_mode = S_IFDIR | S_IRUSR | S_IWUSR;
	simple_inode_init_ts(root);
	s->s_root = d_make_root(root);
	if (!s->s_root)
		return -ENOMEM;
	s->s_d_op = ctx->dops;
	return 0;
}

static int pseudo_fs_get_tree(struct fs_context *fc) { return get_tree_nodev(fc, pseudo_fs_fill_super); }

static void pseudo_fs_free(struct fs_context *fc) { kfree(fc->fs_private); }

static const struct fs_context_operations pseudo_fs_context_ops = {
	.free = pseudo_fs_free,
	.get_tree = pseudo_fs_get_tree,
};

extern "C" {

struct pseudo_fs_context *init_pseudo(struct fs_context *fc, unsigned long magic)
{
	struct pseudo_fs_context *ctx =
		static_cast<struct pseudo_fs_context *>(kzalloc(sizeof(struct pseudo_fs_context), GFP_KERNEL));

	if (likely(ctx)) {
		ctx->magic = magic;
		fc->fs_private = ctx;
		fc->ops = &pseudo_fs_context_ops;
		fc->sb_flags |= SB_NOUSER;
		fc->global = true;
	}
	return ctx;
}

} // extern "C"

/* ---- stable directory offsets ---- */

static constexpr u32 DIR_OFFSET_MIN = 3;          /* the first handed out */
static constexpr u32 DIR_OFFSET_MAX = 0x7ffffffe; /* the last handed out */

static u32 dentry2offset(const struct dentry *dentry)
{
	return static_cast<u32>(reinterpret_cast<uintptr_t>(dentry->d_fsdata));
}

static void offset_set(struct dentry *dentry, u32 offset)
{
	dentry->d_fsdata = reinterpret_cast<void *>(static_cast<uintptr_t>(offset));
}

static struct offset_ctx *offset_ctx_of(struct inode *dir) { return dir->i_op->get_offset_ctx(dir); }

extern "C" {

void simple_offset_init(struct offset_ctx *octx)
{
	xa_init_flags(&octx->xa, XA_FLAGS_ALLOC1);
	octx->next_offset = DIR_OFFSET_MIN;
}

int simple_offset_add(struct offset_ctx *octx, struct dentry *dentry)
{
	u32 offset;
	int ret;

	if (dentry2offset(dentry) != 0)
		return -EBUSY;
	ret = xa_alloc_cyclic(&octx->xa, &offset, dentry, XA_LIMIT(DIR_OFFSET_MIN, DIR_OFFSET_MAX),
			      &octx->next_offset, GFP_KERNEL);
	if (unlikely(ret < 0))
		return ret == -EBUSY ? -ENOSPC : ret;
	offset_set(dentry, offset);
	return 0;
}

void simple_offset_remove(struct offset_ctx *octx, struct dentry *dentry)
{
	u32 offset = dentry2offset(dentry);

	if (offset == 0)
		return;
	xa_erase(&octx->xa, offset);
	offset_set(dentry, 0);
}

void simple_offset_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry)
{
	struct offset_ctx *old_ctx = offset_ctx_of(old_dir);
	struct offset_ctx *new_ctx = offset_ctx_of(new_dir);
	u32 offset = dentry2offset(new_dentry);

	/* The caller gave the target name an offset first. */
	if (WARN_ON(!offset))
		return;
	simple_offset_remove(old_ctx, old_dentry);
	offset_set(new_dentry, 0);
	void *ret = xa_store(&new_ctx->xa, offset, old_dentry, GFP_KERNEL);

	if (WARN_ON(xa_is_err(ret)))
		return;
	offset_set(old_dentry, offset);
}

int simple_offset_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
				  struct dentry *new_dentry)
{
	struct offset_ctx *old_ctx = offset_ctx_of(old_dir);
	struct offset_ctx *new_ctx = offset_ctx_of(new_dir);
	u32 old_index = dentry2offset(old_dentry);
	u32 new_index = dentry2offset(new_dentry);
	void *ret;

	if (WARN_ON(!old_index || !new_index))
		return -EINVAL;

	ret = xa_store(&new_ctx->xa, new_index, old_dentry, GFP_KERNEL);
	if (WARN_ON(xa_is_err(ret)))
		return xa_err(ret);
	ret = xa_store(&old_ctx->xa, old_index, new_dentry, GFP_KERNEL);
	if (WARN_ON(xa_is_err(ret))) {
		/* Put the index back as it was. */
		(void)xa_store(&new_ctx->xa, new_index, new_dentry, GFP_KERNEL);
		return xa_err(ret);
	}
	offset_set(old_dentry, new_index);
	offset_set(new_dentry, old_index);
	simple_rename_exchange(old_dir, old_dentry, new_dir, new_dentry);
	return 0;
}

void simple_offset_destroy(struct offset_ctx *octx) { xa_destroy(&octx->xa); }

} // extern "C"

/* ---- directory reading ---- */

extern "C" {

unsigned long parent_ino(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	unsigned long ino = dentry->d_parent->d_inode->i_ino;
	spin_unlock(&dentry->d_lock);
	return ino;
}

bool dir_emit_dots(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;

	if (ctx->pos == 0) {
		if (!dir_emit(ctx, ".", 1, d_inode(dentry)->i_ino, DT_DIR))
			return false;
		ctx->pos = 1;
	}
	if (ctx->pos == 1) {
		if (!dir_emit(ctx, "..", 2, parent_ino(dentry), DT_DIR))
			return false;
		ctx->pos = 2;
	}
	return true;
}

ssize_t generic_read_dir(struct file *, char __user *, size_t, loff_t *) { return -EISDIR; }

int noop_fsync(struct file *, loff_t, loff_t, int) { return 0; }

} // extern "C"

/* The position a directory seek asks for: from the start or from the
 * current position only, never negative; -EINVAL otherwise. */
static loff_t dir_seek_target(struct file *file, loff_t offset, int whence)
{
	if (whence == SEEK_CUR)
		offset += file->f_pos;
	else if (whence != SEEK_SET)
		return -EINVAL;
	return offset < 0 ? -EINVAL : offset;
}

static bool emit_child(struct dir_context *ctx, struct dentry *child)
{
	struct inode *inode = d_inode(child);

	return dir_emit(ctx, reinterpret_cast<const char *>(child->d_name.name), static_cast<int>(child->d_name.len),
			inode->i_ino, fs_umode_to_dtype(inode->i_mode));
}

/*
 * The count-th positive child after p, with a reference, or null; drops
 * last. Other readers' cursors are skipped so that they are never counted;
 * a long walk parks the cursor and lets the lock go now and then.
 */
static struct dentry *scan_positives(struct dentry *cursor, struct list_head *p, loff_t count, struct dentry *last)
{
	struct dentry *dentry = cursor->d_parent, *found = nullptr;

	spin_lock(&dentry->d_lock);
	while ((p = p->next) != &dentry->d_subdirs) {
		struct dentry *d = list_entry(p, struct dentry, d_child);

		if (d->d_flags & DENTRY_CURSOR)
			continue;
		if (simple_positive(d) && !--count) {
			spin_lock_nested(&d->d_lock, 1); /* a child inside its parent */
			if (simple_positive(d))
				found = dget_dlock(d);
			spin_unlock(&d->d_lock);
			if (likely(found))
				break;
			count = 1;
		}
		if (need_resched()) {
			list_move(&cursor->d_child, p);
			p = &cursor->d_child;
			spin_unlock(&dentry->d_lock);
			spin_lock(&dentry->d_lock);
		}
	}
	spin_unlock(&dentry->d_lock);
	dput(last);
	return found;
}

extern "C" {

int dcache_dir_open(struct inode *, struct file *file)
{
	file->private_data = d_alloc_cursor(file->f_path.dentry);
	return file->private_data ? 0 : -ENOMEM;
}

int dcache_dir_close(struct inode *, struct file *file)
{
	dput(static_cast<struct dentry *>(file->private_data));
	return 0;
}

loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence)
{
	struct dentry *dentry = file->f_path.dentry;

	offset = dir_seek_target(file, offset, whence);
	if (offset < 0)
		return offset;
	if (offset != file->f_pos) {
		struct dentry *cursor = static_cast<struct dentry *>(file->private_data);
		struct dentry *to = nullptr;

		inode_lock_shared(dentry->d_inode);
		if (offset > 2)
			to = scan_positives(cursor, &dentry->d_subdirs, offset - 2, nullptr);
		spin_lock(&dentry->d_lock);
		if (to)
			list_move(&cursor->d_child, &to->d_child);
		else
			list_del_init(&cursor->d_child);
		spin_unlock(&dentry->d_lock);
		dput(to);
		file->f_pos = offset;
		inode_unlock_shared(dentry->d_inode);
	}
	return offset;
}

/* Positions: 0 ".", 1 "..", 2 + n the n-th positive child in list order.
 * The cursor waits right before the next child to report. */
int dcache_readdir(struct file *file, struct dir_context *ctx)
{
	struct dentry *dentry = file->f_path.dentry;
	struct dentry *cursor = static_cast<struct dentry *>(file->private_data);
	struct dentry *next = nullptr;
	struct list_head *p;

	if (!dir_emit_dots(file, ctx))
		return 0;
	if (ctx->pos == 2)
		p = &dentry->d_subdirs;
	else if (!list_empty(&cursor->d_child))
		p = &cursor->d_child;
	else
		return 0;

	while ((next = scan_positives(cursor, p, 1, next)) != nullptr) {
		if (!emit_child(ctx, next))
			break;
		ctx->pos++;
		p = &next->d_child;
	}
	spin_lock(&dentry->d_lock);
	if (next)
		list_move_tail(&cursor->d_child, &next->d_child);
	else
		list_del_init(&cursor->d_child);
	spin_unlock(&dentry->d_lock);
	dput(next);
	return 0;
}

const struct file_operations simple_dir_operations = {
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.iterate_shared = dcache_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = noop_fsync,
};

} // extern "C"

/* ---- stable offsets: reading and seeking ---- */

static constexpr loff_t DIR_OFFSET_EOD = 0x7fffffff; /* the end of the directory */

/* The positive entry with the smallest offset at or above pos, with a
 * reference, or null. Readings go by offset, not by list order, so an
 * entry is reported once however its neighbours come and go. */
static struct dentry *offset_find_next(struct offset_ctx *octx, loff_t pos)
{
	unsigned long index = static_cast<unsigned long>(max<loff_t>(pos, DIR_OFFSET_MIN));
	struct dentry *child, *found = nullptr;

	if (pos > DIR_OFFSET_MAX)
		return nullptr;
	rcu_read_lock();
	while ((child = static_cast<struct dentry *>(xa_find(&octx->xa, &index, DIR_OFFSET_MAX, XA_PRESENT)))) {
		spin_lock(&child->d_lock);
		if (simple_positive(child))
			found = dget_dlock(child);
		spin_unlock(&child->d_lock);
		if (found || index == DIR_OFFSET_MAX)
			break;
		index++;
	}
	rcu_read_unlock();
	return found;
}

static int offset_readdir(struct file *file, struct dir_context *ctx)
{
	struct offset_ctx *octx = offset_ctx_of(d_inode(file->f_path.dentry));

	if (!dir_emit_dots(file, ctx))
		return 0;
	while (ctx->pos != DIR_OFFSET_EOD) {
		struct dentry *d = offset_find_next(octx, ctx->pos);

		if (!d) {
			ctx->pos = DIR_OFFSET_EOD;
			break;
		}
		ctx->pos = dentry2offset(d);
		bool taken = emit_child(ctx, d);
		dput(d);
		if (!taken)
			break;
		ctx->pos++;
	}
	return 0;
}

static loff_t offset_dir_llseek(struct file *file, loff_t offset, int whence)
{
	offset = dir_seek_target(file, offset, whence);
	if (offset < 0)
		return offset;
	return vfs_setpos(file, offset, U32_MAX);
}

extern "C" const struct file_operations simple_offset_dir_operations = {
	.llseek = offset_dir_llseek,
	.read = generic_read_dir,
	.iterate_shared = offset_readdir,
	.fsync = noop_fsync,
};

/* ---- attributes, opens and links ---- */

extern "C" {

int simple_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	int error = setattr_prepare(idmap, dentry, iattr);

	if (error)
		return error;
	if (iattr->ia_valid & IA_SIZE)
		truncate_setsize(inode, iattr->ia_size);
	setattr_copy(idmap, inode, iattr);
	__mark_inode_dirty(inode, I_DIRTY_SYNC | I_DIRTY_DATASYNC | I_DIRTY_PAGES);
	return 0;
}

int simple_getattr(struct mnt_idmap *, const struct path *path, struct kstat *stat, u32 request_mask, unsigned int)
{
	struct inode *inode = d_inode(path->dentry);

	generic_fillattr(&nop_mnt_idmap, request_mask, inode, stat);
	stat->blocks = static_cast<u64>(inode->i_mapping->nrpages) << (PAGE_SHIFT - 9);
	return 0;
}

int simple_open(struct inode *inode, struct file *file)
{
	if (inode->i_private)
		file->private_data = inode->i_private;
	return 0;
}

const char *simple_get_link(struct dentry *, struct inode *inode, struct delayed_call *) { return inode->i_link; }

void kfree_link(void *p) { kfree(p); }

const struct inode_operations simple_symlink_inode_operations = {
	.get_link = simple_get_link,
};

} // extern "C"

/* ---- permanently empty directories ---- */

static struct dentry *empty_dir_lookup(struct inode *, struct dentry *, unsigned int)
{
	return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
}

static int empty_dir_getattr(struct mnt_idmap *, const struct path *path, struct kstat *stat, u32 request_mask,
			     unsigned int)
{
	generic_fillattr(&nop_mnt_idmap, request_mask, d_inode(path->dentry), stat);
	return 0;
}

static int empty_dir_setattr(struct mnt_idmap *, struct dentry *, struct iattr *) { return -EPERM; }

static ssize_t empty_dir_listxattr(struct dentry *, char *, size_t) { return -EOPNOTSUPP; }

static const struct inode_operations empty_dir_inode_operations = {
	.lookup = empty_dir_lookup,
	.permission = generic_permission,
	.setattr = empty_dir_setattr,
	.getattr = empty_dir_getattr,
	.listxattr = empty_dir_listxattr,
};

static loff_t empty_dir_llseek(struct file *file, loff_t offset, int whence)
{
	return generic_file_llseek_size(file, offset, whence, 2, 2);
}

static int empty_dir_readdir(struct file *file, struct dir_context *ctx)
{
	dir_emit_dots(file, ctx);
	return 0;
}

static const struct file_operations empty_dir_operations = {
	.llseek = empty_dir_llseek,
	.read = generic_read_dir,
	.iterate_shared = empty_dir_readdir,
	.fsync = noop_fsync,
};

extern "C" {

void make_empty_dir_inode(struct inode *inode)
{
	set_nlink(inode, 2);
	inode->i_mode = S_IFDIR | 0555;
	inode->i_uid = GLOBAL_ROOT_UID;
	inode->i_gid = GLOBAL_ROOT_GID;
	inode->i_rdev = 0;
	inode->i_size = 0;
	inode->i_blkbits = PAGE_SHIFT;
	inode->i_blocks = 0;
	inode->i_op = &empty_dir_inode_operations;
	inode->i_opflags &= ~OPFLAG_XATTR;
	inode->i_fop = &empty_dir_operations;
}

bool is_empty_dir_inode(struct inode *inode)
{
	return inode->i_fop == &empty_dir_operations && inode->i_op == &empty_dir_inode_operations;
}

} // extern "C"

/* ---- super blocks from a table of files ---- */

extern "C" int simple_fill_super(struct super_block *s, unsigned long magic, const struct tree_descr *files)
{
	struct inode *inode;
	struct dentry *root, *dentry;

	s->s_blocksize = PAGE_SIZE;
	s->s_blocksize_bits = PAGE_SHIFT;
	s->s_magic = magic;
	s->s_op = &simple_super_operations;
	s->s_time_gran = 1;

	inode = new_inode(s);
	if (!inode)
		return -ENOMEM;
	/* Number 1 is the root's: the table's files start at 2. */
	inode->i_ino = 1;
	inode->i_mode = S_IFDIR | 0755;
	simple_inode_init_ts(inode);
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	set_nlink(inode, 2);
	root = d_make_root(inode);
	if (!root)
		return -ENOMEM;
	for (unsigned long i = 0; !files->name || files->name[0]; i++, files++) {
		if (!files->name)
			continue;
		if (unlikely(i == 1))
			printk(KERN_WARNING "%s: %s passed in a files arraywith an index of 1!\n", __func__,
			       s->s_type->name);
		dentry = d_alloc_name(root, files->name);
		if (!dentry)
			goto out;
		inode = new_inode(s);
		if (!inode) {
			dput(dentry);
			goto out;
		}
		inode->i_mode = static_cast<umode_t>(S_IFREG | files->mode);
		simple_inode_init_ts(inode);
		inode->i_fop = files->ops;
		inode->i_ino = i;
		d_add(dentry, inode); /* the reference is the pin */
	}
	s->s_root = root;
	return 0;
out:
	d_genocide(root);
	shrink_dcache_parent(root);
	dput(root);
	return -ENOMEM;
}

/* ---- recursive removal ---- */

/* The next positive child of parent after prev (its first with none),
 * with a reference; prev's reference is dropped. */
static struct dentry *find_next_child(struct dentry *parent, struct dentry *prev)
{
	struct dentry *child = nullptr;
	struct list_head *p;

	spin_lock(&parent->d_lock);
	p = prev ? &prev->d_child : &parent->d_subdirs;
	while ((p = p->next) != &parent->d_subdirs) {
		struct dentry *d = list_entry(p, struct dentry, d_child);

		if (!simple_positive(d))
			continue;
		spin_lock_nested(&d->d_lock, 1); /* a child inside its parent */
		if (simple_positive(d))
			child = dget_dlock(d);
		spin_unlock(&d->d_lock);
		if (likely(child))
			break;
	}
	spin_unlock(&parent->d_lock);
	dput(prev);
	return child;
}

/*
 * Removes the subtree at dentry bottom-up, holding one inode lock at a
 * time; each removed entry is invalidated (mounts on it go too), reported
 * to listeners, handed to callback and unpinned.
 */
extern "C" void simple_recursive_removal(struct dentry *dentry, void (*callback)(struct dentry *))
{
	struct dentry *victim = nullptr, *child;
	struct inode *inode = d_inode(dentry);

	dget(dentry);
	inode_lock(inode);
	if (d_is_dir(dentry))
		inode->i_flags |= IFLAG_DEAD;
	child = dentry;
	for (;;) {
		struct dentry *next = find_next_child(child, victim);

		victim = nullptr;
		if (next) {
			/* Down into the child; inode is child's. */
			inode_unlock(inode);
			child = next;
			inode = d_inode(child);
			inode_lock(inode);
			if (d_is_dir(child))
				inode->i_flags |= IFLAG_DEAD;
			continue;
		}
		/* Nothing left below child: it goes, then its parent is next. */
		inode = d_inode(child);
		inode_set_ctime_current(inode);
		clear_nlink(inode);
		inode_unlock(inode);
		victim = child;
		child = victim->d_parent;
		inode = d_inode(child);
		inode_lock(inode);
		if (simple_positive(victim)) {
			d_invalidate(victim);
			if (d_is_dir(victim))
				fsnotify_rmdir(inode, victim);
			else
				fsnotify_unlink(inode, victim);
			if (callback)
				callback(victim);
			dput(victim); /* the pin */
		}
		if (victim == dentry) {
			inode->i_mtime = inode_set_ctime_current(inode);
			if (d_is_dir(dentry))
				drop_nlink(inode);
			inode_unlock(inode);
			dput(dentry);
			return;
		}
	}
}

/*
 * Transaction files: one request written per open file, answered in the
 * same page, then read back. The page holds the answer's length first, so
 * a reader that sees the length sees the answer.
 */
struct simple_transaction_argresp {
	ssize_t size; /* 0 until the answer is published */
	char data[PAGE_SIZE - sizeof(ssize_t)];
};
static_assert(sizeof(struct simple_transaction_argresp) == PAGE_SIZE);

/* Makes attaching the request page to an open file atomic. */
static DEFINE_SPINLOCK(simple_transaction_lock);

extern "C" {

char *simple_transaction_get(struct file *file, const char __user *buf, size_t size)
{
	if (size > SIMPLE_TRANSACTION_LIMIT)
		return static_cast<char *>(ERR_PTR(-EFBIG));
	auto *ar = reinterpret_cast<struct simple_transaction_argresp *>(get_zeroed_page(GFP_KERNEL));
	if (!ar)
		return static_cast<char *>(ERR_PTR(-ENOMEM));

	spin_lock(&simple_transaction_lock);
	if (file->private_data) {
		spin_unlock(&simple_transaction_lock);
		free_page(reinterpret_cast<unsigned long>(ar));
		return static_cast<char *>(ERR_PTR(-EBUSY));
	}
	file->private_data = ar;
	spin_unlock(&simple_transaction_lock);

	if (copy_from_user(ar->data, buf, size))
		return static_cast<char *>(ERR_PTR(-EFAULT));
	return ar->data;
}

void simple_transaction_set(struct file *file, size_t n)
{
	auto *ar = static_cast<struct simple_transaction_argresp *>(file->private_data);

	/* An answer cannot be longer than the page holds. */
	if (WARN_ON(n > sizeof(ar->data)))
		n = sizeof(ar->data);
	smp_mb();
	ar->size = static_cast<ssize_t>(n);
}

ssize_t simple_transaction_read(struct file *file, char __user *buf, size_t size, loff_t *pos)
{
	auto *ar = static_cast<struct simple_transaction_argresp *>(file->private_data);

	if (!ar)
		return 0;
	ssize_t n = READ_ONCE(ar->size);

	smp_rmb();
	return simple_read_from_buffer(buf, size, pos, ar->data, static_cast<size_t>(n));
}

int simple_transaction_release(struct inode *, struct file *file)
{
	free_page(reinterpret_cast<unsigned long>(file->private_data));
	return 0;
}

} // extern "C"

/* An open attribute file: one 64-bit value shown and set through the
 * callbacks, with the text of the last reading kept for a reading in parts. */
struct simple_attr {
	int (*get)(void *, u64 *);
	int (*set)(void *, u64);
	char get_buf[24]; /* mutex */
	char set_buf[24]; /* mutex */
	void *data;
	const char *fmt;
	struct mutex mutex;
};

extern "C" {

int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt)
{
	auto *attr = static_cast<struct simple_attr *>(kzalloc(sizeof(struct simple_attr), GFP_KERNEL));

	if (!attr)
		return -ENOMEM;
	attr->get = get;
	attr->set = set;
	attr->data = inode->i_private;
	attr->fmt = fmt;
	mutex_init(&attr->mutex);
	file->private_data = attr;
	return nonseekable_open(inode, file);
}

int simple_attr_release(struct inode *, struct file *file)
{
	kfree(file->private_data);
	return 0;
}

/* The value as text, from a reading begun earlier or read afresh. */
static ssize_t simple_attr_text(struct simple_attr *attr, loff_t pos) REQUIRES(&attr->mutex)
{
	if (pos && attr->get_buf[0])
		return static_cast<ssize_t>(strlen(attr->get_buf));
	u64 val;
	int ret = attr->get(attr->data, &val);

	if (ret)
		return ret;
	return scnprintf(attr->get_buf, sizeof(attr->get_buf), attr->fmt, static_cast<unsigned long long>(val));
}

ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	auto *attr = static_cast<struct simple_attr *>(file->private_data);

	if (!attr->get)
		return -EACCES;
	int err = mutex_lock_interruptible(&attr->mutex);
	if (err)
		return err;
	ssize_t ret = simple_attr_text(attr, *ppos);

	if (ret >= 0)
		ret = simple_read_from_buffer(buf, len, ppos, attr->get_buf, static_cast<size_t>(ret));
	mutex_unlock(&attr->mutex);
	return ret;
}

} // extern "C"

/*
 * The text of a write is one number of at most 23 characters, with one
 * newline allowed after it. Longer text is refused rather than cut short:
 * parsing only its first 23 characters would store a value the writer
 * never wrote while reporting the whole write as done.
 */
static ssize_t simple_attr_store(struct simple_attr *attr, const char __user *buf, size_t len, bool is_signed)
	REQUIRES(&attr->mutex)
{
	const size_t max = sizeof(attr->set_buf) - 1;
	size_t size = len < max ? len : max;

	if (len > max + 1)
		return -EINVAL;
	if (copy_from_user(attr->set_buf, buf, size))
		return -EFAULT;
	if (len == max + 1) {
		char last;

		if (copy_from_user(&last, buf + max, 1))
			return -EFAULT;
		if (last != '\n')
			return -EINVAL;
	}
	attr->set_buf[size] = 0;
	u64 val;
	int ret;

	if (is_signed) {
		long long s;

		ret = kstrtoll(attr->set_buf, 0, &s);
		val = static_cast<u64>(s);
	} else {
		unsigned long long u;

		ret = kstrtoull(attr->set_buf, 0, &u);
		val = u;
	}
	if (!ret)
		ret = attr->set(attr->data, val);
	return ret ? ret : static_cast<ssize_t>(len);
}

static ssize_t simple_attr_write_xsigned(struct file *file, const char __user *buf, size_t len, bool is_signed)
{
	auto *attr = static_cast<struct simple_attr *>(file->private_data);

	if (!attr->set)
		return -EACCES;
	int err = mutex_lock_interruptible(&attr->mutex);
	if (err)
		return err;
	ssize_t ret = simple_attr_store(attr, buf, len, is_signed);

	mutex_unlock(&attr->mutex);
	return ret;
}

extern "C" {

ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *)
{
	return simple_attr_write_xsigned(file, buf, len, false);
}

ssize_t simple_attr_write_signed(struct file *file, const char __user *buf, size_t len, loff_t *)
{
	return simple_attr_write_xsigned(file, buf, len, true);
}

} // extern "C"

/* ---- files that live only in the page cache ---- */

extern "C" {

int simple_read_folio(struct file *, struct folio *folio)
{
	/* A memory file has nothing to read: a missing page reads as zeros. */
	zero_user_segments(folio_page(folio, 0), 0, static_cast<unsigned int>(folio_size(folio)), 0, 0);
	for (long i = 0; i < folio_nr_pages(folio); i++)
		flush_dcache_page(folio_page(folio, static_cast<unsigned long>(i)));
	folio_mark_uptodate(folio);
	folio_unlock(folio);
	return 0;
}

int simple_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned int len,
		       struct page **pagep, void **)
{
	pgoff_t index = static_cast<pgoff_t>(pos >> PAGE_SHIFT);
	struct folio *folio = __filemap_get_folio(mapping, index, FGP_WRITEBEGIN, mapping_gfp_mask(mapping));

	if (IS_ERR(folio))
		return static_cast<int>(PTR_ERR(folio));
	*pagep = folio_page(folio, 0);
	if (!folio_test_uptodate(folio) && len != folio_size(folio)) {
		auto from = static_cast<unsigned int>(pos - folio_pos(folio));

		zero_user_segments(folio_page(folio, 0), 0, from, from + len,
				   static_cast<unsigned int>(folio_size(folio)));
	}
	return 0;
}

int simple_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned int len,
		     unsigned int copied, struct page *page, void *)
{
	struct folio *folio = page_folio(page);
	struct inode *inode = mapping->host;
	loff_t last_pos = pos + copied;

	if (!folio_test_uptodate(folio)) {
		if (copied < len) {
			auto from = static_cast<unsigned int>(pos - folio_pos(folio));

			zero_user_segments(folio_page(folio, 0), from + copied, from + len, 0, 0);
		}
		folio_mark_uptodate(folio);
	}
	/* The caller holds the inode lock, so the size cannot change under us. */
	if (last_pos > inode->i_size)
		i_size_write(inode, last_pos);
	folio_mark_dirty(folio);
	folio_unlock(folio);
	folio_put(folio);
	return static_cast<int>(copied);
}

const struct address_space_operations ram_aops = {
	.read_folio = simple_read_folio,
	.dirty_folio = noop_dirty_folio,
	.write_begin = simple_write_begin,
	.write_end = simple_write_end,
};

int __generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;
	int err = file_write_and_wait_range(file, start, end);

	if (err)
		return err;
	int ret;
	{
		inode_lock(inode);
		ret = sync_mapping_buffers(inode->i_mapping);
		spin_lock(&inode->i_lock);
		unsigned long state = inode->i_state;
		spin_unlock(&inode->i_lock);
		if ((state & I_DIRTY_ALL) && (!datasync || (state & I_DIRTY_DATASYNC))) {
			err = sync_inode_metadata(inode, 1);
			if (!ret)
				ret = err;
		}
		inode_unlock(inode);
	}
	err = file_check_and_advance_wb_err(file);
	return ret ? ret : err;
}

int generic_file_fsync(struct file *file, loff_t start, loff_t end, int datasync)
{
	struct inode *inode = file->f_mapping->host;
	int err = __generic_file_fsync(file, start, end, datasync);

	if (err)
		return err;
	return blkdev_issue_flush(inode->i_sb->s_bdev);
}

ssize_t noop_direct_IO(struct kiocb *, struct iov_iter *) { return -EINVAL; }

int simple_nosetlease(struct file *, int, struct file_lock **, void **) { return -EINVAL; }

ssize_t direct_write_fallback(struct kiocb *iocb, struct iov_iter *, ssize_t direct_written,
			      ssize_t buffered_written)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;
	loff_t pos = iocb->ki_pos - buffered_written;
	loff_t end = iocb->ki_pos - 1;

	if (buffered_written < 0)
		return direct_written ? direct_written : buffered_written;
	/* The buffered part must reach the disk and leave the cache, so later
	 * direct reads see it. */
	int err = filemap_write_and_wait_range(mapping, pos, end);

	if (err < 0) {
		iocb->ki_pos -= buffered_written;
		return direct_written ? direct_written : err;
	}
	invalidate_mapping_pages(mapping, static_cast<pgoff_t>(pos >> PAGE_SHIFT),
				 static_cast<pgoff_t>(end >> PAGE_SHIFT));
	return direct_written + buffered_written;
}

/* Names seen without the encryption key go stale once the key arrives. */
const struct dentry_operations generic_encrypted_dentry_ops = {
	.d_revalidate = fscrypt_d_revalidate,
};

void generic_set_encrypted_ci_d_ops(struct dentry *dentry)
{
	if (dentry->d_flags & DENTRY_NO_KEY_NAME)
		d_set_d_op(dentry, &generic_encrypted_dentry_ops);
}

} // extern "C"
