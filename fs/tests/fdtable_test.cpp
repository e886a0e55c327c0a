/*
 * Descriptor tables: the lowest free descriptor, growth out of the
 * embedded arrays, the nr_open bound, duplication and its corner cases,
 * closing ranges, close-on-exec, copies at fork, the lightweight lookups
 * and the position lock; and the open-file limit with its message.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/resource.h>

#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

#include "../files_internal.h"
#include "files_fixture.h"

namespace {

using files_fixture::new_file;
using files_fixture::with_private_files;

/* Installs a fresh file at the lowest free descriptor from start. */
int open_one(unsigned int start = 0, unsigned int flags = 0)
{
	struct file *f = new_file();
	if (!f)
		return -ENOMEM;
	int fd = alloc_fd(start, 1u << 20, flags);
	if (fd < 0) {
		fput(f);
		return fd;
	}
	fd_install(static_cast<unsigned int>(fd), f);
	return fd;
}

unsigned int max_fds() { return files_fdtable(current->files)->max_fds; }

void closed_descriptor_is_the_next_one_handed_out(ktest *t)
{
	int fds[10] = {}, again = -1, next = -1, close_bad = 0;

	with_private_files([&] {
		for (int &fd : fds)
			fd = open_one();
		close_fd(3);
		again = open_one();
		next = open_one();
		close_bad = close_fd(40);
	});
	for (int k = 0; k < 10; k++)
		KEXPECT_EQ(t, fds[k], k);
	KEXPECT_EQ(t, again, 3);
	KEXPECT_EQ(t, next, 10);
	KEXPECT_EQ(t, close_bad, -EBADF);
}

/* A slot found occupied although its descriptor is free is reported and
 * emptied: the new descriptor never shows the stale file. */
void a_stale_slot_is_reported_and_emptied(ktest *t)
{
	int fd = -1;
	struct file *seen = nullptr, *stale = nullptr;
	u64 mark = ktest_log_mark();

	with_private_files([&] {
		stale = new_file();
		if (!stale)
			return;
		open_one();
		struct fdtable *fdt = files_fdtable(current->files);
		rcu_assign_pointer(fdt->fd[1], stale);
		fd = alloc_fd(0, 1u << 20, 0);
		seen = rcu_access_pointer(fdt->fd[1]);
		if (fd >= 0)
			put_unused_fd(static_cast<unsigned int>(fd));
		fput(stale);
	});
	KASSERT_TRUE(t, stale);
	KEXPECT_EQ(t, fd, 1);
	KEXPECT_EQ(t, seen, nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "alloc_fd: slot 1 not NULL!\n"), 1);
}

int flushes;
int count_flush(struct file *, void *)
{
	flushes++;
	return -EIO;
}
constexpr struct file_operations flush_fops = {.flush = count_flush};

/* Closing a file nobody holds any more is refused with a warning; a held
 * one reports its flush's result. */
void flushing_a_released_file_warns(ktest *t)
{
	sched_test::on_thread([&] {
		files_fixture::object *o = files_fixture::new_object(S_IFREG | 0644, &flush_fops);
		KASSERT_TRUE(t, o);
		struct file *f = files_fixture::open_object(o, O_RDONLY);
		KASSERT_TRUE(t, !IS_ERR(f));
		flushes = 0;
		KEXPECT_EQ(t, filp_flush(f, nullptr), -EIO);
		KEXPECT_EQ(t, flushes, 1);
		u64 mark = ktest_log_mark();
		atomic_long_set(&f->f_count, 0);
		KEXPECT_EQ(t, filp_flush(f, nullptr), 0);
		atomic_long_set(&f->f_count, 1);
		KEXPECT_EQ(t, flushes, 1);
		KEXPECT_EQ(t, ktest_logged_since(mark, "VFS: Close: file count is 0 (f_op="), 1);
		fput(f);
		flush_delayed_fput();
		files_fixture::free_object(o);
	});
}

/* The open-file switches take only values within their ranges; a refused
 * write leaves the value as it was. */
