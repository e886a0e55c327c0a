/*
 * A task's file-system context: its root, current directory and umask,
 * shared by tasks cloned with the share-context flag.
 */
#include <vorix/errno.h>
#include <vorix/fs_struct.h>
#include <vorix/mount.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/sched/task.h>
#include <vorix/slab.h>

#include <vorix/dcache.h>

extern "C" {

struct fs_struct init_fs = {
	.users = 1,
	.lock = __SPIN_LOCK_UNLOCKED(init_fs.lock),
	.seq = SEQCNT_ZERO(init_fs.seq),
	.umask = 0022,
	.in_exec = 0,
	.root = {nullptr, nullptr},
	.pwd = {nullptr, nullptr},
};

/* "fs_cache", made by process set-up before the first fork. */
struct kmem_cache *fs_cachep;

int current_umask(void) { return current->fs->umask; }

} // extern "C"

/* Swaps in a held copy of path and drops the old one after the lock. */
static void replace_path(struct fs_struct *fs, struct path *slot, const struct path *path)
{
	struct path old;

	path_get(path);
	spin_lock(&fs->lock);
	write_seqcount_begin(&fs->seq);
	old = *slot;
	*slot = *path;
	write_seqcount_end(&fs->seq);
	spin_unlock(&fs->lock);
	if (old.dentry)
		path_put(&old);
}

extern "C" {

void set_fs_root(struct fs_struct *fs, const struct path *path) { replace_path(fs, &fs->root, path); }

void set_fs_pwd(struct fs_struct *fs, const struct path *path) { replace_path(fs, &fs->pwd, path); }

void chroot_fs_refs(const struct path *old_root, const struct path *new_root)
{
	struct task_struct *g, *p;
	int count = 0;

	read_lock(&tasklist_lock);
	for_each_process(g) for_each_thread(g, p) {
		task_lock(p);
		struct fs_struct *fs = p->fs;

		if (fs) {
			int hits = 0;

			spin_lock(&fs->lock);
			write_seqcount_begin(&fs->seq);
			if (path_equal(&fs->root, old_root)) {
				fs->root = *new_root;
				hits++;
			}
			if (path_equal(&fs->pwd, old_root)) {
				fs->pwd = *new_root;
				hits++;
			}
			write_seqcount_end(&fs->seq);
			spin_unlock(&fs->lock);
			while (hits--) {
				count++;
				path_get(new_root);
			}
		}
		task_unlock(p);
	}
	read_unlock(&tasklist_lock);
	while (count--)
		path_put(old_root);
}

void free_fs_struct(struct fs_struct *fs)
{
	if (fs->root.dentry)
		path_put(&fs->root);
	if (fs->pwd.dentry)
		path_put(&fs->pwd);
	kmem_cache_free(fs_cachep, fs);
}

void exit_fs(struct task_struct *tsk)
{
	struct fs_struct *fs = tsk->fs;

	if (fs) {
		int kill;

		task_lock(tsk);
		spin_lock(&fs->lock);
		tsk->fs = nullptr;
		kill = !--fs->users;
		spin_unlock(&fs->lock);
		task_unlock(tsk);
		if (kill)
			free_fs_struct(fs);
	}
}

struct fs_struct *copy_fs_struct(struct fs_struct *old)
{
	struct fs_struct *fs = static_cast<struct fs_struct *>(kmem_cache_alloc(fs_cachep, GFP_KERNEL));

	if (fs) {
		fs->users = 1;
		fs->in_exec = 0;
		spin_lock_init(&fs->lock);
		seqcount_init(&fs->seq);
		fs->umask = old->umask;
		spin_lock(&old->lock);
		fs->root = old->root;
		if (fs->root.dentry)
			path_get(&fs->root);
		fs->pwd = old->pwd;
		if (fs->pwd.dentry)
			path_get(&fs->pwd);
		spin_unlock(&old->lock);
	}
	return fs;
}

int unshare_fs_struct(void)
{
	struct fs_struct *fs = current->fs;
	struct fs_struct *new_fs = copy_fs_struct(fs);
	int kill;

	if (!new_fs)
		return -ENOMEM;
	task_lock(current);
	spin_lock(&fs->lock);
	kill = !--fs->users;
	current->fs = new_fs;
	spin_unlock(&fs->lock);
	task_unlock(current);
	if (kill)
		free_fs_struct(fs);
	return 0;
}

} // extern "C"

/* A consistent held copy of one of the context's paths. */
static void get_fs_path(struct fs_struct *fs, const struct path *slot, struct path *out)
{
	spin_lock(&fs->lock);
	*out = *slot;
	path_get(out);
	spin_unlock(&fs->lock);
}

void get_fs_root(struct fs_struct *fs, struct path *root) { get_fs_path(fs, &fs->root, root); }
void get_fs_pwd(struct fs_struct *fs, struct path *pwd) { get_fs_path(fs, &fs->pwd, pwd); }
