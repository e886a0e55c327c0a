/*
 * File-change notification with a recording back end on a named tree:
 * marks and the object masks they make, events reaching the object's and
 * the watching directory's listeners (names, child flag, rename cookies),
 * the queue with its single overflow event, permission answers, and the
 * tear-down of groups, objects and super blocks.
 */
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/fsnotify.h>
#include <vorix/fsnotify_backend.h>
#include <vorix/ktest.h>
#include <vorix/namei.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <uapi/vorix/fcntl.h>

#include "tree_fixture.h"

namespace {

using tree_fixture::add;
using tree_fixture::tree;

struct record {
	u32 mask;
	char name[16];
	u32 cookie;
	struct inode *inode;
	struct inode *dir;
	struct fsnotify_mark *mark;
};

/* One listener: what it heard, and what it answers. */
struct listener {
	struct fsnotify_group *group;
	record got[16];
	int n;
	int answer;
	int freeing; /* freeing_mark calls */
};

listener *listener_of(struct fsnotify_group *group) { return static_cast<listener *>(group->private_data); }

int record_event(struct fsnotify_mark *mark, u32 mask, struct inode *inode, struct inode *dir,
		 const struct qstr *name, u32 cookie)
{
	listener *l = listener_of(mark->group);

	if (l->n < 16) {
		record &r = l->got[l->n++];
		r = {};
		r.mask = mask;
		if (name)
			strscpy(r.name, reinterpret_cast<const char *>(name->name), sizeof(r.name));
		r.cookie = cookie;
		r.inode = inode;
		r.dir = dir;
		r.mark = mark;
	}
	return (mask & ALL_FSNOTIFY_PERM_EVENTS) ? l->answer : 0;
}

void count_freeing(struct fsnotify_mark *, struct fsnotify_group *group) { listener_of(group)->freeing++; }
void free_test_mark(struct fsnotify_mark *mark) { kfree(mark); }
void free_test_event(struct fsnotify_group *, struct fsnotify_event *event) { kfree(event); }

constinit const struct fsnotify_ops recording_ops = {
	.handle_inode_event = record_event,
	.freeing_mark = count_freeing,
	.free_event = free_test_event,
	.free_mark = free_test_mark,
};

bool start(listener *l, int flags = 0)
{
	*l = {};
	l->group = fsnotify_alloc_group(&recording_ops, flags);
	if (IS_ERR(l->group))
		return false;
	l->group->private_data = l;
	return true;
}

void stop(listener *l)
{
	if (!IS_ERR_OR_NULL(l->group))
		fsnotify_destroy_group(l->group);
	l->group = nullptr;
}

/* A mark of the listener on the inode; the caller keeps a reference. */
struct fsnotify_mark *watch(listener *l, struct inode *inode, u32 mask, int *err = nullptr)
{
	struct fsnotify_mark *mark = static_cast<struct fsnotify_mark *>(kmalloc(sizeof(*mark), GFP_KERNEL));

