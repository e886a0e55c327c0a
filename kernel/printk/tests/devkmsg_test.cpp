/*
 * /dev/kmsg through opened device files and the descriptor calls, with user
 * buffers: one record per read and what a reader is told when its buffer
 * is short, its position was overwritten or nothing is there yet; writes
 * with their level prefix, the "off" mode and the per-file rate limit;
 * seeks; poll; a blocking reader woken by a new record.
 *
 * Cases that need a log of known contents point the log at a small ring of
 * their own and put it back before checking anything, so a failure report
 * lands in the live log.
 */
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/timer.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/eventpoll.h>
#include <uapi/vorix/fcntl.h>

#include "../../../drivers/char/tests/memdev_fixture.h"
#include "../../../fs/tests/user_fixture.h"
#include "../internal.h"
#include "test_log.h"

namespace {

using memdev_fixture::memdev_file;
using namespace printk_fixture;
using user_fixture::uaddr;

constexpr unsigned int KMSG_MINOR = 11;

/* Runs body(fd of a /dev/kmsg file opened with flags) on a thread with user
 * memory and a descriptor table of its own. */
template <typename F> void with_kmsg(ktest *t, int flags, F body)
{
	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] {
			memdev_file k(KMSG_MINOR, flags);
			KASSERT_EQ(t, k.err, 0);
			body(k.fd(), k.f);
		});
	});
}

/* Reads one record into out (terminated); returns the read's result. */
ssize_t read_record(unsigned int fd, size_t count, char *out, size_t out_size)
{
	ssize_t n = ksys_read(fd, uaddr(0), count);
	size_t len = n > 0 ? min(static_cast<size_t>(n), out_size - 1) : 0;
	if (len && copy_from_user(out, uaddr(0), len))
		len = 0;
	out[len] = 0;
	return n;
}

void reads_one_record_per_call_and_report_loss_once(ktest *t)
{
	static const struct {
		size_t count;
		ssize_t result;
		const char *line; /* what the read returned, or null */
	} steps[] = {
		{128, 14, "6,0,345,-;one\n"},
		{128, -EAGAIN, nullptr}, /* nothing new, non-blocking */
		/* 40 records overwrite the file's position (32 descriptors). */
		{128, -EPIPE, nullptr},
		{128, 12, "6,9,0,-;n08\n"},
		{4, -EINVAL, nullptr}, /* too short: that record is skipped */
		{128, 13, "6,11,0,-;n10\n"},
	};
	ssize_t got[ARRAY_SIZE(steps)] = {};
	static char lines[ARRAY_SIZE(steps)][128];
	ssize_t fault = 0;

	with_kmsg(t, O_RDONLY | O_NONBLOCK, [&](unsigned int fd, struct file *) {
		use_test_log();
		put("one", 6, LOG_NEWLINE, 345000);
		for (size_t i = 0; i < ARRAY_SIZE(steps); i++) {
			if (i == 2) {
				for (int j = 0; j < 40; j++) {
					char text[8];
					snprintf(text, sizeof(text), "n%02d", j);
					put(text);
				}
			}
			got[i] = read_record(fd, steps[i].count, lines[i], sizeof(lines[i]));
		}
		fault = ksys_read(fd, static_cast<char __user *>(user_fixture::bad_user_ptr()), 128);
		restore_log();
	});

	/* Anything else logged meanwhile lands in the test log: show it. */
	if (got[1] != -EAGAIN)
		pr_info("devkmsg test: a record not its own: %s", lines[1]);
	for (size_t i = 0; i < ARRAY_SIZE(steps); i++) {
		KEXPECT_EQ(t, got[i], steps[i].result);
		if (steps[i].line)
			KEXPECT_STREQ(t, lines[i], steps[i].line);
	}
	KEXPECT_EQ(t, fault, -EFAULT);
}

