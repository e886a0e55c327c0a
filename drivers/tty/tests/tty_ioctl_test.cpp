/*
 * Terminal settings as user space exchanges them (the termio, termios and
 * termios2 layouts through a user mapping, the lock mask, the old-style
 * records), the discipline registry and its fallback, kernel opens and
 * lookups by name, on lines of the test-only driver.
 */
#include <uapi/vorix/mman.h>
#include <vorix/device.h>
#include <vorix/errno.h>
#include <vorix/kdev_t.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/seq_file.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>

#include "tty_test_driver.h"
#include "tty_user_page.h"

namespace {

using tty_user_page::with_user_page;

u32 be32_at(const u8 *p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }
u16 be16_at(const u8 *p) { return (p[0] << 8) | p[1]; }

void termios_layouts_through_a_user_mapping(ktest *t)
{
	struct tty_struct *tty = ttytest_open(0, nullptr);
	KASSERT_TRUE(t, !(IS_ERR(tty)));
	u8 got2[48], got[40], gota[32];
	int r2 = -1, r = -1, ra = -1;

	KEXPECT_TRUE(t, with_user_page([&](u8 __user *u) {
		memset(got2, 0xaa, sizeof(got2));
		r2 = tty_mode_ioctl(tty, TCGETS2, reinterpret_cast<unsigned long>(u));
		if (copy_from_user(got2, u, 48))
			r2 = -EFAULT;
		r = tty_mode_ioctl(tty, TCGETS, reinterpret_cast<unsigned long>(u + 100));
		if (copy_from_user(got, u + 100, 40))
			r = -EFAULT;
		ra = tty_mode_ioctl(tty, TCGETA, reinterpret_cast<unsigned long>(u + 200));
		if (copy_from_user(gota, u + 200, 32))
			ra = -EFAULT;
	}));
	KEXPECT_EQ(t, r2, 0);
	KEXPECT_EQ(t, be32_at(got2 + 0), 0x500u);
	KEXPECT_EQ(t, be32_at(got2 + 4), 0x5u);
	KEXPECT_EQ(t, be32_at(got2 + 8), 0x4bfu);
	KEXPECT_EQ(t, be32_at(got2 + 12), 0xb3bu);
	KEXPECT_EQ(t, got2[16], 0);                       /* c_line */
	KEXPECT_EQ(t, got2[17 + VERASE], 0x7f);
	KEXPECT_EQ(t, got2[17 + VEOF], 4);
	KEXPECT_EQ(t, be32_at(got2 + 40), 38400u);        /* c_ispeed */
	KEXPECT_EQ(t, be32_at(got2 + 44), 38400u);        /* c_ospeed */
	KEXPECT_EQ(t, r, 0);
	KEXPECT_MEMEQ(t, got, got2, 40);
	KEXPECT_EQ(t, ra, 0);
	KEXPECT_EQ(t, be16_at(gota + 0), 0x500u);
	KEXPECT_EQ(t, be16_at(gota + 6), 0xb3bu);
	KEXPECT_EQ(t, gota[8], 0);
	KEXPECT_EQ(t, gota[9 + VERASE], 0x7f);
	KEXPECT_EQ(t, gota[9 + VSTART], 0); /* termio carries the first 8 only */
	ttytest_close(tty);
}

void setting_keeps_what_each_layout_does_not_carry(ktest *t)
{
	struct tty_struct *tty = ttytest_open(0, nullptr);
	KASSERT_TRUE(t, !(IS_ERR(tty)));
	int ra = -1, rs = -1, r2 = -1;
	struct ktermios after_a, after_s, after_2;

	/* The upper halves and characters 8.. of the settings survive TCSETA. */
	struct ktermios k = tty->termios;
	k.c_lflag |= EXTPROC;
	tty_set_termios(tty, &k);

	KEXPECT_TRUE(t, with_user_page([&](u8 __user *u) {
		struct termio a = {};
		a.c_iflag = IXON;
		a.c_oflag = OPOST;
		a.c_cflag = B9600 | CS7 | CREAD;
		a.c_lflag = ISIG | ICANON;
		a.c_cc[VINTR] = 1;
		if (!copy_to_user(u, &a, sizeof(a)))
			ra = tty_mode_ioctl(tty, TCSETA, reinterpret_cast<unsigned long>(u));
		after_a = tty->termios;

		/* TCSETS: the speed code sets both speeds. */
		struct termios s;
		memcpy(&s, &tty->termios, sizeof(s));
		s.c_cflag = (s.c_cflag & ~CBAUD) | B9600;
		tty->termios.c_ispeed = tty->termios.c_ospeed = 1234;
		if (!copy_to_user(u + 64, &s, sizeof(s)))
			rs = tty_mode_ioctl(tty, TCSETS, reinterpret_cast<unsigned long>(u + 64));
		after_s = tty->termios;

		/* TCSETS2 with the other-speed code keeps the given speed. */
		struct termios2 s2;
		memcpy(&s2, &tty->termios, sizeof(s2));
		s2.c_cflag = (s2.c_cflag & ~CBAUD) | BOTHER;
		s2.c_ospeed = 31250;
		if (!copy_to_user(u + 128, &s2, sizeof(s2)))
			r2 = tty_mode_ioctl(tty, TCSETS2, reinterpret_cast<unsigned long>(u + 128));
		after_2 = tty->termios;
	}));
	KEXPECT_EQ(t, ra, 0);
	KEXPECT_EQ(t, after_a.c_iflag, static_cast<tcflag_t>(IXON));
	KEXPECT_EQ(t, after_a.c_lflag, static_cast<tcflag_t>(ISIG | ICANON | EXTPROC));
	KEXPECT_EQ(t, after_a.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
	KEXPECT_EQ(t, after_a.c_cc[VINTR], 1);
	KEXPECT_EQ(t, after_a.c_cc[VSTART], 0x11);
	KEXPECT_EQ(t, after_a.c_ospeed, 9600u);
	KEXPECT_EQ(t, rs, 0);
	KEXPECT_EQ(t, after_s.c_ospeed, 9600u);
	KEXPECT_EQ(t, after_s.c_ispeed, 9600u);
	KEXPECT_EQ(t, r2, 0);
	KEXPECT_EQ(t, after_2.c_ospeed, 31250u);
	KEXPECT_EQ(t, after_2.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
	ttytest_close(tty);
}

void lock_mask_freezes_bits_and_characters(ktest *t)
{
	struct tty_struct *tty = ttytest_open(0, nullptr);
	KASSERT_TRUE(t, !(IS_ERR(tty)));

	tty->termios_locked.c_lflag = ECHO;
	tty->termios_locked.c_cc[VERASE] = 1;
	struct ktermios k = tty->termios;
	k.c_lflag &= ~(ECHO | ICANON);
	k.c_cc[VERASE] = 8;
	k.c_cc[VKILL] = 9;
	tty_set_termios(tty, &k);
	KEXPECT_TRUE(t, tty->termios.c_lflag & ECHO);
	KEXPECT_FALSE(t, tty->termios.c_lflag & ICANON);
	KEXPECT_EQ(t, tty->termios.c_cc[VERASE], 0x7f);
	KEXPECT_EQ(t, tty->termios.c_cc[VKILL], 9);
	memset(&tty->termios_locked, 0, sizeof(tty->termios_locked));

	/* The address bit keeps its value whatever is asked. */
	k = tty->termios;
	k.c_cflag |= ADDRB;
	tty_set_termios(tty, &k);
	KEXPECT_FALSE(t, tty->termios.c_cflag & ADDRB);
	ttytest_close(tty);
}

void old_style_records(ktest *t)
{
	struct tty_struct *tty = ttytest_open(0, nullptr);
	KASSERT_TRUE(t, !(IS_ERR(tty)));
	struct ltchars lt = {};
	struct sgttyb sg = {};
	int soft = -1, rsoft = -1, rlt = -1, rsetp = -1;

	KEXPECT_TRUE(t, with_user_page([&](u8 __user *u) {
		if (tty_mode_ioctl(tty, TIOCGLTC, reinterpret_cast<unsigned long>(u)) == 0)
			rlt = copy_from_user(&lt, u, sizeof(lt)) ? -EFAULT : 0;
		/* Raw: non-canonical with VMIN 1 and VTIME 0. */
		struct sgttyb set = {0, 0, 8, 21, 0x20};
		if (!copy_to_user(u + 32, &set, sizeof(set)))
			rsetp = tty_mode_ioctl(tty, TIOCSETP, reinterpret_cast<unsigned long>(u + 32));
		if (tty_mode_ioctl(tty, TIOCGETP, reinterpret_cast<unsigned long>(u + 48)) == 0 &&
		    copy_from_user(&sg, u + 48, sizeof(sg)))
			sg.sg_flags = -1;
		int one = 1;
		if (!copy_to_user(u + 64, &one, sizeof(one)))
			rsoft = tty_mode_ioctl(tty, TIOCSSOFTCAR, reinterpret_cast<unsigned long>(u + 64));
		if (tty_mode_ioctl(tty, TIOCGSOFTCAR, reinterpret_cast<unsigned long>(u + 72)) ||
		    copy_from_user(&soft, u + 72, sizeof(soft)))
			soft = -1;
	}));
	KEXPECT_EQ(t, rlt, 0);
	KEXPECT_EQ(t, lt.t_suspc, 0x1a);
	KEXPECT_EQ(t, lt.t_dsuspc, 0x1a);
	KEXPECT_EQ(t, lt.t_werasc, 0x17);
	KEXPECT_EQ(t, rsetp, 0);
	KEXPECT_FALSE(t, tty->termios.c_lflag & (ICANON | ISIG));
	KEXPECT_EQ(t, tty->termios.c_cc[VMIN], 1);
	KEXPECT_EQ(t, tty->termios.c_cc[VTIME], 0);
	KEXPECT_EQ(t, tty->termios.c_cc[VERASE], 8);
	KEXPECT_EQ(t, sg.sg_flags, 0x20);
	KEXPECT_EQ(t, sg.sg_erase, 8);
	KEXPECT_EQ(t, rsoft, 0);
	KEXPECT_EQ(t, soft, 1);
	KEXPECT_TRUE(t, tty->termios.c_cflag & CLOCAL);
	KEXPECT_EQ(t, tty_mode_ioctl(tty, 0x54ff, 0), -ENOIOCTLCMD);
	ttytest_close(tty);
}

/* ---- disciplines ---- */

int fail_open(struct tty_struct *tty) { return -ENOSPC; }

int once_opens;
int open_once(struct tty_struct *tty) { return once_opens++ ? -ENOSPC : 0; }

struct tty_ldisc_ops failing_ldisc = {.name = "ktest_fail", .num = 29, .open = fail_open};
struct tty_ldisc_ops once_ldisc = {.name = "ktest_once", .num = 28, .open = open_once};

void ldisc_change_falls_back_to_n_tty(ktest *t)
{
	struct tty_ldisc_ops bad = {.name = "bad", .num = 31};

	KEXPECT_EQ(t, tty_register_ldisc(&bad), -EINVAL);
	KASSERT_EQ(t, tty_register_ldisc(&failing_ldisc), 0);
	KASSERT_EQ(t, tty_register_ldisc(&once_ldisc), 0);
	struct tty_struct *tty = ttytest_open(0, nullptr);
	KASSERT_TRUE(t, !(IS_ERR(tty)));

	/* The same discipline again changes nothing. */
	KEXPECT_EQ(t, tty_set_ldisc(tty, N_TTY), 0);
	KEXPECT_EQ(t, tty_set_ldisc(tty, 30), -EINVAL);
	KEXPECT_EQ(t, tty->ldisc->ops->num, N_TTY);

	/* A failing open leaves the old discipline running. */
	KEXPECT_EQ(t, tty_set_ldisc(tty, 29), -ENOSPC);
	KEXPECT_EQ(t, tty->ldisc->ops->num, N_TTY);
	KEXPECT_EQ(t, tty->termios.c_line, N_TTY);

	/* When the old one cannot be reopened either: N_TTY, with a warning. */
	once_opens = 0;
	KEXPECT_EQ(t, tty_set_ldisc(tty, 28), 0);
	KEXPECT_EQ(t, tty->ldisc->ops->num, 28);
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, tty_set_ldisc(tty, 29), -ENOSPC);
	KEXPECT_EQ(t, tty->ldisc->ops->num, N_TTY);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Falling back ldisc for ttytest0."), 1);
	/* N_TTY works again after the fallback. */
	ttytest_inject(tty, "ok\n", nullptr, 3);
	u8 buf[8];
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 3);

	ttytest_close(tty);
	tty_unregister_ldisc(&once_ldisc);
	tty_unregister_ldisc(&failing_ldisc);
}

void proc_ldiscs_lists_the_registered_disciplines(ktest *t)
{
	char buf[256] = {};
	struct seq_file m = {};

	m.buf = buf;
	m.size = sizeof(buf);
	for (loff_t pos = 0; tty_ldiscs_seq_ops.start(&m, &pos);) {
		void *v = &pos;

		tty_ldiscs_seq_ops.show(&m, v);
		if (!tty_ldiscs_seq_ops.next(&m, v, &pos))
			break;
	}
	KEXPECT_STREQ(t, buf, "n_tty       0\nn_null     27\n");
}

/* ---- drivers, kernel opens and names ---- */

void kernel_open_is_exclusive(ktest *t)
{
	struct tty_struct *tty = ttytest_open(1, nullptr);
	KASSERT_TRUE(t, !(IS_ERR(tty)));

	KEXPECT_EQ(t, PTR_ERR(tty_kopen_exclusive(MKDEV(TTYTEST_MAJOR, 1))), -EBUSY);
	struct tty_struct *shared = tty_kopen_shared(MKDEV(TTYTEST_MAJOR, 1));
	KEXPECT_EQ(t, shared, tty);
	tty_kref_put(shared);
	KEXPECT_EQ(t, tty_kopen_shared(MKDEV(TTYTEST_MAJOR, 2)), nullptr);
	KEXPECT_EQ(t, PTR_ERR(tty_kopen_exclusive(MKDEV(TTYAUX_MAJOR, 1))), -ENODEV);
	KEXPECT_EQ(t, PTR_ERR(tty_kopen_exclusive(MKDEV(TTYTEST_MAJOR, TTYTEST_LINES))), -ENODEV);
	KEXPECT_TRUE(t, tty_port_kopened(tty->port));
	KEXPECT_EQ(t, tty->count, 1);
	/* The record knows its line's device in the tty class. */
	KEXPECT_TRUE(t, tty->dev != nullptr);
	if (tty->dev)
		KEXPECT_STREQ(t, dev_name(tty->dev), "ttytest1");
	KEXPECT_EQ(t, tty_devnum(tty), MKDEV(TTYTEST_MAJOR, 1));
	ttytest_close(tty);
	KEXPECT_EQ(t, ttytest_driver()->ttys[1], nullptr);
}

void hangup_takes_the_discipline_away(ktest *t)
{
	struct tty_struct *tty = ttytest_open(0, nullptr);
	KASSERT_TRUE(t, !IS_ERR(tty));
	u8 buf[8];

	ttytest_inject(tty, "abc\n", nullptr, 4);
	tty_vhangup(tty);
	KEXPECT_TRUE(t, test_bit(TTY_HUPPED, &tty->flags));
	KEXPECT_FALSE(t, test_bit(TTY_HUPPING, &tty->flags));
	KEXPECT_EQ(t, tty->ldisc, nullptr);
	/* Reads see end of file, writes and discipline changes fail. */
	KEXPECT_EQ(t, ttytest_read(tty, buf, sizeof(buf)), 0);
	KEXPECT_EQ(t, ttytest_write(tty, "x", 1), -EIO);
	KEXPECT_EQ(t, tty_set_ldisc(tty, N_TTY), -EIO);
	/* A second hang-up does nothing. */
	tty_vhangup(tty);
	KEXPECT_TRUE(t, test_bit(TTY_HUPPED, &tty->flags));
	ttytest_close(tty);
}

void port_opens_count_and_the_last_close_shuts_down(ktest *t)
{
	struct tty_struct *tty = ttytest_open(3, nullptr);
	KASSERT_TRUE(t, !IS_ERR(tty));
	struct ttytest_line *l = ttytest_line(3);
	struct tty_port *port = tty->port;

	/* Three opens (without a file: never blocking) set the hardware up
	 * once and raise DTR and RTS. */
	for (int i = 0; i < 3; i++)
		KEXPECT_EQ(t, tty->ops->open(tty, nullptr), 0);
	KEXPECT_EQ(t, l->activates, 1u);
	KEXPECT_EQ(t, port->count, 3);
	KEXPECT_EQ(t, l->dtr_rts, 1);
	KEXPECT_TRUE(t, tty_port_initialized(port));
	KEXPECT_EQ(t, tty_port_tty_get(port), tty);
	tty_kref_put(tty);

	/* The files' counts: the last of three closes shuts down, with HUPCL
	 * dropping DTR and RTS. */
	tty->count = 3;
	for (int i = 0; i < 3; i++) {
		tty->ops->close(tty, nullptr);
		tty->count--;
		KEXPECT_EQ(t, l->shutdowns, i == 2 ? 1u : 0u);
	}
	tty->count = 1;
	KEXPECT_EQ(t, port->count, 0);
	KEXPECT_EQ(t, l->dtr_rts, 0);
	KEXPECT_FALSE(t, tty_port_initialized(port));
	KEXPECT_TRUE(t, tty_io_error(tty));
	KEXPECT_EQ(t, tty_port_tty_get(port), nullptr);

	/* A console port is never shut down. */
	port->console = 1;
	KEXPECT_EQ(t, tty->ops->open(tty, nullptr), 0);
	tty->ops->close(tty, nullptr);
	KEXPECT_EQ(t, l->shutdowns, 1u);
	KEXPECT_TRUE(t, tty_port_initialized(port));
	port->console = 0;
	tty_port_set_initialized(port, false);
	ttytest_close(tty);
}

void settings_are_kept_for_the_next_open(ktest *t)
{
	struct tty_struct *tty = ttytest_open(2, nullptr);
	KASSERT_TRUE(t, !(IS_ERR(tty)));
	struct ktermios k = tty->termios;

	k.c_lflag &= ~ECHO;
	k.c_line = 5;
	tty_set_termios(tty, &k);
	tty_kclose(tty);
	tty = tty_kopen_exclusive(MKDEV(TTYTEST_MAJOR, 2));
	KASSERT_TRUE(t, !(IS_ERR(tty)));
	lockdep_assert_held(&tty->legacy_mutex); /* a first exclusive open returns it locked */
	tty_unlock(tty);
	KEXPECT_FALSE(t, tty->termios.c_lflag & ECHO);
	KEXPECT_EQ(t, tty->termios.c_line, N_TTY); /* the driver's discipline */
	ttytest_close(tty);
}

void names_find_lines(ktest *t)
{
	dev_t dev = 0;

	KASSERT_TRUE(t, ttytest_driver());
	KEXPECT_EQ(t, tty_dev_name_to_number("ttytest1", &dev), 0);
	KEXPECT_EQ(t, dev, MKDEV(TTYTEST_MAJOR, 1));
	KEXPECT_EQ(t, tty_dev_name_to_number("ttytest", &dev), -EINVAL);
	KEXPECT_EQ(t, tty_dev_name_to_number("ttyX1", &dev), -ENODEV);
	KEXPECT_EQ(t, tty_dev_name_to_number("ttytest9", &dev), -ENODEV);
	/* A driver without polled access is never found for it. */
	char name[] = "ttytest0,115200";
	int line = -1;
	KEXPECT_EQ(t, tty_find_polling_driver(name, &line), nullptr);
}

void driver_allocation_and_line_checks(ktest *t)
{
	KEXPECT_EQ(t, PTR_ERR(tty_alloc_driver(0, 0)), -EINVAL);
	KEXPECT_EQ(t, PTR_ERR(tty_alloc_driver(2, TTY_DRIVER_UNNUMBERED_NODE)), -EINVAL);

	struct tty_driver *d = ttytest_driver();
	KASSERT_TRUE(t, d);
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, PTR_ERR(tty_register_device(d, TTYTEST_LINES, nullptr)), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "ttytest: Attempt to register invalid tty line number (4)"), 1);
	/* Without a write_room method a driver has 2048 bytes of room. */
	struct tty_struct *tty = ttytest_open(3, nullptr);
	KASSERT_TRUE(t, !(IS_ERR(tty)));
	const struct tty_operations *ops = tty->ops;
	struct tty_operations no_room = *ops;
	no_room.write_room = nullptr;
	tty->ops = &no_room;
	KEXPECT_EQ(t, tty_write_room(tty), 2048u);
	KEXPECT_EQ(t, tty_chars_in_buffer(tty), 0u);
	tty->ops = ops;
	ttytest_close(tty);
}

const ktest_case cases[] = {
	KTEST_CASE(termios_layouts_through_a_user_mapping),
	KTEST_CASE(setting_keeps_what_each_layout_does_not_carry),
	KTEST_CASE(lock_mask_freezes_bits_and_characters),
	KTEST_CASE(old_style_records),
	KTEST_CASE(ldisc_change_falls_back_to_n_tty),
	KTEST_CASE(proc_ldiscs_lists_the_registered_disciplines),
	KTEST_CASE(kernel_open_is_exclusive),
	KTEST_CASE(hangup_takes_the_discipline_away),
	KTEST_CASE(port_opens_count_and_the_last_close_shuts_down),
	KTEST_CASE(settings_are_kept_for_the_next_open),
	KTEST_CASE(names_find_lines),
	KTEST_CASE(driver_allocation_and_line_checks),
	{},
};

} // namespace

KTEST_SUITE(tty_ioctl, KTEST_LATE, cases);