	if (!mark)
		return nullptr;
	fsnotify_init_mark(mark, l->group);
	mark->mask = mask;
	int e = fsnotify_add_inode_mark(mark, inode, 0);
	if (err)
		*err = e;
	if (e) {
		fsnotify_put_mark(mark);
		return nullptr;
	}
	return mark;
}

void unwatch(listener *l, struct fsnotify_mark *mark)
{
	fsnotify_destroy_mark(mark, l->group);
	fsnotify_put_mark(mark);
}

/* ---- marks ---- */

void marks_make_the_object_mask_body(ktest *t)
{
	tree tr;
	listener a, b, dups;
	if (!build(&tr) || !start(&a) || !start(&b) || !start(&dups, FSN_GROUP_DUPS)) {
		KEXPECT_TRUE(t, false);
		stop(&a);
		stop(&b);
		teardown(&tr);
		return;
	}
	struct dentry *f = add(&tr, nullptr, "f", S_IFREG | 0644);
	KASSERT_TRUE(t, f);
	struct inode *inode = d_inode(f);
	struct super_block *sb = tr.f.sb;
	int count = atomic_read(&inode->i_count);

	struct fsnotify_mark *ma = watch(&a, inode, FSN_OPEN);
	KASSERT_TRUE(t, ma);
	KEXPECT_EQ(t, inode->i_fsnotify_mask, FSN_OPEN);
	/* The connector pins the inode and counts on the super block twice. */
	KEXPECT_EQ(t, atomic_read(&inode->i_count), count + 1);
	KEXPECT_EQ(t, atomic_long_read(&sb->s_fsnotify_connectors), 2L);

	int err = 0;
	KEXPECT_TRUE(t, watch(&a, inode, FSN_CLOSE, &err) == nullptr);
	KEXPECT_EQ(t, err, -EEXIST);
	struct fsnotify_mark *mb = watch(&b, inode, FSN_ACCESS);
	struct fsnotify_mark *d1 = watch(&dups, inode, FSN_MODIFY);
	struct fsnotify_mark *d2 = watch(&dups, inode, FSN_ATTRIB);
	KASSERT_TRUE(t, mb && d1 && d2);
	KEXPECT_EQ(t, inode->i_fsnotify_mask, FSN_OPEN | FSN_ACCESS | FSN_MODIFY | FSN_ATTRIB);

	/* Group order: higher address first; a group's marks adjacent, newest
	 * first. */
	struct fsnotify_mark *seen[4] = {};
	int n = 0;
	int idx = srcu_read_lock(&fsnotify_mark_srcu);
	for (struct fsnotify_mark *m = fsnotify_first_mark(&inode->i_fsnotify_marks); m && n < 4; m = fsnotify_next_mark(m))
		seen[n++] = m;
	srcu_read_unlock(&fsnotify_mark_srcu, idx);
	KEXPECT_EQ(t, n, 4);
	for (int i = 1; i < n; i++)
		KEXPECT_LE(t, fsnotify_compare_groups(seen[i - 1]->group, seen[i]->group), 0);
	int first_dup = 0;
	while (first_dup < n && seen[first_dup]->group != dups.group)
		first_dup++;
	KEXPECT_TRUE(t, first_dup + 1 < n && seen[first_dup] == d2 && seen[first_dup + 1] == d1);

	struct fsnotify_mark *found = fsnotify_find_mark(&inode->i_fsnotify_marks, b.group);
	KEXPECT_TRUE(t, found == mb);
	if (found)
		fsnotify_put_mark(found);

	/* Removing marks recomputes the mask; the last one detaches the
	 * connector and gives the inode back. */
	unwatch(&b, mb);
	KEXPECT_EQ(t, inode->i_fsnotify_mask, FSN_OPEN | FSN_MODIFY | FSN_ATTRIB);
	unwatch(&dups, d1);
	unwatch(&dups, d2);
	/* Detaching and freeing twice act once. */
	fsnotify_group_lock(a.group);
	fsnotify_detach_mark(ma);
	fsnotify_detach_mark(ma);
	fsnotify_group_unlock(a.group);
	fsnotify_free_mark(ma);
	fsnotify_free_mark(ma);
	KEXPECT_EQ(t, a.freeing, 1);
	fsnotify_put_mark(ma);
	KEXPECT_EQ(t, inode->i_fsnotify_mask, 0u);
	KEXPECT_TRUE(t, inode->i_fsnotify_marks == nullptr);
	KEXPECT_EQ(t, atomic_read(&inode->i_count), count);
	KEXPECT_EQ(t, atomic_long_read(&sb->s_fsnotify_connectors), 0L);

	/* An object whose marks are being destroyed takes no new one. */
	struct fsnotify_mark *again = watch(&a, inode, FSN_OPEN);
	KASSERT_TRUE(t, again);
	inode->i_fsnotify_marks->flags |= FSN_CONN_DESTROYING;
	KEXPECT_TRUE(t, watch(&b, inode, FSN_OPEN, &err) == nullptr);
	KEXPECT_EQ(t, err, -ENOENT);
	inode->i_fsnotify_marks->flags &= ~FSN_CONN_DESTROYING;

	/* File-system identifiers: the first one given sticks to the object,
	 * a different one is refused with a message, all zeros name nothing. */
	static const struct {
		listener *l;
		struct fsnotify_fsid fsid;
		int err;
		int messages;
	} ids[] = {
		{&b, {{1, 2}}, 0, 0},
		{&dups, {{3, 4}}, -EXDEV, 1},
		{&dups, {{0, 0}}, -ENODEV, 0},
		{&dups, {{1, 2}}, 0, 0},
	};
	struct fsnotify_mark *idm[ARRAY_SIZE(ids)] = {};
	for (size_t i = 0; i < ARRAY_SIZE(ids); i++) {
		struct fsnotify_mark *m = static_cast<struct fsnotify_mark *>(kmalloc(sizeof(*m), GFP_KERNEL));
		KASSERT_TRUE(t, m);
		fsnotify_init_mark(m, ids[i].l->group);
		m->mask = FSN_OPEN;
		struct fsnotify_fsid fsid = ids[i].fsid;
		u64 mark = ktest_log_mark();
		KEXPECT_EQ(t, fsnotify_add_mark(m, &inode->i_fsnotify_marks, FSNOTIFY_OBJ_TYPE_INODE, 0, &fsid),
			   ids[i].err);
		KEXPECT_EQ(t, ktest_logged_since(mark, "fsnotify_add_mark_list: fsid mismatch on object of type 0: "
						       "3.4 != 1.2\n"),
			   ids[i].messages);
		if (ids[i].err)
			fsnotify_put_mark(m);
		else
			idm[i] = m;
	}
	KEXPECT_TRUE(t, inode->i_fsnotify_marks->flags & FSN_CONN_HAS_FSID);
	for (size_t i = 0; i < ARRAY_SIZE(ids); i++)
		if (idm[i])
			unwatch(ids[i].l, idm[i]);
	fsnotify_put_mark(again);

	/* The group's end takes its remaining marks with it. */
	stop(&a);
	stop(&b);
	stop(&dups);
	KEXPECT_TRUE(t, inode->i_fsnotify_marks == nullptr);
	KEXPECT_EQ(t, atomic_long_read(&sb->s_fsnotify_connectors), 0L);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void marks_make_the_object_mask(ktest *t)
{
	sched_test::on_thread([t] { marks_make_the_object_mask_body(t); });
}

/* ---- events ---- */

constinit const struct file_operations device_fops = {};

bool heard(const listener &l, int i, u32 mask, const char *name, struct inode *dir = nullptr)
{
	if (i >= l.n)
		return false;
	const record &r = l.got[i];
	return r.mask == mask && !strcmp(r.name, name ? name : "") && (!dir || r.dir == dir);
}

void events_reach_the_listeners_body(ktest *t)
{
	tree tr;
	listener dl, fl, cl;
	if (!build(&tr) || !start(&dl) || !start(&fl) || !start(&cl)) {
		KEXPECT_TRUE(t, false);
		stop(&dl);
		stop(&fl);
		teardown(&tr);
		return;
	}
	struct dentry *dir = add(&tr, nullptr, "d", S_IFDIR | 0755);
	struct dentry *f = add(&tr, dir, "f", S_IFREG | 0644);
	struct dentry *dev = add(&tr, dir, "tty", S_IFCHR | 0644);
	KASSERT_TRUE(t, dir && f && dev);
	struct inode *di = d_inode(dir);
	d_inode(dev)->i_fop = &device_fops;

	struct fsnotify_mark *dm = watch(&dl, di, FSN_MODIFY | FSN_ACCESS | FSN_ATTRIB | FSN_CREATE | FSN_DELETE |
						      FSN_MOVE | FSN_EVENT_ON_CHILD);
	struct fsnotify_mark *fm = watch(&fl, d_inode(f), FSN_MODIFY | FSN_ATTRIB);
	struct fsnotify_mark *cm = watch(&cl, d_inode(dev), FSN_ACCESS);
	KASSERT_TRUE(t, dm && fm && cm);
	KEXPECT_TRUE(t, f->d_flags & DENTRY_PARENT_WATCHED);

	/* A write through a file: the directory hears it with the child's
	 * name and the child flag, the file's own listener without either. */
	struct path fp = {tr.mnt(), f};
	struct file *file = dentry_open(&fp, O_RDWR, current_cred());
	KASSERT_TRUE(t, !IS_ERR(file));
	fsnotify_modify(file);
	KEXPECT_TRUE(t, heard(dl, 0, FSN_MODIFY | FSN_EVENT_ON_CHILD, "f", di));
	KEXPECT_TRUE(t, heard(fl, 0, FSN_MODIFY, nullptr));
	KEXPECT_TRUE(t, fl.got[0].dir == nullptr);
	fput(file);
	flush_delayed_fput();

	/* Opens and last closes are reported too: a reader's close as
	 * close-nowrite, a writer's as close-write. */
	listener ol;
	KASSERT_TRUE(t, start(&ol));
	struct fsnotify_mark *om = watch(&ol, d_inode(f), FSN_OPEN | FSN_CLOSE_WRITE | FSN_CLOSE_NOWRITE);
	KASSERT_TRUE(t, om);
	static const int modes[] = {O_RDONLY, O_WRONLY};
	for (int mode : modes) {
		file = dentry_open(&fp, mode, current_cred());
		KASSERT_TRUE(t, !IS_ERR(file));
		fput(file);
		flush_delayed_fput();
	}
	KEXPECT_EQ(t, ol.n, 4);
	KEXPECT_TRUE(t, heard(ol, 0, FSN_OPEN, nullptr) && heard(ol, 1, FSN_CLOSE_NOWRITE, nullptr));
	KEXPECT_TRUE(t, heard(ol, 2, FSN_OPEN, nullptr) && heard(ol, 3, FSN_CLOSE_WRITE, nullptr));
	fsnotify_put_mark(om);
	stop(&ol);

	/* An attribute change through notify_change */
	dl.n = fl.n = 0;
	struct iattr attr = {};
	attr.ia_valid = IA_MODE;
	attr.ia_mode = S_IFREG | 0600;
	inode_lock(d_inode(f));
	KEXPECT_EQ(t, notify_change(&nop_mnt_idmap, f, &attr, nullptr), 0);
	inode_unlock(d_inode(f));
	KEXPECT_TRUE(t, heard(dl, 0, FSN_ATTRIB | FSN_EVENT_ON_CHILD, "f"));
	KEXPECT_TRUE(t, heard(fl, 0, FSN_ATTRIB, nullptr));

	/* Creation and removal are the directory's own events. */
	dl.n = fl.n = 0;
	fsnotify_create(di, f);
	fsnotify_delete(di, d_inode(f), f);
	fsnotify_mkdir(di, dir);
	KEXPECT_TRUE(t, heard(dl, 0, FSN_CREATE, "f", di));
	KEXPECT_TRUE(t, heard(dl, 1, FSN_DELETE, "f", di));
	KEXPECT_TRUE(t, heard(dl, 2, FSN_CREATE | FSN_ISDIR, "d", di));
	KEXPECT_EQ(t, fl.n, 0);

	/* A rename in the directory: the pair shares one fresh cookie; the
	 * next rename gets a later one. */
	dl.n = 0;
	struct qstr old_name = QSTR_INIT(reinterpret_cast<const unsigned char *>("old"), 3);
	fsnotify_move(di, di, &old_name, 0, nullptr, f);
	fsnotify_move(di, di, &old_name, 0, nullptr, f);
	KEXPECT_EQ(t, dl.n, 4);
	KEXPECT_TRUE(t, heard(dl, 0, FSN_MOVED_FROM, "old") && heard(dl, 1, FSN_MOVED_TO, "f"));
	KEXPECT_NE(t, dl.got[0].cookie, 0u);
	KEXPECT_EQ(t, dl.got[0].cookie, dl.got[1].cookie);
	KEXPECT_GT(t, dl.got[2].cookie, dl.got[0].cookie);
	KEXPECT_EQ(t, dl.got[2].cookie, dl.got[3].cookie);

	/* Data through a device node is the device's business only. */
	dl.n = 0;
	struct path cp = {tr.mnt(), dev};
	struct file *cfile = dentry_open(&cp, O_RDONLY, current_cred());
	if (!IS_ERR(cfile)) {
		fsnotify_access(cfile);
		KEXPECT_EQ(t, dl.n, 0);
		KEXPECT_TRUE(t, heard(cl, 0, FSN_ACCESS, nullptr));
		fput(cfile);
		flush_delayed_fput();
	}
	KEXPECT_TRUE(t, !IS_ERR(cfile));

	/* Once the directory stops watching, the child's next event clears
	 * its stale flag and carries no name. */
	unwatch(&dl, dm);
	fl.n = 0;
	fsnotify_dentry(f, FSN_ATTRIB);
	KEXPECT_FALSE(t, f->d_flags & DENTRY_PARENT_WATCHED);
	KEXPECT_TRUE(t, heard(fl, 0, FSN_ATTRIB, nullptr));

	fsnotify_put_mark(fm);
	fsnotify_put_mark(cm);
	stop(&dl);
	stop(&fl);
	stop(&cl);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void events_reach_the_listeners(ktest *t)
{
	sched_test::on_thread([t] { events_reach_the_listeners_body(t); });
}

/* The first listener refuses the open; the walk stops there. */
void permission_answer_stops_the_walk_body(ktest *t)
{
	tree tr;
	listener first, second;
	if (!build(&tr) || !start(&first) || !start(&second)) {
		KEXPECT_TRUE(t, false);
		stop(&first);
		teardown(&tr);
		return;
	}
	/* Equal priority: the group at the higher address is asked first. */
	listener *hi = first.group > second.group ? &first : &second;
	listener *lo = hi == &first ? &second : &first;
	hi->answer = -EPERM;
	struct dentry *f = add(&tr, nullptr, "f", S_IFREG | 0644);
	KASSERT_TRUE(t, f);
	struct fsnotify_mark *m1 = watch(hi, d_inode(f), FSN_OPEN_PERM);
	struct fsnotify_mark *m2 = watch(lo, d_inode(f), FSN_OPEN_PERM);
	KASSERT_TRUE(t, m1 && m2);

	/* The open itself asks: a refusal refuses the open. */
	struct path p = {tr.mnt(), f};
	struct file *file = dentry_open(&p, O_RDONLY, current_cred());
	KEXPECT_EQ(t, PTR_ERR(file), -EPERM);
	if (!IS_ERR(file))
		fput(file);
	hi->answer = 0;
	file = dentry_open(&p, O_RDONLY, current_cred());
	KASSERT_TRUE(t, !IS_ERR(file));
	hi->answer = -EPERM;
	hi->n = lo->n = 0;
	KEXPECT_EQ(t, fsnotify_perm(file, MAY_OPEN), -EPERM);
	KEXPECT_EQ(t, hi->n, 1);
	KEXPECT_EQ(t, lo->n, 0);
	hi->answer = 0;
	KEXPECT_EQ(t, fsnotify_perm(file, MAY_OPEN), 0);
	KEXPECT_EQ(t, lo->n, 1);
	/* A write asks nothing. */
	KEXPECT_EQ(t, fsnotify_perm(file, MAY_WRITE), 0);
	KEXPECT_EQ(t, lo->n, 1);
	fput(file);
	flush_delayed_fput();

	fsnotify_put_mark(m1);
	fsnotify_put_mark(m2);
	stop(&first);
	stop(&second);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void permission_answer_stops_the_walk(ktest *t)
{
	sched_test::on_thread([t] { permission_answer_stops_the_walk_body(t); });
}

/* ---- the queue ---- */

struct test_event {
	struct fsnotify_event fse;
	int id;
};

test_event *new_event(int id)
{
	test_event *e = static_cast<test_event *>(kmalloc(sizeof(*e), GFP_KERNEL));
	if (e) {
		fsnotify_init_event(&e->fse);
		e->id = id;
	}
	return e;
}

int queued_id(struct fsnotify_group *group, bool remove)
{
	spin_lock(&group->notification_lock);
	struct fsnotify_event *fse = remove ? fsnotify_remove_first_event(group) : fsnotify_peek_first_event(group);
	spin_unlock(&group->notification_lock);
	if (!fse)
		return -1;
	int id = container_of(fse, test_event, fse)->id;
	if (remove)
		fsnotify_destroy_event(group, fse);
	return id;
}

/* Merges an event into a last event of the same id. */
int merge_same(struct fsnotify_group *group, struct fsnotify_event *event)
{
	struct fsnotify_event *last = list_last_entry(&group->notification_list, struct fsnotify_event, list);
	return container_of(last, test_event, fse)->id == container_of(event, test_event, fse)->id;
}

void queue_holds_n_events_and_one_overflow(ktest *t)
{
	listener l;
	KASSERT_TRUE(t, start(&l));
	struct fsnotify_group *g = l.group;
	constexpr unsigned N = 3;
	g->max_events = N;
	test_event *overflow = new_event(99);
	KASSERT_TRUE(t, overflow);
	g->overflow_event = &overflow->fse;

	/* N events fit; the next becomes the overflow event; later ones are
	 * dropped while it is queued. */
	for (int i = 0; i < static_cast<int>(N) + 3; i++) {
		test_event *e = new_event(i);
		KASSERT_TRUE(t, e);
		int ret = fsnotify_add_event(g, &e->fse, nullptr);
		KEXPECT_EQ(t, ret, i < static_cast<int>(N) ? 0 : 2);
		if (ret)
			fsnotify_destroy_event(g, &e->fse);
	}
	KEXPECT_EQ(t, g->q_len, N + 1);
	for (int i = 0; i < static_cast<int>(N); i++)
		KEXPECT_EQ(t, queued_id(g, true), i);
	KEXPECT_EQ(t, queued_id(g, true), 99);
	KEXPECT_EQ(t, queued_id(g, true), -1);
	KEXPECT_EQ(t, g->q_len, 0u);

	/* After the overflow event was read, an excess queues it again. */
	for (int i = 0; i < static_cast<int>(N) + 1; i++) {
		test_event *e = new_event(10 + i);
		KASSERT_TRUE(t, e);
		if (fsnotify_add_event(g, &e->fse, nullptr))
			fsnotify_destroy_event(g, &e->fse);
	}
	KEXPECT_EQ(t, g->q_len, N + 1);
	fsnotify_flush_notify(g);
	KEXPECT_EQ(t, g->q_len, 0u);

	/* Merging into the last event */
	test_event *e1 = new_event(5), *e2 = new_event(5), *e3 = new_event(6);
	KASSERT_TRUE(t, e1 && e2 && e3);
	KEXPECT_EQ(t, fsnotify_add_event(g, &e1->fse, merge_same), 0);
	KEXPECT_EQ(t, fsnotify_add_event(g, &e2->fse, merge_same), 1);
	fsnotify_destroy_event(g, &e2->fse);
	KEXPECT_EQ(t, fsnotify_add_event(g, &e3->fse, merge_same), 0);
	KEXPECT_EQ(t, g->q_len, 2u);

	/* A group shutting down queues nothing. */
	fsnotify_group_stop_queueing(g);
	test_event *late = new_event(7);
	KASSERT_TRUE(t, late);
	KEXPECT_EQ(t, fsnotify_add_event(g, &late->fse, nullptr), 2);
	fsnotify_destroy_event(g, &late->fse);
	KEXPECT_EQ(t, g->q_len, 2u);

	/* The end of the group empties the queue and frees the overflow event. */
	stop(&l);
}

/* ---- super-block shutdown ---- */

void unmount_tells_and_removes_every_mark_body(ktest *t)
{
	tree tr;
	listener l;
	if (!build(&tr) || !start(&l)) {
		KEXPECT_TRUE(t, false);
		teardown(&tr);
		return;
	}
	struct dentry *d = add(&tr, nullptr, "d", S_IFDIR | 0755);
	struct dentry *f = add(&tr, d, "f", S_IFREG | 0644);
	KASSERT_TRUE(t, d && f);
	struct fsnotify_mark *m1 = watch(&l, d_inode(d), FSN_UNMOUNT);
	struct fsnotify_mark *m2 = watch(&l, d_inode(f), FSN_UNMOUNT);
	KASSERT_TRUE(t, m1 && m2);
	fsnotify_put_mark(m1);
	fsnotify_put_mark(m2);

	fsnotify_sb_delete(tr.f.sb);
	KEXPECT_EQ(t, l.n, 2);
	bool dir_told = false, file_told = false;
	for (int i = 0; i < l.n; i++) {
		dir_told |= l.got[i].mask == (FSN_UNMOUNT | FSN_ISDIR) && l.got[i].inode == d_inode(d);
		file_told |= l.got[i].mask == FSN_UNMOUNT && l.got[i].inode == d_inode(f);
	}
	KEXPECT_TRUE(t, dir_told && file_told);
	KEXPECT_TRUE(t, d_inode(d)->i_fsnotify_marks == nullptr && d_inode(f)->i_fsnotify_marks == nullptr);
	KEXPECT_EQ(t, atomic_long_read(&tr.f.sb->s_fsnotify_connectors), 0L);
	stop(&l);
	KEXPECT_EQ(t, teardown(&tr), 0);
}

void unmount_tells_and_removes_every_mark(ktest *t)
{
	sched_test::on_thread([t] { unmount_tells_and_removes_every_mark_body(t); });
}

const ktest_case cases[] = {
	KTEST_CASE(marks_make_the_object_mask),
	KTEST_CASE(events_reach_the_listeners),
	KTEST_CASE(permission_answer_stops_the_walk),
	KTEST_CASE(queue_holds_n_events_and_one_overflow),
	KTEST_CASE(unmount_tells_and_removes_every_mark),
	{},
};

} // namespace

KTEST_SUITE(fsnotify, KTEST_LATE, cases);