void writes_take_level_and_facility_from_the_prefix(ktest *t)
{
	static const struct {
		const char *written;
		const char *text;
		u8 level, facility;
	} rows[] = {
		{"<15>hello", "hello", 7, 1},
		{"<7>x", "x", 7, 1},           /* facility 0 is never taken from users */
		{"<191>f", "f", 7, 23},
		{"<x>y", "<x>y", 7, 1},        /* the default level (7 here) */
		{"<>z", "<>z", 7, 1},
		{"<15", "<15", 7, 1},
		{"<15>\0014w", "\0014w", 7, 1}, /* level codes stay text */
	};
	int saved = default_message_loglevel;

	with_kmsg(t, O_WRONLY, [&](unsigned int fd, struct file *) {
		default_message_loglevel = 7;
		for (const auto &row : rows) {
			/* Writers end a message with a newline, which closes the record. */
			char line[32];
			size_t n = snprintf(line, sizeof(line), "%s\n", row.written);
			KASSERT_EQ(t, copy_to_user(uaddr(0), line, n), 0ul);
			u64 seq = prb_next_seq(prb);
			KEXPECT_EQ(t, ksys_write(fd, uaddr(0), n), static_cast<ssize_t>(n));
			const stored *s = &record_at(seq);
			KEXPECT_STREQ(t, s->text, row.text);
			KEXPECT_EQ(t, s->info.level, row.level);
			KEXPECT_EQ(t, s->info.facility, row.facility);
		}
		default_message_loglevel = saved;

		/* One record holds at most 1024 bytes: a longer write is refused
		 * whole and stores nothing. */
		u64 before = prb_next_seq(prb);
		KEXPECT_EQ(t, ksys_write(fd, uaddr(0), 1025), -EINVAL);
		KEXPECT_EQ(t, ksys_write(fd, static_cast<const char __user *>(user_fixture::bad_user_ptr()), 8),
			   -EFAULT);
		KEXPECT_EQ(t, prb_next_seq(prb), before);
	});
}

void writes_over_the_limit_are_dropped_and_reported_at_release(ktest *t)
{
	u64 first = 0, after = 0, report = 0;
	int saved_mode = devkmsg_log;
	int quiet = console_loglevel;

	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] {
			devkmsg_log = 0; /* "ratelimit", whatever the boot chose */
			{
				memdev_file k(KMSG_MINOR, O_WRONLY);
				KASSERT_EQ(t, k.err, 0);
				unsigned int fd = k.fd();
				KASSERT_EQ(t, copy_to_user(uaddr(0), "<15>limited\n", 12), 0ul);
				first = prb_next_seq(prb);
				/* Burst 10 in 5 s: the last two are accepted and dropped. */
				for (int i = 0; i < 12; i++)
					KEXPECT_EQ(t, ksys_write(fd, uaddr(0), 12), 12);
				after = prb_next_seq(prb);
				KEXPECT_EQ(t, close_fd(fd), 0);
				report = prb_next_seq(prb);
				console_loglevel = 0; /* the report is expected */
			} /* the last reference goes: the file is released */
			/* A kernel thread's last put releases through a work item. */
			flush_delayed_fput();
			console_loglevel = quiet;
			devkmsg_log = saved_mode;
		});
	});
	console_loglevel = quiet;
	devkmsg_log = saved_mode;

	KEXPECT_EQ(t, after - first, 10u);
	const stored &s = record_at(report);
	/* Named after the task that released the file. */
	KEXPECT_TRUE(t, s.ok && !strncmp(s.text, "printk: ", 8));
	KEXPECT_TRUE(t, s.ok && strstr(s.text, ": 2 output lines suppressed due to ratelimiting"));
	KEXPECT_EQ(t, s.info.level, 4);
}

/* Positions by whence: start, next to come, first after the last clear. */
void seeks_position_the_reader(ktest *t)
{
	static const struct {
		int whence;
		long offset;
		long result;
		ssize_t read;
		const char *line;
	} rows[] = {
		{SEEK_END, 0, 0, -EAGAIN, nullptr},
		{SEEK_SET, 0, 0, 10, "6,0,0,-;a\n"},
		{SEEK_DATA, 0, 0, 10, "6,2,0,-;c\n"}, /* cleared after "b" */
		{SEEK_SET, 1, -ESPIPE, 10, "6,3,0,-;d\n"}, /* position unchanged */
		{SEEK_CUR, 0, -EINVAL, -EAGAIN, nullptr},
	};
	long pos[ARRAY_SIZE(rows)] = {};
	ssize_t got[ARRAY_SIZE(rows)] = {};
	static char lines[ARRAY_SIZE(rows)][64];
	u64 saved_clear = latched_seq_read_nolock(&clear_seq);

	with_kmsg(t, O_RDONLY | O_NONBLOCK, [&](unsigned int fd, struct file *) {
		use_test_log();
		put("a");
		put("b");
		KEXPECT_EQ(t, do_syslog(SYSLOG_ACTION_CLEAR, nullptr, 0, SYSLOG_FROM_READER), 0);
		put("c");
		put("d");
		for (size_t i = 0; i < ARRAY_SIZE(rows); i++) {
			pos[i] = ksys_lseek(fd, rows[i].offset, static_cast<unsigned int>(rows[i].whence));
			got[i] = read_record(fd, 64, lines[i], sizeof(lines[i]));
		}
		latched_seq_write(&clear_seq, saved_clear);
		restore_log();
	});

	for (size_t i = 0; i < ARRAY_SIZE(rows); i++) {
		KEXPECT_EQ(t, pos[i], rows[i].result);
		KEXPECT_EQ(t, got[i], rows[i].read);
		if (rows[i].line)
			KEXPECT_STREQ(t, lines[i], rows[i].line);
	}
}

