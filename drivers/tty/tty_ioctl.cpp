/*
 * Terminal settings: the termios record and its lock mask, the mode ioctls
 * in their four historical layouts, the flow and flush commands, waiting for
 * output, input throttling and the coding of line speeds.
 */
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/string.h>
#include <vorix/tty.h>
#include "tty_internal.h"

/* Options of set_termios. */
#define TERMIOS_FLUSH 1
#define TERMIOS_WAIT  2
#define TERMIOS_TERMIO 4
#define TERMIOS_OLD   8

extern "C" unsigned int tty_chars_in_buffer(struct tty_struct *tty)
{
	if (tty->ops->chars_in_buffer)
		return tty->ops->chars_in_buffer(tty);
	return 0;
}

extern "C" unsigned int tty_write_room(struct tty_struct *tty)
{
	if (tty->ops->write_room)
		return tty->ops->write_room(tty);
	return 2048;
}

extern "C" void tty_driver_flush_buffer(struct tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

extern "C" bool tty_unthrottle_safe(struct tty_struct *tty)
{
	mutex_guard guard(&tty->throttle_mutex);

	if (tty_throttled(tty)) {
		if (tty->flow_change != TTY_UNTHROTTLE_SAFE)
			return true;
		clear_bit(TTY_THROTTLED, &tty->flags);
		if (tty->ops->unthrottle)
			tty->ops->unthrottle(tty);
	}
	return false;
}

extern "C" bool tty_throttle_safe(struct tty_struct *tty)
{
	mutex_guard guard(&tty->throttle_mutex);

	if (!tty_throttled(tty)) {
		if (tty->flow_change != TTY_THROTTLE_SAFE)
			return true;
		set_bit(TTY_THROTTLED, &tty->flags);
		if (tty->ops->throttle)
			tty->ops->throttle(tty);
	}
	return false;
}

extern "C" void tty_unthrottle(struct tty_struct *tty)
{
	down_write(&tty->termios_rwsem);
	if (test_and_clear_bit(TTY_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	tty->flow_change = TTY_FLOW_NO_CHANGE;
	up_write(&tty->termios_rwsem);
}

extern "C" void tty_wait_until_sent(struct tty_struct *tty, long timeout)
{
	bool unlimited = timeout == 0;

	if (unlimited)
		timeout = MAX_SCHEDULE_TIMEOUT;

	timeout = wait_event_interruptible_timeout(tty->write_wait, !tty_chars_in_buffer(tty), timeout);
	if (timeout <= 0)
		return;

	if (unlimited)
		timeout = 0;
	if (tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, timeout);
}

/* ---- line speeds ---------------------------------------------------------- */

namespace {

constexpr speed_t baud_table[] = {
	0,	50,	 75,	  110,	   134,	    150,     200,     300,     600,	1200,	 1800,
	2400,	4800,	 9600,	  19200,   38400,   57600,   115200,  230400,  460800,	500000,	 576000,
	921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

constexpr tcflag_t baud_bits[] = {
	B0,	 B50,	   B75,	     B110,     B134,	 B150,	   B200,     B300,     B600,	 B1200,	   B1800,
	B2400,	 B4800,	   B9600,    B19200,   B38400,	 B57600,   B115200,  B230400,  B460800,	 B500000,  B576000,
	B921600, B1000000, B1152000, B1500000, B2000000, B2500000, B3000000, B3500000, B4000000,
};

constexpr int n_baud_table = ARRAY_SIZE(baud_table);
static_assert(ARRAY_SIZE(baud_bits) == ARRAY_SIZE(baud_table));

speed_t speed_of_code(tcflag_t cbaud)
{
	if (cbaud & CBAUDEX) {
		cbaud &= ~CBAUDEX;
		cbaud += 15;
	}
	return static_cast<int>(cbaud) < n_baud_table ? baud_table[cbaud] : 0;
}

} // namespace

extern "C" speed_t tty_termios_baud_rate(const struct ktermios *termios)
{
	tcflag_t cbaud = termios->c_cflag & CBAUD;

	if (cbaud == BOTHER)
		return termios->c_ospeed;
	return speed_of_code(cbaud);
}

extern "C" speed_t tty_termios_input_baud_rate(const struct ktermios *termios)
{
	tcflag_t cbaud = (termios->c_cflag >> IBSHIFT) & CBAUD;

	if (cbaud == B0)
		return tty_termios_baud_rate(termios);
	if (cbaud == BOTHER)
		return termios->c_ispeed;
	return speed_of_code(cbaud);
}

extern "C" void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud)
{
	int i = 0;
	int ifound = -1, ofound = -1;
	int iclose = ibaud / 50, oclose = obaud / 50;
	bool ibinput = false;

	if (obaud == 0) /* hang-up */
		ibaud = 0;

	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;

	if (((termios->c_cflag >> IBSHIFT) & CBAUD) != B0)
		ibinput = true;

	/* An explicit other-speed request is honoured exactly. */
	if ((termios->c_cflag & CBAUD) == BOTHER) {
		oclose = 0;
		if (!ibinput)
			iclose = 0;
	}
	if (((termios->c_cflag >> IBSHIFT) & CBAUD) == BOTHER)
		iclose = 0;

	termios->c_cflag &= ~CBAUD;
	termios->c_cflag &= ~CIBAUD;

	do {
		if (obaud - oclose <= baud_table[i] && obaud + oclose >= baud_table[i]) {
			termios->c_cflag |= baud_bits[i];
			ofound = i;
		}
		if (ibaud - iclose <= baud_table[i] && ibaud + iclose >= baud_table[i]) {
			if (ofound == i && !ibinput) {
				ifound = i;
			} else {
				ifound = i;
				termios->c_cflag |= (baud_bits[i] << IBSHIFT);
			}
		}
	} while (++i < n_baud_table);

	if (ofound == -1)
		termios->c_cflag |= BOTHER;
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= (BOTHER << IBSHIFT);
}

extern "C" void tty_encode_baud_rate(struct tty_struct *tty, speed_t ibaud, speed_t obaud)
{
	tty_termios_encode_baud_rate(&tty->termios, ibaud, obaud);
}

extern "C" void tty_termios_copy_hw(struct ktermios *new_, const struct ktermios *old)
{
	new_->c_cflag &= HUPCL | CREAD | CLOCAL;
	new_->c_cflag |= old->c_cflag & ~(HUPCL | CREAD | CLOCAL);
	new_->c_ispeed = old->c_ispeed;
	new_->c_ospeed = old->c_ospeed;
}

extern "C" bool tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return true;
	if ((a->c_cflag ^ b->c_cflag) & ~(HUPCL | CREAD | CLOCAL))
		return true;
	return false;
}

extern "C" unsigned char tty_get_char_size(unsigned int cflag)
{
	switch (cflag & CSIZE) {
	case CS5:
		return 5;
	case CS6:
		return 6;
	case CS7:
		return 7;
	case CS8:
	default:
		return 8;
	}
}

extern "C" unsigned char tty_get_frame_size(unsigned int cflag)
{
	unsigned char bits = 2 + tty_get_char_size(cflag);

	if (cflag & CSTOPB)
		bits++;
	if (cflag & PARENB)
		bits++;
	if (cflag & ADDRB)
		bits++;
	return bits;
}

/* ---- changing settings ------------------------------------------------- */

namespace {

void unset_locked_termios(struct tty_struct *tty, const struct ktermios *old)
{
	struct ktermios *termios = &tty->termios;
	struct ktermios *locked = &tty->termios_locked;

#define NOSET_MASK(x, y, z) (x = ((x) & ~(z)) | ((y) & (z)))
	NOSET_MASK(termios->c_iflag, old->c_iflag, locked->c_iflag);
	NOSET_MASK(termios->c_oflag, old->c_oflag, locked->c_oflag);
	NOSET_MASK(termios->c_cflag, old->c_cflag, locked->c_cflag);
	NOSET_MASK(termios->c_lflag, old->c_lflag, locked->c_lflag);
#undef NOSET_MASK
	termios->c_line = locked->c_line ? old->c_line : termios->c_line;
	for (int i = 0; i < NCCS; i++)
		termios->c_cc[i] = locked->c_cc[i] ? old->c_cc[i] : termios->c_cc[i];
	/* The speeds are not covered by the lock mask. */
}

} // namespace

extern "C" int tty_set_termios(struct tty_struct *tty, struct ktermios *new_termios)
{
	struct ktermios old_termios;
	struct tty_ldisc *ld;

	WARN_ON(tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER);

	down_write(&tty->termios_rwsem);
	old_termios = tty->termios;
	tty->termios = *new_termios;
	unset_locked_termios(tty, &old_termios);
	/* The address bit changes only through the RS-485 configuration. */
	tty->termios.c_cflag ^= (tty->termios.c_cflag ^ old_termios.c_cflag) & ADDRB;

	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old_termios);
	else
		tty_termios_copy_hw(&tty->termios, &old_termios);

	ld = tty_ldisc_ref(tty);
	if (ld != nullptr) {
		if (ld->ops->set_termios)
			ld->ops->set_termios(tty, &old_termios);
		tty_ldisc_deref(ld);
	}
	up_write(&tty->termios_rwsem);
	return 0;
}

namespace {

int user_termio_to_kernel_termios(struct ktermios *termios, const void __user *p)
{
	struct termio v;

	if (copy_from_user(&v, p, sizeof(v)))
		return -EFAULT;
	termios->c_iflag = (0xffff0000 & termios->c_iflag) | v.c_iflag;
	termios->c_oflag = (0xffff0000 & termios->c_oflag) | v.c_oflag;
	termios->c_cflag = (0xffff0000 & termios->c_cflag) | v.c_cflag;
	termios->c_lflag = (0xffff0000 & termios->c_lflag) | v.c_lflag;
	termios->c_line = v.c_line;
	memcpy(termios->c_cc, v.c_cc, NCC);
	return 0;
}

int kernel_termios_to_user_termio(void __user *p, const struct ktermios *termios)
{
	struct termio v;

	memset(&v, 0, sizeof(v));
	v.c_iflag = termios->c_iflag;
	v.c_oflag = termios->c_oflag;
	v.c_cflag = termios->c_cflag;
	v.c_lflag = termios->c_lflag;
	v.c_line = termios->c_line;
	memcpy(v.c_cc, termios->c_cc, NCC);
	return copy_to_user(p, &v, sizeof(v)) ? -EFAULT : 0;
}

int user_termios_to_kernel_termios(struct ktermios *k, const void __user *u, size_t size)
{
	return copy_from_user(k, u, size) ? -EFAULT : 0;
}

int kernel_termios_to_user_termios(void __user *u, const struct ktermios *k, size_t size)
{
	return copy_to_user(u, k, size) ? -EFAULT : 0;
}

int set_termios(struct tty_struct *tty, void __user *arg, int opt)
{
	struct ktermios tmp_termios;
	struct tty_ldisc *ld;
	int retval = tty_check_change(tty);

	if (retval)
		return retval;

	down_read(&tty->termios_rwsem);
	tmp_termios = tty->termios;
	up_read(&tty->termios_rwsem);

	if (opt & TERMIOS_TERMIO) {
		if (user_termio_to_kernel_termios(&tmp_termios, arg))
			return -EFAULT;
	} else if (opt & TERMIOS_OLD) {
		if (user_termios_to_kernel_termios(&tmp_termios, arg, sizeof(struct termios)))
			return -EFAULT;
	} else {
		if (user_termios_to_kernel_termios(&tmp_termios, arg, sizeof(struct termios2)))
			return -EFAULT;
	}

	/* A standard speed code replaces the stored speed; the other-speed
	 * code keeps it. */
	tmp_termios.c_ispeed = tty_termios_input_baud_rate(&tmp_termios);
	tmp_termios.c_ospeed = tty_termios_baud_rate(&tmp_termios);

	if (opt & (TERMIOS_FLUSH | TERMIOS_WAIT)) {
	retry_write_wait:
		retval = wait_event_interruptible(tty->write_wait, !tty_chars_in_buffer(tty));
		if (retval < 0)
			return retval;

		if (tty_write_lock(tty, false))
			goto retry_write_wait;

		/* A writer got in between the drain and the lock. */
		if (tty_chars_in_buffer(tty)) {
			tty_write_unlock(tty);
			goto retry_write_wait;
		}

		ld = tty_ldisc_ref(tty);
		if (ld != nullptr) {
			if ((opt & TERMIOS_FLUSH) && ld->ops->flush_buffer)
				ld->ops->flush_buffer(tty);
			tty_ldisc_deref(ld);
		}

		if ((opt & TERMIOS_WAIT) && tty->ops->wait_until_sent) {
			tty->ops->wait_until_sent(tty, 0);
			if (signal_pending(current)) {
				tty_write_unlock(tty);
				return -ERESTARTSYS;
			}
		}

		tty_set_termios(tty, &tmp_termios);
		tty_write_unlock(tty);
	} else {
		tty_set_termios(tty, &tmp_termios);
	}
	return 0;
}

void copy_termios(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios;
	up_read(&tty->termios_rwsem);
}

void copy_termios_locked(struct tty_struct *tty, struct ktermios *kterm)
{
	down_read(&tty->termios_rwsem);
	*kterm = tty->termios_locked;
	up_read(&tty->termios_rwsem);
}

int get_termio(struct tty_struct *tty, void __user *termio)
{
	struct ktermios kterm;

	copy_termios(tty, &kterm);
	return kernel_termios_to_user_termio(termio, &kterm);
}

int get_sgflags(struct tty_struct *tty)
{
	int flags = 0;

	if (!L_ICANON(tty)) {
		if (L_ISIG(tty))
			flags |= 0x02; /* cbreak */
		else
			flags |= 0x20; /* raw */
	}
	if (L_ECHO(tty))
		flags |= 0x08; /* echo */
	if (O_OPOST(tty) && O_ONLCR(tty))
		flags |= 0x10; /* crmod */
	return flags;
}

int get_sgttyb(struct tty_struct *tty, void __user *sgttyb)
{
	struct sgttyb tmp;

	down_read(&tty->termios_rwsem);
	tmp.sg_ispeed = tty->termios.c_ispeed;
	tmp.sg_ospeed = tty->termios.c_ospeed;
	tmp.sg_erase = tty->termios.c_cc[VERASE];
	tmp.sg_kill = tty->termios.c_cc[VKILL];
	tmp.sg_flags = get_sgflags(tty);
	up_read(&tty->termios_rwsem);

	return copy_to_user(sgttyb, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

void set_sgflags(struct ktermios *termios, int flags)
{
	termios->c_iflag = ICRNL | IXON;
	termios->c_oflag = 0;
	termios->c_lflag = ISIG | ICANON;
	if (flags & 0x02) { /* cbreak */
		termios->c_iflag = 0;
		termios->c_lflag &= ~ICANON;
	}
	if (flags & 0x08) { /* echo */
		termios->c_lflag |= ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
	}
	if (flags & 0x10) { /* crmod */
		termios->c_oflag |= OPOST | ONLCR;
	}
	if (flags & 0x20) { /* raw */
		termios->c_iflag = 0;
		termios->c_lflag &= ~(ISIG | ICANON);
	}
	if (!(termios->c_lflag & ICANON)) {
		termios->c_cc[VMIN] = 1;
		termios->c_cc[VTIME] = 0;
	}
}

int set_sgttyb(struct tty_struct *tty, void __user *sgttyb)
{
	int retval;
	struct sgttyb tmp;
	struct ktermios termios;

	retval = tty_check_change(tty);
	if (retval)
		return retval;

	if (copy_from_user(&tmp, sgttyb, sizeof(tmp)))
		return -EFAULT;

	down_write(&tty->termios_rwsem);
	termios = tty->termios;
	termios.c_cc[VERASE] = tmp.sg_erase;
	termios.c_cc[VKILL] = tmp.sg_kill;
	set_sgflags(&termios, tmp.sg_flags);
	/* The sgttyb speeds are ignored; the stored ones are re-encoded. */
	tty_termios_encode_baud_rate(&termios, termios.c_ispeed, termios.c_ospeed);
	up_write(&tty->termios_rwsem);
	tty_set_termios(tty, &termios);
	return 0;
}

int get_ltchars(struct tty_struct *tty, void __user *arg)
{
	struct ltchars tmp;

	down_read(&tty->termios_rwsem);
	tmp.t_suspc = tty->termios.c_cc[VSUSP];
	/* Reported twice: there is no separate delayed-suspend character. */
	tmp.t_dsuspc = tty->termios.c_cc[VSUSP];
	tmp.t_rprntc = tty->termios.c_cc[VREPRINT];
	tmp.t_flushc = tty->termios.c_cc[VEOL2];
	tmp.t_werasc = tty->termios.c_cc[VWERASE];
	tmp.t_lnextc = tty->termios.c_cc[VLNEXT];
	up_read(&tty->termios_rwsem);
	return copy_to_user(arg, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

int set_ltchars(struct tty_struct *tty, void __user *arg)
{
	struct ltchars tmp;

	if (copy_from_user(&tmp, arg, sizeof(tmp)))
		return -EFAULT;

	down_write(&tty->termios_rwsem);
	tty->termios.c_cc[VSUSP] = tmp.t_suspc;
	/* t_dsuspc has no counterpart and is ignored. */
	tty->termios.c_cc[VREPRINT] = tmp.t_rprntc;
	tty->termios.c_cc[VEOL2] = tmp.t_flushc;
	tty->termios.c_cc[VWERASE] = tmp.t_werasc;
	tty->termios.c_cc[VLNEXT] = tmp.t_lnextc;
	up_write(&tty->termios_rwsem);
	return 0;
}

int tty_change_softcar(struct tty_struct *tty, bool enable)
{
	int ret = 0;
	struct ktermios old;
	tcflag_t bit = enable ? CLOCAL : 0;

	down_write(&tty->termios_rwsem);
	old = tty->termios;
	tty->termios.c_cflag &= ~CLOCAL;
	tty->termios.c_cflag |= bit;
	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	if (C_CLOCAL(tty) != bit)
		ret = -EINVAL;
	up_write(&tty->termios_rwsem);
	return ret;
}

} // namespace

extern "C" int tty_mode_ioctl(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	struct tty_struct *real_tty;
	void __user *p = tty_uptr(arg);
	int ret = 0;
	struct ktermios kterm;

	if (tty->driver->type == TTY_DRIVER_TYPE_PTY && tty->driver->subtype == PTY_TYPE_MASTER)
		real_tty = tty->link;
	else
		real_tty = tty;

	switch (cmd) {
	case TIOCGETP:
		return get_sgttyb(real_tty, p);
	case TIOCSETP:
	case TIOCSETN:
		return set_sgttyb(real_tty, p);
	case TIOCGLTC:
		return get_ltchars(real_tty, p);
	case TIOCSLTC:
		return set_ltchars(real_tty, p);
	case TCSETSF:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETSW:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETS:
		return set_termios(real_tty, p, TERMIOS_OLD);
	case TCGETS:
		copy_termios(real_tty, &kterm);
		if (kernel_termios_to_user_termios(p, &kterm, sizeof(struct termios)))
			ret = -EFAULT;
		return ret;
	case TCGETS2:
		copy_termios(real_tty, &kterm);
		if (kernel_termios_to_user_termios(p, &kterm, sizeof(struct termios2)))
			ret = -EFAULT;
		return ret;
	case TCSETSF2:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT);
	case TCSETSW2:
		return set_termios(real_tty, p, TERMIOS_WAIT);
	case TCSETS2:
		return set_termios(real_tty, p, 0);
	case TCGETA:
		return get_termio(real_tty, p);
	case TCSETAF:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETAW:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETA:
		return set_termios(real_tty, p, TERMIOS_TERMIO);
	case TIOCGLCKTRMIOS:
		copy_termios_locked(real_tty, &kterm);
		if (kernel_termios_to_user_termios(p, &kterm, sizeof(struct termios)))
			ret = -EFAULT;
		return ret;
	case TIOCSLCKTRMIOS:
		if (!ns_capable(&init_user_ns, CAP_CHECKPOINT_RESTORE) && !capable(CAP_SYS_ADMIN))
			return -EPERM;
		copy_termios_locked(real_tty, &kterm);
		if (user_termios_to_kernel_termios(&kterm, p, sizeof(struct termios)))
			return -EFAULT;
		down_write(&real_tty->termios_rwsem);
		real_tty->termios_locked = kterm;
		up_write(&real_tty->termios_rwsem);
		return 0;
	case TIOCGSOFTCAR:
		copy_termios(real_tty, &kterm);
		return tty_put_user_int((kterm.c_cflag & CLOCAL) ? 1 : 0, p);
	case TIOCSSOFTCAR: {
		int v;

		if (tty_get_user_int(&v, p))
			return -EFAULT;
		return tty_change_softcar(real_tty, v);
	}
	default:
		return -ENOIOCTLCMD;
	}
}

extern "C" int __tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld = tty->ldisc;

	switch (arg) {
	case TCIFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		break;
	case TCIOFLUSH:
		if (ld && ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			tty_unthrottle(tty);
		}
		[[fallthrough]];
	case TCOFLUSH:
		tty_driver_flush_buffer(tty);
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

extern "C" int tty_perform_flush(struct tty_struct *tty, unsigned long arg)
{
	struct tty_ldisc *ld;
	int retval = tty_check_change(tty);

	if (retval)
		return retval;

	ld = tty_ldisc_ref_wait(tty);
	retval = __tty_perform_flush(tty, arg);
	if (ld)
		tty_ldisc_deref(ld);
	return retval;
}

extern "C" int n_tty_ioctl_helper(struct tty_struct *tty, unsigned int cmd, unsigned long arg)
{
	int retval;

	switch (cmd) {
	case TCXONC:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		switch (arg) {
		case TCOOFF:
			spin_lock_irq(&tty->flow.lock);
			if (!tty->flow.tco_stopped) {
				tty->flow.tco_stopped = true;
				__stop_tty(tty);
			}
			spin_unlock_irq(&tty->flow.lock);
			break;
		case TCOON:
			spin_lock_irq(&tty->flow.lock);
			if (tty->flow.tco_stopped) {
				tty->flow.tco_stopped = false;
				__start_tty(tty);
			}
			spin_unlock_irq(&tty->flow.lock);
			break;
		case TCIOFF:
			if (STOP_CHAR(tty) != 0)
				return tty_send_xchar(tty, STOP_CHAR(tty));
			break;
		case TCION:
			if (START_CHAR(tty) != 0)
				return tty_send_xchar(tty, START_CHAR(tty));
			break;
		default:
			return -EINVAL;
		}
		return 0;
	case TCFLSH:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		return __tty_perform_flush(tty, arg);
	default:
		/* Try the mode commands. */
		return tty_mode_ioctl(tty, cmd, arg);
	}
}
