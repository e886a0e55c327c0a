/*
 * ttyS0 as a terminal the host types into: the runner writes bytes to the
 * board's first serial port once this suite prints its marker; N_TTY edits
 * and echoes them and the host's capture shows the echo and the output
 * processing byte for byte. Runs only where the runner types (the boot
 * option "ktest_serial_input").
 */
#include <vorix/ktest.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqdesc.h>
#include <vorix/kdev_t.h>
#include <vorix/printk.h>
#include <vorix/serial_8250.h>
#include <vorix/string.h>
#include <vorix/tty.h>
#include <vorix/tty_ldisc.h>

#include "serial_kopen.h"

namespace {

constinit bool host_types;

int __init ktest_serial_input_setup(char *)
{
	host_types = true;
	return 1;
}
__setup("ktest_serial_input", ktest_serial_input_setup);

ssize_t ld_read(tty_struct *tty, u8 *buf, size_t n)
{
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	void *cookie = nullptr;
	ssize_t got = 0;

	if (!ld)
		return -EIO;
	do {
		ssize_t ret = ld->ops->read(tty, nullptr, buf + got, n - static_cast<size_t>(got), &cookie,
					    static_cast<unsigned long>(got));
		if (ret <= 0) {
			if (!got)
				got = ret;
			break;
		}
		got += ret;
	} while (cookie);
	tty_ldisc_deref(ld);
	return got;
}

void set_oflag(tty_struct *tty, tcflag_t oflag)
{
	ktermios kt = tty->termios;
	kt.c_oflag = oflag;
	tty_set_termios(tty, &kt);
}

/* "ab<DEL>c\n" typed: the line reads "ac\n", the echo erases the b with
 * backspace, space, backspace, and the line end goes out as CR LF. Output
 * "x\ny" leaves as "x\r\ny" with ONLCR and as it is without. */
void typed_line_is_edited_echoed_and_output_processed(ktest *t)
{
	KTEST_SKIP_UNLESS(t, host_types, "nobody types into ttyS0 (the serial_host console check does)");
	tty_struct *tty = serial_kopen(0);
	KEXPECT_NE(t, tty, nullptr);
	if (!tty)
		return;
	ktermios kt = tty->termios;
	KEXPECT_TRUE(t, (kt.c_lflag & (ICANON | ECHO | ECHOE)) == (ICANON | ECHO | ECHOE));
	KEXPECT_EQ(t, kt.c_cc[VERASE], 0x7f);

	unsigned int irqs = kstat_irqs_usr(4);
	pr_info("serial_host: type the line now\n");
	u8 buf[16] = {};
	ssize_t n = ld_read(tty, buf, sizeof(buf));
	KEXPECT_EQ(t, n, 3);
	KEXPECT_EQ(t, memcmp(buf, "ac\n", 3), 0);
	KEXPECT_GT(t, kstat_irqs_usr(4) - irqs, 0u);

	KEXPECT_EQ(t, serial_ld_write(tty, "x\ny", 3), 3);
	set_oflag(tty, kt.c_oflag & ~ONLCR);
	KEXPECT_EQ(t, serial_ld_write(tty, "p\nq", 3), 3);
	tty_wait_until_sent(tty, HZ);
	set_oflag(tty, kt.c_oflag);
	serial_ld_write(tty, "\n", 1);
	tty_wait_until_sent(tty, HZ);
	serial_kclose(tty);
}

const ktest_case cases[] = {
	KTEST_CASE(typed_line_is_edited_echoed_and_output_processed),
	{},
};

} // namespace

KTEST_SUITE(serial_host, KTEST_LATE, cases);