void poll_reports_records_and_loss(ktest *t)
{
	__poll_t at_end = 0, ready = 0, lost = 0;

	with_kmsg(t, O_RDONLY | O_NONBLOCK, [&](unsigned int fd, struct file *f) {
		use_test_log();
		put("p");
		KEXPECT_EQ(t, ksys_lseek(fd, 0, SEEK_END), 0);
		at_end = f->f_op->poll(f, nullptr);
		put("q");
		ready = f->f_op->poll(f, nullptr);
		for (int j = 0; j < 40; j++)
			put("r");
		lost = f->f_op->poll(f, nullptr);
		restore_log();
	});

	KEXPECT_EQ(t, at_end, 0u);
	KEXPECT_EQ(t, ready, EPOLLIN | EPOLLRDNORM);
	KEXPECT_EQ(t, lost, EPOLLIN | EPOLLRDNORM | EPOLLERR | EPOLLPRI);
}

int late_record(void *)
{
	msleep(30);
	printk(KERN_DEBUG "devkmsg: the late record\n");
	return 0;
}

/* A blocking reader at the end of the log sleeps until a message is
 * stored, and is woken for it. */
void blocking_read_waits_for_the_next_record(ktest *t)
{
	ssize_t n = 0;
	static char line[256];
	bool found = false;

	with_kmsg(t, O_RDONLY, [&](unsigned int fd, struct file *) {
		KEXPECT_EQ(t, ksys_lseek(fd, 0, SEEK_END), 0);
		sched_test::thread th;
		KASSERT_TRUE(t, sched_test::run(&th, "kmsg-writer", late_record, nullptr));
		/* Anything else logged meanwhile comes first: read on to ours. */
		for (int i = 0; i < 8 && !found; i++) {
			n = read_record(fd, sizeof(line), line, sizeof(line));
			found = n > 0 && strstr(line, ";devkmsg: the late record\n");
		}
		sched_test::reap(&th);
	});

	KEXPECT_TRUE(t, found);
	KEXPECT_GT(t, n, 0);
}

/* "printk.devkmsg=off": the device does not open, and a file opened before
 * takes writes and drops them. */
void off_mode_refuses_opens_and_ignores_writes(ktest *t)
{
	int saved = devkmsg_log;
	char saved_str[10];
	memcpy(saved_str, devkmsg_log_str, sizeof(saved_str));
	int open_err = 0;
	int mode = 0;
	bool str_off = false;
	u64 before = 0, after = 0;

	with_kmsg(t, O_WRONLY, [&](unsigned int fd, struct file *) {
		char off[] = "off";
		control_devkmsg(off);
		mode = devkmsg_log;
		str_off = !strcmp(devkmsg_log_str, "off");
		memdev_file again(KMSG_MINOR, O_RDONLY);
		open_err = again.err;
		KASSERT_EQ(t, copy_to_user(uaddr(0), "<15>ignored", 11), 0ul);
		before = prb_next_seq(prb);
		KEXPECT_EQ(t, ksys_write(fd, uaddr(0), 11), 11);
		after = prb_next_seq(prb);
		devkmsg_log = saved;
		memcpy(devkmsg_log_str, saved_str, sizeof(saved_str));
	});

	/* A bad value changes nothing. */
	char bad[] = "maybe";
	int quiet = console_loglevel;
	console_loglevel = 0; /* the warning is expected: keep it off the console */
	control_devkmsg(bad);
	console_loglevel = quiet;
	int after_bad = devkmsg_log;
	devkmsg_log = saved;
	memcpy(devkmsg_log_str, saved_str, sizeof(saved_str));

	KEXPECT_EQ(t, mode, DEVKMSG_LOG_MASK_OFF | DEVKMSG_LOG_MASK_LOCK);
	KEXPECT_TRUE(t, str_off);
	KEXPECT_EQ(t, open_err, -EPERM);
	KEXPECT_EQ(t, after, before);
	KEXPECT_EQ(t, after_bad, saved);
}

const ktest_case devkmsg_cases[] = {
	KTEST_CASE(reads_one_record_per_call_and_report_loss_once),
	KTEST_CASE(writes_take_level_and_facility_from_the_prefix),
	KTEST_CASE(writes_over_the_limit_are_dropped_and_reported_at_release),
	KTEST_CASE(seeks_position_the_reader),
	KTEST_CASE(poll_reports_records_and_loss),
	KTEST_CASE(blocking_read_waits_for_the_next_record),
	KTEST_CASE(off_mode_refuses_opens_and_ignores_writes),
	{},
};

} // namespace

KTEST_SUITE(devkmsg, KTEST_LATE, devkmsg_cases);
