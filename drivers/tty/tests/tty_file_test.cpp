/*
 * Terminal files: device nodes of the test-only driver opened through the
 * character devices, written in chunks, hung up, held exclusively, and
 * /dev/tty without a controlling terminal.
 */
#include <vorix/cdev.h>
#include <vorix/console.h>
#include <vorix/cred.h>
#include <vorix/device.h>
#include <vorix/device/class.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/jiffies.h>
#include <vorix/kdev_t.h>
#include <vorix/uaccess.h>
#include <vorix/ktest.h>
#include <vorix/string.h>
#include <uapi/vorix/eventpoll.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "../../../drivers/base/tests/sysfs_access.h"
#include "../../../fs/tests/files_fixture.h"
#include "../../../kernel/sched/tests/sched_fixture.h"
#include "../tty_internal.h"
#include "tty_test_driver.h"
#include "tty_user_page.h"

namespace {

using files_fixture::new_object;
using files_fixture::object;
using files_fixture::open_object;

/* A character-device node of number dev, opened with flags. */
struct node {
	object *o = nullptr;
	struct file *f = nullptr;

	int open(dev_t dev, int flags)
	{
		o = new_object(S_IFCHR | 0600, &def_chr_fops);
		if (!o)
			return -ENOMEM;
		o->inode->i_rdev = dev;
		f = open_object(o, flags);
		if (IS_ERR(f)) {
			int err = PTR_ERR(f);
			f = nullptr;
			return err;
		}
		return 0;
	}
	~node()
	{
		/* The release runs now, not when the thread next returns. */
		if (f) {
			fput(f);
			flush_delayed_fput();
		}
		if (o)
			files_fixture::free_object(o);
	}
};

struct tty_struct *tty_of(struct file *f) { return static_cast<struct tty_file_private *>(f->private_data)->tty; }

/* A discipline that records the size of each write and takes at most
 * `take` bytes of it. */
size_t sizes[8];
int nsizes;
size_t take = ~0u;
u8 got[8192];
size_t got_len;

ssize_t recording_write(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr)
{
	size_t n = nr < take ? nr : take;

	if (nsizes < 8)
		sizes[nsizes++] = nr;
	if (got_len + n <= sizeof(got)) {
		memcpy(got + got_len, buf, n);
		got_len += n;
	}
	return n;
}

struct tty_ldisc_ops recording_ldisc = {.name = "ktest_rec", .num = 26, .write = recording_write};

void writes_go_to_the_discipline_in_2048_byte_chunks_body(ktest *t)
{
	KASSERT_TRUE(t, ttytest_driver() != nullptr);
	KASSERT_EQ(t, tty_register_ldisc(&recording_ldisc), 0);
	node n;
	KASSERT_EQ(t, n.open(MKDEV(TTYTEST_MAJOR, 0), O_RDWR | O_NOCTTY), 0);
	struct tty_struct *tty = tty_of(n.f);
	KASSERT_EQ(t, tty_set_ldisc(tty, 26), 0);
	static u8 buf[5000];
	loff_t pos = 0;

	for (size_t i = 0; i < sizeof(buf); i++)
		buf[i] = i * 7;
	nsizes = 0;
	got_len = 0;
	take = ~0u;
	KEXPECT_EQ(t, kernel_write(n.f, buf, 10, &pos), 10);
	KEXPECT_EQ(t, tty->write_cnt, 1024);
	nsizes = 0;
	KEXPECT_EQ(t, kernel_write(n.f, buf, 5000, &pos), 5000);
	KEXPECT_EQ(t, nsizes, 3);
	KEXPECT_EQ(t, sizes[0], 2048u);
	KEXPECT_EQ(t, sizes[1], 2048u);
	KEXPECT_EQ(t, sizes[2], 904u);
	KEXPECT_EQ(t, tty->write_cnt, 2048);

	/* A discipline taking part of a chunk: the next starts after it. */
	nsizes = 0;
	got_len = 0;
	take = 1500;
	KEXPECT_EQ(t, kernel_write(n.f, buf, 3000, &pos), 3000);
	KEXPECT_EQ(t, nsizes, 2);
	KEXPECT_EQ(t, sizes[1], 1500u);
	KEXPECT_EQ(t, got_len, 3000u);
	KEXPECT_MEMEQ(t, got, buf, 3000);
	take = ~0u;
	KEXPECT_EQ(t, tty_set_ldisc(tty, N_TTY), 0);
	tty_unregister_ldisc(&recording_ldisc);
}

void hung_up_files_read_nothing_and_fail_writes_body(ktest *t)
{
	KASSERT_TRUE(t, ttytest_driver() != nullptr);
	node n;
	KASSERT_EQ(t, n.open(MKDEV(TTYTEST_MAJOR, 1), O_RDWR | O_NOCTTY), 0);
	struct tty_struct *tty = tty_of(n.f);
	loff_t pos = 0;
	u8 buf[8];

	KEXPECT_TRUE(t, n.f->f_op->write_iter == tty_fops.write_iter);
	tty_vhangup(tty);
	KEXPECT_TRUE(t, tty_hung_up_p(n.f));
	KEXPECT_EQ(t, kernel_read(n.f, buf, sizeof(buf), &pos), 0);
	KEXPECT_EQ(t, kernel_write(n.f, "x", 1, &pos), -EIO);
	KEXPECT_EQ(t, n.f->f_op->poll(n.f, nullptr), 0x15du);
	KEXPECT_EQ(t, n.f->f_op->unlocked_ioctl(n.f, TIOCSPGRP, 0), -ENOTTY);
	KEXPECT_EQ(t, n.f->f_op->unlocked_ioctl(n.f, TIOCGPGRP, 0), -EIO);
	KEXPECT_EQ(t, n.f->f_op->fasync(0, n.f, 1), -ENOTTY);
}

void exclusive_lines_refuse_unprivileged_opens_body(ktest *t)
{
	KASSERT_TRUE(t, ttytest_driver() != nullptr);
	node first;
	KASSERT_EQ(t, first.open(MKDEV(TTYTEST_MAJOR, 2), O_RDWR | O_NOCTTY), 0);
	struct tty_struct *tty = tty_of(first.f);

	KEXPECT_EQ(t, first.f->f_op->unlocked_ioctl(first.f, TIOCEXCL, 0), 0);
	struct cred *weak = prepare_creds();
	KASSERT_TRUE(t, weak);
	cap_lower(&weak->cap_effective, CAP_SYS_ADMIN);
	const struct cred *old = override_creds(weak);
	{
		node second;
		KEXPECT_EQ(t, second.open(MKDEV(TTYTEST_MAJOR, 2), O_RDWR | O_NOCTTY), -EBUSY);
	}
	revert_creds(old);
	put_cred(weak);
	KEXPECT_EQ(t, tty->count, 1);
	{
		node privileged;
		KEXPECT_EQ(t, privileged.open(MKDEV(TTYTEST_MAJOR, 2), O_RDWR | O_NOCTTY), 0);
		KEXPECT_EQ(t, tty->count, 2);
	}
	KEXPECT_EQ(t, first.f->f_op->unlocked_ioctl(first.f, TIOCNXCL, 0), 0);
	KEXPECT_FALSE(t, test_bit(TTY_EXCLUSIVE, &tty->flags));
}

void kernel_opened_lines_refuse_node_opens_body(ktest *t)
{
	struct tty_struct *tty = ttytest_open(3, nullptr);
	KASSERT_TRUE(t, !IS_ERR(tty));
	{
		node n;
		KEXPECT_EQ(t, n.open(MKDEV(TTYTEST_MAJOR, 3), O_RDWR | O_NOCTTY), -EBUSY);
	}
	ttytest_close(tty);
	{
		/* Once closed, the node opens and the line is not kopened. */
		node n;
		KEXPECT_EQ(t, n.open(MKDEV(TTYTEST_MAJOR, 3), O_RDWR | O_NOCTTY), 0);
	}
}

void dev_tty_without_a_controlling_terminal_body(ktest *t)
{
	node n;

	KEXPECT_EQ(t, get_current_tty(), nullptr);
	KEXPECT_EQ(t, n.open(MKDEV(TTYAUX_MAJOR, 0), O_RDWR), -ENXIO);
}

void closing_the_last_file_releases_the_line_body(ktest *t)
{
	struct tty_driver *d = ttytest_driver();
	KASSERT_TRUE(t, d != nullptr);
	{
		node a, b;
		KASSERT_EQ(t, a.open(MKDEV(TTYTEST_MAJOR, 0), O_RDWR | O_NOCTTY), 0);
		KASSERT_EQ(t, b.open(MKDEV(TTYTEST_MAJOR, 0), O_RDWR | O_NOCTTY), 0);
		struct tty_struct *tty = tty_of(a.f);
		KEXPECT_EQ(t, tty_of(b.f), tty);
		KEXPECT_EQ(t, tty->count, 2);
		KEXPECT_EQ(t, ttytest_line(0)->port.count, 2);
		KEXPECT_EQ(t, d->ttys[0], tty);
	}
	flush_delayed_fput();
	KEXPECT_EQ(t, d->ttys[0], nullptr);
	KEXPECT_EQ(t, ttytest_line(0)->port.count, 0);
	KEXPECT_EQ(t, ttytest_line(0)->port.itty, nullptr);
	kfree(d->termios[0]);
	d->termios[0] = nullptr;
}


int devt_is(struct device *dev, const void *data) { return dev->devt == *static_cast<const dev_t *>(data); }

/* /dev/tty (and /dev/ptmx) are for everyone; other nodes keep their mode. */
void system_nodes_and_their_modes(ktest *t)
{
	static const struct {
		dev_t dev;
		const char *name;
		umode_t mode;
	} rows[] = {
		{MKDEV(TTYAUX_MAJOR, 0), "tty", 0666},
		{MKDEV(TTYAUX_MAJOR, 1), "console", 0},
	};

	for (const auto &r : rows) {
		dev_t dev = r.dev;
		struct device *d = class_find_device(tty_class, nullptr, &dev, devt_is);

		KEXPECT_TRUE(t, d != nullptr);
		if (!d)
			continue;
		KEXPECT_STREQ(t, dev_name(d), r.name);
		umode_t mode = 0;
		KEXPECT_EQ(t, tty_class->devnode(d, &mode), nullptr);
		KEXPECT_EQ(t, mode, r.mode);
		put_device(d);
	}
}

long ioctl(struct file *f, unsigned int cmd, unsigned long arg) { return f->f_op->unlocked_ioctl(f, cmd, arg); }

unsigned long ua(const void __user *p) { return reinterpret_cast<unsigned long>(p); }

void ioctls_reach_the_core_the_driver_and_the_discipline(ktest *t)
{
	KASSERT_TRUE(t, ttytest_driver() != nullptr);
	struct ttytest_line *l = ttytest_line(1);
	unsigned int dev = 0, excl = 9, disc = 9;
	struct winsize ws = {24, 80, 0, 0}, back = {};
	long r_mget = 0, r_icount = 0, r_unknown = 0, r_mbis = -1, r_brk1 = -1, r_brkp = -1, r_eop = -1;
	long r_cons[4] = {-1, -1, -1, -1};
	unsigned long brk_jiffies = 0;

	KEXPECT_TRUE(t, tty_user_page::with_user_page([&](u8 __user *u) {
		node a, b;
		if (a.open(MKDEV(TTYTEST_MAJOR, 1), O_RDWR | O_NOCTTY) ||
		    b.open(MKDEV(TTYTEST_MAJOR, 2), O_RDWR | O_NOCTTY))
			return;
		l->mset = l->mclear = 0;
		l->nbreaks = 0;
		if (!ioctl(a.f, TIOCGDEV, ua(u)))
			(void)copy_from_user(&dev, u, sizeof(dev));
		if (!ioctl(a.f, TIOCGEXCL, ua(u)))
			(void)copy_from_user(&excl, u, sizeof(excl));
		if (!ioctl(a.f, TIOCGETD, ua(u)))
			(void)copy_from_user(&disc, u, sizeof(disc));
		if (!copy_to_user(u, &ws, sizeof(ws)) && !ioctl(a.f, TIOCSWINSZ, ua(u)) &&
		    !ioctl(a.f, TIOCGWINSZ, ua(u + 16)))
			(void)copy_from_user(&back, u + 16, sizeof(back));
		int all = -1;
		if (!copy_to_user(u, &all, sizeof(all)))
			r_mbis = ioctl(a.f, TIOCMBIS, ua(u));
		r_mget = ioctl(a.f, TIOCMGET, ua(u));
		r_icount = ioctl(a.f, TIOCGICOUNT, ua(u));
		r_unknown = ioctl(a.f, 0x54ff, 0);
		/* tcdrain: a non-zero argument sends no break. */
		r_brk1 = ioctl(a.f, TCSBRK, 1);
		unsigned long start = jiffies;
		r_brkp = ioctl(a.f, TCSBRKP, 3);
		brk_jiffies = jiffies - start;
		l->break_error = -EOPNOTSUPP;
		r_eop = ioctl(a.f, TCSBRK, 0);
		l->break_error = 0;
		/* One redirection at a time; a hang-up takes it back. */
		r_cons[0] = ioctl(a.f, TIOCCONS, 0);
		r_cons[1] = ioctl(b.f, TIOCCONS, 0);
		tty_vhangup(tty_of(a.f));
		r_cons[2] = ioctl(b.f, TIOCCONS, 0);
		tty_vhangup(tty_of(b.f));
		r_cons[3] = ioctl(b.f, TIOCCONS, 0);
	}));
	KEXPECT_EQ(t, dev, 0xf001u);
	KEXPECT_EQ(t, excl, 0u);
	KEXPECT_EQ(t, disc, 0u);
	KEXPECT_EQ(t, back.ws_row, 24);
	KEXPECT_EQ(t, back.ws_col, 80);
	KEXPECT_EQ(t, r_mbis, 0);
	KEXPECT_EQ(t, l->mset, 0xe006u);
	KEXPECT_EQ(t, l->mclear, 0u);
	KEXPECT_EQ(t, r_mget, -ENOTTY);
	KEXPECT_EQ(t, r_icount, -ENOTTY);
	KEXPECT_EQ(t, r_unknown, -ENOTTY);
	KEXPECT_EQ(t, r_brk1, 0);
	KEXPECT_EQ(t, r_brkp, 0);
	KEXPECT_GE(t, brk_jiffies, 30ul);
	KEXPECT_EQ(t, r_eop, 0);
	KEXPECT_EQ(t, l->nbreaks, 3);
	KEXPECT_EQ(t, l->breaks[0], -1);
	KEXPECT_EQ(t, l->breaks[1], 0);
	KEXPECT_EQ(t, l->breaks[2], -1);
	KEXPECT_EQ(t, r_cons[0], 0);
	KEXPECT_EQ(t, r_cons[1], -EBUSY);
	KEXPECT_EQ(t, r_cons[2], 0);
	/* A hung-up file has no terminal ioctls. */
	KEXPECT_EQ(t, r_cons[3], -EIO);
}

/* The terminals that receive console output: the serial console once it
 * is registered; nothing while only consoles without a terminal exist. */
void console_active_lists_the_console_terminals(ktest *t)
{
	bool serial = false;
	struct console *c;

	console_list_lock();
	for_each_console(c)
		serial |= !strcmp(c->name, "ttyS") && (c->flags & CON_ENABLED) && c->device;
	console_list_unlock();

	/* /sys/class/tty/console links to this directory. */
	sysfs_access::page_buf buf;
	ssize_t n = sysfs_access::sysfs_read("devices/virtual/tty/console/active", buf);
	KEXPECT_GE(t, n, 0);
	KEXPECT_STREQ(t, buf.p, serial ? "ttyS0\n" : "");
}

/* Files are released when their last reference goes only on a kernel
 * thread: the start-up task would keep them until it returns to user space. */
void writes_go_to_the_discipline_in_2048_byte_chunks(ktest *t)
{
	sched_test::on_thread([t] { writes_go_to_the_discipline_in_2048_byte_chunks_body(t); });
}

void hung_up_files_read_nothing_and_fail_writes(ktest *t)
{
	sched_test::on_thread([t] { hung_up_files_read_nothing_and_fail_writes_body(t); });
}

void exclusive_lines_refuse_unprivileged_opens(ktest *t)
{
	sched_test::on_thread([t] { exclusive_lines_refuse_unprivileged_opens_body(t); });
}

void kernel_opened_lines_refuse_node_opens(ktest *t)
{
	sched_test::on_thread([t] { kernel_opened_lines_refuse_node_opens_body(t); });
}

void dev_tty_without_a_controlling_terminal(ktest *t)
{
	sched_test::on_thread([t] { dev_tty_without_a_controlling_terminal_body(t); });
}

void closing_the_last_file_releases_the_line(ktest *t)
{
	sched_test::on_thread([t] { closing_the_last_file_releases_the_line_body(t); });
}

const ktest_case cases[] = {
	KTEST_CASE(system_nodes_and_their_modes),
	KTEST_CASE(console_active_lists_the_console_terminals),
	KTEST_CASE(ioctls_reach_the_core_the_driver_and_the_discipline),
	KTEST_CASE(writes_go_to_the_discipline_in_2048_byte_chunks),
	KTEST_CASE(hung_up_files_read_nothing_and_fail_writes),
	KTEST_CASE(exclusive_lines_refuse_unprivileged_opens),
	KTEST_CASE(kernel_opened_lines_refuse_node_opens),
	KTEST_CASE(dev_tty_without_a_controlling_terminal),
	KTEST_CASE(closing_the_last_file_releases_the_line),
	{},
};

} // namespace

KTEST_SUITE(tty_file, KTEST_LATE, cases);