void file_sysctls_keep_their_ranges(ktest *t)
{
	const unsigned long saved_max = files_stat.max_files;
	const unsigned int saved_nr_open = sysctl_nr_open;
	const int saved_uid = fs_overflowuid, saved_gid = fs_overflowgid;
	static const struct {
		const struct ctl_table *row;
		const char *name;
		const char *text;
		int ret;
		unsigned long value;
	} cases[] = {
		{&fs_stat_sysctls[1], "file-max", "0", 0, 0},
		{&fs_stat_sysctls[1], "file-max", "2147483647", 0, 2147483647},
		{&fs_stat_sysctls[1], "file-max", "2147483648", -EINVAL, 2147483647},
		{&fs_stat_sysctls[2], "nr_open", "31", -EINVAL, 1048576},
		{&fs_stat_sysctls[2], "nr_open", "32", 0, 32},
		{&fs_stat_sysctls[2], "nr_open", "1073741792", 0, 1073741792},
		{&fs_stat_sysctls[2], "nr_open", "1073741793", -EINVAL, 1073741792},
		{&fs_shared_sysctls[0], "overflowuid", "65535", 0, 65535},
		{&fs_shared_sysctls[0], "overflowuid", "65536", -EINVAL, 65535},
		{&fs_shared_sysctls[1], "overflowgid", "-1", -EINVAL, 65534},
		{&fs_shared_sysctls[1], "overflowgid", "0", 0, 0},
	};
	for (const auto &c : cases) {
		char buf[24];
		size_t len = strlen(c.text);
		loff_t pos = 0;

		KEXPECT_STREQ(t, c.row->procname, c.name);
		strscpy(buf, c.text, sizeof(buf));
		KEXPECT_EQ(t, c.row->proc_handler(c.row, 1, buf, &len, &pos), c.ret);
		unsigned long now = c.row->maxlen == sizeof(unsigned long) ? *static_cast<unsigned long *>(c.row->data)
			: c.row->data == &sysctl_nr_open ? sysctl_nr_open
							 : static_cast<unsigned long>(*static_cast<int *>(c.row->data));
		KEXPECT_EQ(t, now, c.value);
	}
	files_stat.max_files = saved_max;
	sysctl_nr_open = saved_nr_open;
	fs_overflowuid = saved_uid;
	fs_overflowgid = saved_gid;

	/* file-nr reads the count, no free files and the limit. */
	char out[64] = {};
	size_t len = sizeof(out) - 1;
	loff_t pos = 0;
	const struct ctl_table *nr = &fs_stat_sysctls[0];
	KEXPECT_STREQ(t, nr->procname, "file-nr");
	KEXPECT_EQ(t, nr->mode, 0444);
	KEXPECT_EQ(t, nr->proc_handler(nr, 0, out, &len, &pos), 0);
	char want[64];
	snprintf(want, sizeof(want), "%lu\t0\t%lu\n", files_stat.nr_files, files_stat.max_files);
	KEXPECT_STREQ(t, out, want);
}

void table_grows_at_32_and_at_256(ktest *t)
{
	unsigned int before = 0, at32 = 0, at300 = 0;
	int fd32 = -1, fd300 = -1;

	with_private_files([&] {
		for (int k = 0; k < 32; k++)
			open_one();
		before = max_fds();
		fd32 = open_one();
		at32 = max_fds();
		fd300 = open_one(300);
		at300 = max_fds();
	});
	KEXPECT_EQ(t, before, 32u);
	KEXPECT_EQ(t, fd32, 32);
	KEXPECT_EQ(t, at32, 256u);
	KEXPECT_EQ(t, fd300, 300);
	KEXPECT_EQ(t, at300, 512u);
}

void nr_open_bounds_the_table(ktest *t)
{
	const unsigned int saved = sysctl_nr_open;
	int last = -1, over = 0, over99 = 0;
	unsigned int size = 0;

	with_private_files([&] {
		sysctl_nr_open = 100;
		for (int k = 0; k < 96; k++)
			last = open_one();
		size = max_fds();
		over = open_one();
		over99 = open_one(99);
		sysctl_nr_open = saved;
	});
	KEXPECT_EQ(t, last, 95);
	KEXPECT_EQ(t, size, 96u);
	KEXPECT_EQ(t, over, -EMFILE);
	KEXPECT_EQ(t, over99, -EMFILE);
}

