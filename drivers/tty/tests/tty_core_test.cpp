/*
 * The terminal core's pieces that need no open file: line-speed coding,
 * frame sizes, the flip buffers and the discipline semaphore.
 */
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/kthread.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/tty.h>
#include <vorix/tty_flip.h>
#include <vorix/delay.h>

namespace {

/* ---- line speeds ---- */

void speed_codes_encode_within_two_percent(ktest *t)
{
	static const struct {
		tcflag_t cflag_in; /* code fields asked for */
		speed_t ibaud, obaud;
		tcflag_t ocode, icode;
	} rows[] = {
		{0, 9600, 9600, B9600, 0},
		{0, 4800, 9600, B9600, B4800},
		{0, 31250, 31250, BOTHER, 0},
		{0, 9700, 9700, B9600, 0},
		{0, 115200, 115200, B115200, 0},
		{0, 9600, 0, B0, 0},
		{BOTHER, 9700, 9700, BOTHER, 0},          /* explicit other-speed: exact */
		{B9600 << IBSHIFT, 9600, 9600, B9600, B9600}, /* an input code asked for */
	};

	for (const auto &r : rows) {
		struct ktermios k = {};

		k.c_cflag = CS8 | r.cflag_in;
		tty_termios_encode_baud_rate(&k, r.ibaud, r.obaud);
		KEXPECT_EQ(t, k.c_cflag & CBAUD, r.ocode);
		KEXPECT_EQ(t, (k.c_cflag & CIBAUD) >> IBSHIFT, r.icode);
		KEXPECT_EQ(t, k.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
		KEXPECT_EQ(t, k.c_ospeed, r.obaud);
		KEXPECT_EQ(t, k.c_ispeed, r.obaud ? r.ibaud : 0u);
	}
}

void speed_codes_decode_from_the_table(ktest *t)
{
	static const struct {
		tcflag_t cflag;
		speed_t ispeed, ospeed; /* stored */
		speed_t out, in;
	} rows[] = {
		{B9600, 1, 2, 9600, 9600},
		{B38400 | (B1200 << IBSHIFT), 0, 0, 38400, 1200},
		{B4000000, 0, 0, 4000000, 4000000},
		{BOTHER, 0, 31250, 31250, 31250},
		{B9600 | (BOTHER << IBSHIFT), 777, 0, 9600, 777},
		{B0, 5, 5, 0, 0},
	};

	for (const auto &r : rows) {
		struct ktermios k = {};

		k.c_cflag = r.cflag;
		k.c_ispeed = r.ispeed;
		k.c_ospeed = r.ospeed;
		KEXPECT_EQ(t, tty_termios_baud_rate(&k), r.out);
		KEXPECT_EQ(t, tty_termios_input_baud_rate(&k), r.in);
	}
}

void frame_sizes_count_start_data_parity_and_stop_bits(ktest *t)
{
	static const struct {
		tcflag_t cflag;
		unsigned char bits, frame;
	} rows[] = {
		{CS5, 5, 7},
		{CS7 | PARENB, 7, 10},
		{CS8, 8, 10},
		{CS8 | CSTOPB | PARENB, 8, 12},
		{CS8 | CSTOPB | PARENB | ADDRB, 8, 13},
	};

	for (const auto &r : rows) {
		KEXPECT_EQ(t, tty_get_char_size(r.cflag), r.bits);
		KEXPECT_EQ(t, tty_get_frame_size(r.cflag), r.frame);
	}
}

void hardware_changes_ignore_hupcl_cread_and_clocal(ktest *t)
{
	struct ktermios a = tty_std_termios, b = tty_std_termios;

	b.c_cflag ^= HUPCL | CREAD | CLOCAL;
	KEXPECT_FALSE(t, tty_termios_hw_change(&a, &b));
	b.c_cflag ^= CSTOPB;
	KEXPECT_TRUE(t, tty_termios_hw_change(&a, &b));

	/* copy_hw keeps only the three soft bits of the new settings. */
	struct ktermios n = tty_std_termios;
	n.c_cflag = B9600 | CS7 | CLOCAL;
	n.c_ospeed = n.c_ispeed = 9600;
	tty_termios_copy_hw(&n, &a);
	KEXPECT_EQ(t, n.c_cflag, (a.c_cflag & ~(HUPCL | CREAD | CLOCAL)) | CLOCAL);
	KEXPECT_EQ(t, n.c_ospeed, 38400u);
}

void default_settings_are_38400_canonical_with_echo(ktest *t)
{
	const struct ktermios &k = tty_std_termios;

	KEXPECT_EQ(t, k.c_iflag, 0x500u);
	KEXPECT_EQ(t, k.c_oflag, 0x5u);
	KEXPECT_EQ(t, k.c_cflag, 0x4bfu);
	KEXPECT_EQ(t, k.c_lflag, 0xb3bu);
	KEXPECT_EQ(t, k.c_cc[VERASE], 0x7f);
	KEXPECT_EQ(t, k.c_cc[VEOF], 4);
	KEXPECT_EQ(t, k.c_cc[VMIN], 1);
	KEXPECT_EQ(t, tty_termios_baud_rate(&k), 38400u);
}

/* ---- flip buffers ---- */

/* A client that takes at most `budget` characters per call and keeps them. */
struct flip_sink {
	struct tty_port port;
	u8 got[4096];
	u8 flags[4096];
	size_t n;
	size_t budget;
	int calls;
};

size_t sink_receive(struct tty_port *port, const u8 *cp, const u8 *fp, size_t count)
{
	struct flip_sink *s = container_of(port, struct flip_sink, port);
	size_t take = count < s->budget ? count : s->budget;

	if (take > sizeof(s->got) - s->n)
		take = sizeof(s->got) - s->n;
	memcpy(s->got + s->n, cp, take);
	if (fp)
		memcpy(s->flags + s->n, fp, take);
	else
		memset(s->flags + s->n, 0xee, take); /* marks "no flag area" */
	s->n += take;
	s->calls++;
	return take;
}

void sink_wakeup(struct tty_port *port) {}

const struct tty_port_client_operations sink_ops = {
	.receive_buf = sink_receive,
	.write_wakeup = sink_wakeup,
};

struct flip_sink *sink_new(size_t budget)
{
	auto *s = static_cast<struct flip_sink *>(kzalloc(sizeof(struct flip_sink), GFP_KERNEL));

	tty_port_init(&s->port);
	s->port.client_ops = &sink_ops;
	s->budget = budget;
	return s;
}

void sink_free(struct flip_sink *s)
{
	tty_port_destroy(&s->port);
	kfree(s);
}

void flip_inserts_step_by_1792_and_deliver_in_order(ktest *t)
{
	struct flip_sink *s = sink_new(4096);
	static u8 data[3000];

	for (int i = 0; i < 3000; i++)
		data[i] = i * 7;
	KEXPECT_EQ(t, tty_insert_flip_string(&s->port, data, 3000), 3000u);
	/* Normal characters need no flag area: one buffer holds twice its size. */
	KEXPECT_FALSE(t, s->port.buf.tail->flags);
	KEXPECT_EQ(t, s->port.buf.tail->size, 1792u);
	KEXPECT_EQ(t, s->port.buf.tail->used, 3000u);
	tty_flip_buffer_push(&s->port);
	tty_buffer_flush_work(&s->port);
	KEXPECT_EQ(t, s->n, 3000u);
	KEXPECT_MEMEQ(t, s->got, data, 3000);
	KEXPECT_EQ(t, s->flags[0], 0xee);
	sink_free(s);
}

void flip_flag_starts_a_buffer_with_a_flag_area(ktest *t)
{
	struct flip_sink *s = sink_new(4096);

	KEXPECT_EQ(t, tty_insert_flip_string(&s->port, reinterpret_cast<const u8 *>("ab"), 2), 2u);
	struct tty_buffer *first = s->port.buf.tail;
	KEXPECT_EQ(t, tty_insert_flip_char(&s->port, 'c', TTY_PARITY), 1u);
	KEXPECT_NE(t, s->port.buf.tail, first);
	KEXPECT_TRUE(t, s->port.buf.tail->flags);
	/* The fast path then stores in place. */
	KEXPECT_EQ(t, tty_insert_flip_char(&s->port, 'd', TTY_NORMAL), 1u);
	KEXPECT_EQ(t, s->port.buf.tail->used, 2u);
	tty_flip_buffer_push(&s->port);
	tty_buffer_flush_work(&s->port);
	KEXPECT_EQ(t, s->n, 4u);
	KEXPECT_MEMEQ(t, s->got, "abcd", 4);
	KEXPECT_EQ(t, s->flags[0], 0xee);
	KEXPECT_EQ(t, s->flags[2], TTY_PARITY);
	KEXPECT_EQ(t, s->flags[3], TTY_NORMAL);
	sink_free(s);
}

void flip_refused_input_stays_until_restarted(ktest *t)
{
	struct flip_sink *s = sink_new(0);

	KEXPECT_EQ(t, tty_insert_flip_string(&s->port, reinterpret_cast<const u8 *>("hello"), 5), 5u);
	tty_flip_buffer_push(&s->port);
	tty_buffer_flush_work(&s->port);
	KEXPECT_EQ(t, s->n, 0u);
	KEXPECT_EQ(t, s->calls, 1);

	s->budget = 2;
	tty_buffer_restart_work(&s->port);
	tty_buffer_flush_work(&s->port);
	/* Two per call until all is taken. */
	KEXPECT_EQ(t, s->n, 5u);
	KEXPECT_MEMEQ(t, s->got, "hello", 5);
	/* Accepted characters are zeroed in the flip buffer. */
	KEXPECT_EQ(t, *char_buf_ptr(s->port.buf.head, 0), 0);
	sink_free(s);
}

void flip_limit_bounds_new_buffers(ktest *t)
{
	struct flip_sink *s = sink_new(0);
	static u8 data[4096];

	KEXPECT_EQ(t, tty_buffer_set_limit(&s->port, 255), -EINVAL);
	KEXPECT_EQ(t, s->port.buf.mem_limit, TTYB_DEFAULT_MEM_LIMIT);
	KEXPECT_EQ(t, tty_buffer_set_limit(&s->port, 256), 0);

	/* The first buffer is allowed; above the limit nothing new is. */
	KEXPECT_EQ(t, tty_insert_flip_string(&s->port, data, 512), 512u);
	KEXPECT_EQ(t, tty_buffer_space_avail(&s->port), 0u);
	/* The tail (no flag area, 512 bytes of 2 x 512) takes what fits. */
	KEXPECT_EQ(t, tty_insert_flip_string(&s->port, data, 1000), 512u);
	/* A flag needs a flag area: nothing. */
	KEXPECT_EQ(t, tty_insert_flip_char(&s->port, 1, TTY_BREAK), 0u);
	sink_free(s);
}

/* ---- the discipline semaphore ---- */

void ldsem_reader_times_out_behind_a_writer_and_leaves_the_count(ktest *t)
{
	struct ld_semaphore sem;

	init_ldsem(&sem);
	KEXPECT_EQ(t, ldsem_down_write(&sem, 1), 1);
	int held = atomic_read(&sem.count);
	KEXPECT_EQ(t, ldsem_down_read(&sem, 2), 0);
	KEXPECT_EQ(t, atomic_read(&sem.count), held);
	KEXPECT_EQ(t, sem.wait_readers, 0u);
	KEXPECT_EQ(t, ldsem_down_read_trylock(&sem), 0);
	ldsem_up_write(&sem);
	KEXPECT_EQ(t, atomic_read(&sem.count), 0);

	/* Readers share; a writer then times out and leaves the count. */
	KEXPECT_EQ(t, ldsem_down_read(&sem, 1), 1);
	KEXPECT_EQ(t, ldsem_down_read_trylock(&sem), 1);
	KEXPECT_EQ(t, ldsem_down_write_trylock(&sem), 0);
	KEXPECT_EQ(t, ldsem_down_write(&sem, 2), 0);
	KEXPECT_EQ(t, atomic_read(&sem.count), 2);
	ldsem_up_read(&sem);
	ldsem_up_read(&sem);
	KEXPECT_EQ(t, atomic_read(&sem.count), 0);
	KEXPECT_EQ(t, ldsem_down_write_trylock(&sem), 1);
	ldsem_up_write(&sem);
}

struct ldsem_waiter_arg {
	struct ld_semaphore *sem;
	int got;
	bool done;
};

int ldsem_reader_thread(void *data)
{
	auto *a = static_cast<struct ldsem_waiter_arg *>(data);

	a->got = ldsem_down_read(a->sem, 10 * HZ);
	if (a->got)
		ldsem_up_read(a->sem);
	smp_store_release(&a->done, true);
	return 0;
}

void ldsem_release_grants_a_waiting_reader(ktest *t)
{
	struct ld_semaphore sem;
	struct ldsem_waiter_arg a = {&sem, -1, false};

	init_ldsem(&sem);
	KEXPECT_EQ(t, ldsem_down_write(&sem, 1), 1);
	struct task_struct *k = kthread_run(ldsem_reader_thread, &a, "ldsem_reader");
	KEXPECT_FALSE(t, IS_ERR(k));
	/* Let the reader queue. */
	while (!READ_ONCE(sem.wait_readers) && !smp_load_acquire(&a.done))
		schedule_timeout_uninterruptible(1);
	ldsem_up_write(&sem);
	while (!smp_load_acquire(&a.done))
		schedule_timeout_uninterruptible(1);
	KEXPECT_EQ(t, a.got, 1);
	KEXPECT_EQ(t, atomic_read(&sem.count), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(speed_codes_encode_within_two_percent),
	KTEST_CASE(speed_codes_decode_from_the_table),
	KTEST_CASE(frame_sizes_count_start_data_parity_and_stop_bits),
	KTEST_CASE(hardware_changes_ignore_hupcl_cread_and_clocal),
	KTEST_CASE(default_settings_are_38400_canonical_with_echo),
	KTEST_CASE(flip_inserts_step_by_1792_and_deliver_in_order),
	KTEST_CASE(flip_flag_starts_a_buffer_with_a_flag_area),
	KTEST_CASE(flip_refused_input_stays_until_restarted),
	KTEST_CASE(flip_limit_bounds_new_buffers),
	KTEST_CASE(ldsem_reader_times_out_behind_a_writer_and_leaves_the_count),
	KTEST_CASE(ldsem_release_grants_a_waiting_reader),
	{},
};

} // namespace

KTEST_SUITE(tty_core, KTEST_LATE, cases);