void dup_family_corner_cases(ktest *t)
{
	struct result {
		const char *what;
		int got, want;
	} r[9] = {};

	with_private_files([&] {
		int a = open_one();
		unsigned long limit = rlimit(RLIMIT_NOFILE);
		r[0] = {"dup2 onto itself, open", ksys_dup2(static_cast<unsigned int>(a), static_cast<unsigned int>(a)), a};
		r[1] = {"dup2 onto itself, closed", ksys_dup2(7, 7), -EBADF};
		r[2] = {"dup2 onto itself above the limit", ksys_dup2(static_cast<unsigned int>(limit + 5),
								   static_cast<unsigned int>(limit + 5)), -EBADF};
		r[3] = {"dup3 equal", ksys_dup3(static_cast<unsigned int>(a), static_cast<unsigned int>(a), 0), -EINVAL};
		r[4] = {"dup3 bad flags", ksys_dup3(static_cast<unsigned int>(a), 5, O_NONBLOCK), -EINVAL};
		r[5] = {"dup3 closed source", ksys_dup3(9, 5, 0), -EBADF};
		r[6] = {"dup3 onto the limit", ksys_dup3(static_cast<unsigned int>(a), static_cast<unsigned int>(limit), 0),
			-EBADF};
		r[7] = {"dup3 with close-on-exec", ksys_dup3(static_cast<unsigned int>(a), 5, O_CLOEXEC), 5};
		if (r[7].got == 5 && !get_close_on_exec(5))
			r[7].got = -1;
		/* A slot reserved by an open that has not installed yet. */
		int reserved = get_unused_fd_flags(0);
		r[8] = {"dup2 onto a reserved slot", ksys_dup2(static_cast<unsigned int>(a), static_cast<unsigned int>(reserved)),
			-EBUSY};
		put_unused_fd(static_cast<unsigned int>(reserved));
	});
	for (const result &x : r) {
		if (!x.what)
			continue;
		if (x.got != x.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: %d, want %d", x.what, x.got, x.want);
	}
}

void dup_and_dupfd_share_the_file(ktest *t)
{
	int d = -1, d2 = -1, bad = 0, from_limit = 0;
	long count = 0;

	with_private_files([&] {
		int a = open_one();
		d = ksys_dup(static_cast<unsigned int>(a));
		struct file *f = fget(static_cast<unsigned int>(a));
		if (!f)
			return;
		d2 = f_dupfd(10, f, 0);
		from_limit = f_dupfd(static_cast<unsigned int>(rlimit(RLIMIT_NOFILE)), f, 0);
		count = file_count(f); /* three descriptors and our reference */
		fput(f);
		bad = ksys_dup(50);
	});
	KEXPECT_EQ(t, d, 1);
	KEXPECT_EQ(t, d2, 10);
	KEXPECT_EQ(t, from_limit, -EINVAL);
	KEXPECT_EQ(t, count, 4);
	KEXPECT_EQ(t, bad, -EBADF);
}

void close_range_closes_and_marks(ktest *t)
{
	int rev = 0, flag1 = 0, marked = 0, cleared = 1, open_after = -1;
	bool cloexec_closed_slot = false;

	with_private_files([&] {
		for (int k = 0; k < 8; k++)
			open_one();
		rev = __close_range(5, 4, 0);
		flag1 = __close_range(0, 1, 1);
		marked = __close_range(6, 20, CLOSE_RANGE_MARK_CLOEXEC);
		/* Marking reaches descriptors that are not open. */
		cloexec_closed_slot = get_close_on_exec(15);
		__close_range(3, ~0u, 0);
		open_after = open_one();
		/* The next allocation without O_CLOEXEC clears the mark. */
		for (int k = 4; k < 6; k++)
			open_one();
		cleared = get_close_on_exec(5);
	});
	KEXPECT_EQ(t, rev, -EINVAL);
	KEXPECT_EQ(t, flag1, -EINVAL);
	KEXPECT_EQ(t, marked, 0);
	KEXPECT_TRUE(t, cloexec_closed_slot);
	KEXPECT_EQ(t, open_after, 3);
	KEXPECT_EQ(t, cleared, 0);
}

void close_on_exec_closes_only_marked(ktest *t)
{
	int a = -1, b = -1, c = -1;
	bool a_open = false, b_open = true, c_open = false;

	with_private_files([&] {
		a = open_one();
		b = open_one(0, O_CLOEXEC);
		c = open_one();
		do_close_on_exec(current->files);
		struct fdtable *fdt = files_fdtable(current->files);
		a_open = fd_is_open(static_cast<unsigned int>(a), fdt);
		b_open = fd_is_open(static_cast<unsigned int>(b), fdt);
		c_open = fd_is_open(static_cast<unsigned int>(c), fdt);
	});
	KEXPECT_TRUE(t, a_open);
	KEXPECT_FALSE(t, b_open);
	KEXPECT_TRUE(t, c_open);
}

void copy_leaves_out_reserved_slots_and_private_close_range_unshares(ktest *t)
{
	bool child_sees_reserved = true, child_has_file = false;
	int child_next = -1;
	bool other_keeps = false;

	with_private_files([&] {
		int a = open_one();
		int reserved = get_unused_fd_flags(0);
		struct files_struct *child = dup_fd(current->files, nullptr);
		if (IS_ERR(child))
			return;
		struct fdtable *cfdt = files_fdtable(child);
		child_sees_reserved = fd_is_open(static_cast<unsigned int>(reserved), cfdt);
		child_has_file = cfdt->fd[a] != nullptr;
		put_files_struct(child);
		put_unused_fd(static_cast<unsigned int>(reserved));

		/* A second sharer: the private close leaves its view alone. */
		struct files_struct *shared = current->files;
		atomic_inc(&shared->count);
		__close_range(0, ~0u, CLOSE_RANGE_PRIVATE_TABLE);
		other_keeps = fd_is_open(static_cast<unsigned int>(a), files_fdtable(shared));
		child_next = open_one();
		put_files_struct(shared);
	});
	KEXPECT_FALSE(t, child_sees_reserved);
	KEXPECT_TRUE(t, child_has_file);
	KEXPECT_TRUE(t, other_keeps);
	KEXPECT_EQ(t, child_next, 0);
}

void lightweight_lookup_takes_references_and_the_position_lock_only_when_shared(ktest *t)
{
	unsigned int alone = 9, shared_flags = 0, pos_alone = 9, pos_two = 0;
	bool path_only_refused = false, raw_accepts = false, bad_is_zero = false;

	with_private_files([&] {
		int a = open_one();
		struct file *f = fget(static_cast<unsigned int>(a));
		if (!f)
			return;
		f->f_mode |= FMODE_POS_LOCKED;
		fput(f);

		struct fd d = fdget(static_cast<unsigned int>(a));
		alone = d.flags;
		fdput(d);
		/* One descriptor, one task: no position lock. */
		d = fdget_pos(static_cast<unsigned int>(a));
		pos_alone = d.flags;
		fdput_pos(d);
		/* The same file under two descriptors: count 2, lock taken. */
		int b = ksys_dup(static_cast<unsigned int>(a));
		d = fdget_pos(static_cast<unsigned int>(a));
		pos_two = d.flags;
		fdput_pos(d);
		close_fd(static_cast<unsigned int>(b));

		/* A shared table: a reference is taken. */
		atomic_inc(&current->files->count);
		d = fdget(static_cast<unsigned int>(a));
		shared_flags = d.flags;
		fdput(d);
		atomic_dec(&current->files->count);

		f = fget(static_cast<unsigned int>(a));
		f->f_mode |= FMODE_PATH_ONLY;
		path_only_refused = !fget(static_cast<unsigned int>(a)) && !fdget(static_cast<unsigned int>(a)).file;
		struct file *raw = fget_raw(static_cast<unsigned int>(a));
		raw_accepts = raw == f;
		if (raw)
			fput(raw);
		f->f_mode &= ~FMODE_PATH_ONLY;
		fput(f);
		bad_is_zero = !fdget(77).file && !fget(1u << 30);
	});
	KEXPECT_EQ(t, alone, 0u);
	KEXPECT_EQ(t, pos_alone, 0u);
	KEXPECT_EQ(t, pos_two, FD_POS_LOCKED);
	KEXPECT_EQ(t, shared_flags, FD_NEEDS_PUT);
	KEXPECT_TRUE(t, path_only_refused);
	KEXPECT_TRUE(t, raw_accepts);
	KEXPECT_TRUE(t, bad_is_zero);
}

void iterate_fd_visits_installed_descriptors_from_first(ktest *t)
{
	unsigned int seen[4] = {};
	int calls = 0, stop = 0;

	with_private_files([&] {
		for (int k = 0; k < 6; k++)
			open_one();
		close_fd(3);
		struct ctx {
			unsigned int *seen;
			int *calls;
		} c = {seen, &calls};
		stop = iterate_fd(current->files, 2,
				  [](const void *p, struct file *, unsigned int fd) {
					  const ctx *cc = static_cast<const ctx *>(p);
					  cc->seen[(*cc->calls)++] = fd;
					  return *cc->calls == 3 ? 42 : 0;
				  },
				  &c);
	});
	KEXPECT_EQ(t, stop, 42);
	KEXPECT_EQ(t, calls, 3);
	KEXPECT_EQ(t, seen[0], 2u);
	KEXPECT_EQ(t, seen[1], 4u);
	KEXPECT_EQ(t, seen[2], 5u);
	KEXPECT_EQ(t, iterate_fd(nullptr, 0, nullptr, nullptr), 0);
}

/* At file-max an unprivileged caller is refused with one message per new
 * high-water mark; a caller with the administration capability is not. */
void file_max_body(ktest *t)
{
	const unsigned long saved = files_stat.max_files;
	/* More files than one CPU's batch of the counter, so that its cheap
	 * global reading is above the limit. */
	constexpr int HELD = 80;
	struct file *held[HELD];
	for (struct file *&f : held) {
		f = new_file();
		KASSERT_TRUE(t, f);
	}
	struct cred *weak = prepare_creds();
	KASSERT_TRUE(t, weak);
	cap_lower(&weak->cap_effective, CAP_SYS_ADMIN);

	files_stat.max_files = 1; /* below what is open already */
	const u64 mark = ktest_log_mark();
	struct file *admin = new_file();
	const struct cred *old = override_creds(weak);
	struct file *first = alloc_empty_file(O_RDWR, current_cred());
	struct file *second = alloc_empty_file(O_RDWR, current_cred());
	revert_creds(old);
	files_stat.max_files = saved;

	KEXPECT_TRUE(t, admin);
	KEXPECT_EQ(t, PTR_ERR(first), -ENFILE);
	KEXPECT_EQ(t, PTR_ERR(second), -ENFILE);
	KEXPECT_EQ(t, ktest_logged_since(mark, "VFS: file-max limit 1 reached"), 1);
	if (admin)
		fput(admin);
	for (struct file *f : held)
		fput(f);
	put_cred(weak);
	flush_delayed_fput();
}

void file_max_refuses_once_reported_and_spares_the_administrator(ktest *t)
{
	sched_test::on_thread([t] { file_max_body(t); });
}

void boot_sizing_of_file_max_has_a_floor(ktest *t)
{
	KEXPECT_GE(t, get_max_files(), 8192ul);
}

const ktest_case cases[] = {
	KTEST_CASE(closed_descriptor_is_the_next_one_handed_out),
	KTEST_CASE(a_stale_slot_is_reported_and_emptied),
	KTEST_CASE(flushing_a_released_file_warns),
	KTEST_CASE(file_sysctls_keep_their_ranges),
	KTEST_CASE(table_grows_at_32_and_at_256),
	KTEST_CASE(nr_open_bounds_the_table),
	KTEST_CASE(dup_family_corner_cases),
	KTEST_CASE(dup_and_dupfd_share_the_file),
	KTEST_CASE(close_range_closes_and_marks),
	KTEST_CASE(close_on_exec_closes_only_marked),
	KTEST_CASE(copy_leaves_out_reserved_slots_and_private_close_range_unshares),
	KTEST_CASE(lightweight_lookup_takes_references_and_the_position_lock_only_when_shared),
	KTEST_CASE(iterate_fd_visits_installed_descriptors_from_first),
	KTEST_CASE(file_max_refuses_once_reported_and_spares_the_administrator),
	KTEST_CASE(boot_sizing_of_file_max_has_a_floor),
	{},
};

} // namespace

KTEST_SUITE(fdtable, KTEST_LATE, cases);
