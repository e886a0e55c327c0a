/* Log dumpers: registration rules, which reasons reach which dumper, and
 * the line and block iterators over a log of known contents. */
#include <vorix/errno.h>
#include <vorix/kmsg_dump.h>
#include <vorix/ktest.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "../internal.h"

namespace {

struct probe {
	kmsg_dumper dumper;
	unsigned int calls;        /* bit per reason */
};

void probe_dump(kmsg_dumper *dumper, enum kmsg_dump_reason reason)
{
	container_of(dumper, probe, dumper)->calls |= 1U << reason;
}

void registration_rules(ktest *t)
{
	kmsg_dumper no_dump = {};
	probe p = {};
	p.dumper.dump = probe_dump;

	KEXPECT_EQ(t, kmsg_dump_register(&no_dump), -EINVAL);
	KEXPECT_EQ(t, kmsg_dump_unregister(&p.dumper), -EINVAL);
	KEXPECT_EQ(t, kmsg_dump_register(&p.dumper), 0);
	KEXPECT_EQ(t, kmsg_dump_register(&p.dumper), -EBUSY);
	KEXPECT_EQ(t, kmsg_dump_unregister(&p.dumper), 0);
	KEXPECT_EQ(t, kmsg_dump_unregister(&p.dumper), -EINVAL);
	kmsg_dump(KMSG_DUMP_PANIC);
	KEXPECT_EQ(t, p.calls, 0u);
}

void reasons_reach_dumpers_up_to_their_limit(ktest *t)
{
	constexpr unsigned int P = 1U << KMSG_DUMP_PANIC, O = 1U << KMSG_DUMP_OOPS,
			       E = 1U << KMSG_DUMP_EMERG, S = 1U << KMSG_DUMP_SHUTDOWN;
	static const struct {
		kmsg_dump_reason max_reason;
		bool always;
		unsigned int calls;
	} rows[] = {
		{KMSG_DUMP_UNDEF, false, P | O},
		{KMSG_DUMP_UNDEF, true, P | O | E | S},
		{KMSG_DUMP_PANIC, false, P},
		{KMSG_DUMP_EMERG, false, P | O | E},
		{KMSG_DUMP_SHUTDOWN, false, P | O | E | S},
	};
	bool saved = always_kmsg_dump;
	for (const auto &row : rows) {
		probe p = {};
		p.dumper.dump = probe_dump;
		p.dumper.max_reason = row.max_reason;
		always_kmsg_dump = row.always;
		KASSERT_EQ(t, kmsg_dump_register(&p.dumper), 0);
		for (int r = KMSG_DUMP_PANIC; r <= KMSG_DUMP_SHUTDOWN; r++)
			kmsg_dump(static_cast<kmsg_dump_reason>(r));
		kmsg_dump_unregister(&p.dumper);
		KEXPECT_EQ(t, p.calls, row.calls);
	}
	always_kmsg_dump = saved;
}

void dumpers_are_called_in_registration_order(ktest *t)
{
	static char order[4];
	static unsigned int n;
	struct named {
		kmsg_dumper dumper;
		char id;
	};
	auto dump = [](kmsg_dumper *d, kmsg_dump_reason) {
		if (n < sizeof(order) - 1)
			order[n++] = container_of(d, named, dumper)->id;
	};
	named a = {}, b = {}, c = {};
	a.id = 'a';
	b.id = 'b';
	c.id = 'c';
	a.dumper.dump = b.dumper.dump = c.dumper.dump = dump;
	n = 0;
	memset(order, 0, sizeof(order));
	kmsg_dump_register(&b.dumper);
	kmsg_dump_register(&a.dumper);
	kmsg_dump_register(&c.dumper);
	kmsg_dump(KMSG_DUMP_OOPS);
	kmsg_dump_unregister(&a.dumper);
	kmsg_dump_unregister(&b.dumper);
	kmsg_dump_unregister(&c.dumper);
	KEXPECT_STREQ(t, order, "bac");
}

void reason_names(ktest *t)
{
	KEXPECT_STREQ(t, kmsg_dump_reason_str(KMSG_DUMP_PANIC), "Panic");
	KEXPECT_STREQ(t, kmsg_dump_reason_str(KMSG_DUMP_OOPS), "Oops");
	KEXPECT_STREQ(t, kmsg_dump_reason_str(KMSG_DUMP_EMERG), "Emergency");
	KEXPECT_STREQ(t, kmsg_dump_reason_str(KMSG_DUMP_SHUTDOWN), "Shutdown");
	KEXPECT_STREQ(t, kmsg_dump_reason_str(KMSG_DUMP_UNDEF), "Unknown");
	KEXPECT_STREQ(t, kmsg_dump_reason_str(KMSG_DUMP_MAX), "Unknown");
}

/* A log of ten records "rec0".."rec9", each "[    0.000000] recN\n" (20
 * bytes) when printed, standing in for the live one. */
char test_text[2048];
prb_desc test_descs[16];
printk_info test_infos[16];
printk_ringbuffer test_ring;
printk_ringbuffer *saved_prb;
u64 saved_clear;

void use_test_log()
{
	prb_init(&test_ring, test_text, 11, test_descs, 4, test_infos);
	saved_prb = prb;
	prb = &test_ring;
	saved_clear = latched_seq_read_nolock(&clear_seq);
	latched_seq_write(&clear_seq, 0);
	for (int i = 0; i < 10; i++) {
		prb_reserved_entry e;
		printk_record r;
		prb_rec_init_wr(&r, 4);
		if (!prb_reserve(&e, prb, &r))
			continue;
		snprintf(r.text_buf, 5, "rec%d", i);
		r.info->text_len = 4;
		r.info->level = 6;
		r.info->flags = LOG_NEWLINE;
		prb_final_commit(&e);
	}
}

void restore_log()
{
	latched_seq_write(&clear_seq, saved_clear);
	prb = saved_prb;
}

void lines_come_oldest_first_from_the_clear_mark(ktest *t)
{
	kmsg_dump_iter iter;
	char lines[12][32];
	size_t lens[12];
	bool got[12];
	size_t size_only = 0;
	bool size_ok;

	use_test_log();
	kmsg_dump_rewind(&iter);
	for (int i = 0; i < 11; i++)
		got[i] = kmsg_dump_get_line(&iter, i == 1, lines[i], sizeof(lines[i]), &lens[i]);
	/* After a clear at record 7 a rewound iterator starts there; a line
	 * read without a buffer only measures. */
	latched_seq_write(&clear_seq, 7);
	kmsg_dump_rewind(&iter);
	size_ok = kmsg_dump_get_line(&iter, false, nullptr, 0, &size_only);
	got[11] = kmsg_dump_get_line(&iter, false, lines[11], sizeof(lines[11]), &lens[11]);
	restore_log();

	KEXPECT_TRUE(t, got[0]);
	KEXPECT_STREQ(t, lines[0], "[    0.000000] rec0\n");
	KEXPECT_EQ(t, lens[0], 20u);
	KEXPECT_STREQ(t, lines[1], "<6>[    0.000000] rec1\n");
	KEXPECT_STREQ(t, lines[9], "[    0.000000] rec9\n");
	KEXPECT_FALSE(t, got[10]);
	KEXPECT_EQ(t, lens[10], 0u);
	KEXPECT_TRUE(t, size_ok);
	KEXPECT_EQ(t, size_only, 20u);
	KEXPECT_STREQ(t, lines[11], "[    0.000000] rec8\n");
}

void buffers_walk_backwards_in_blocks_that_fit(ktest *t)
{
	kmsg_dump_iter iter;
	static char blocks[5][64];
	size_t lens[5];
	bool got[5];
	bool none_for_empty;
	size_t empty_len = 1;

	use_test_log();
	kmsg_dump_rewind(&iter);
	none_for_empty = !kmsg_dump_get_buffer(&iter, false, blocks[0], 0, &empty_len);
	/* 61 bytes hold three 20-byte lines and the terminator. */
	for (int i = 0; i < 5; i++)
		got[i] = kmsg_dump_get_buffer(&iter, false, blocks[i], 61, &lens[i]);
	restore_log();

	KEXPECT_TRUE(t, none_for_empty);
	KEXPECT_EQ(t, empty_len, 0u);
	KEXPECT_TRUE(t, got[0] && got[1] && got[2] && got[3]);
	KEXPECT_STREQ(t, blocks[0], "[    0.000000] rec7\n[    0.000000] rec8\n[    0.000000] rec9\n");
	KEXPECT_EQ(t, lens[0], 60u);
	KEXPECT_STREQ(t, blocks[1], "[    0.000000] rec4\n[    0.000000] rec5\n[    0.000000] rec6\n");
	KEXPECT_STREQ(t, blocks[2], "[    0.000000] rec1\n[    0.000000] rec2\n[    0.000000] rec3\n");
	KEXPECT_STREQ(t, blocks[3], "[    0.000000] rec0\n");
	KEXPECT_EQ(t, lens[3], 20u);
	KEXPECT_FALSE(t, got[4]);
	KEXPECT_EQ(t, lens[4], 0u);
}

const ktest_case kmsg_dump_cases[] = {
	KTEST_CASE(registration_rules),
	KTEST_CASE(reasons_reach_dumpers_up_to_their_limit),
	KTEST_CASE(dumpers_are_called_in_registration_order),
	KTEST_CASE(reason_names),
	KTEST_CASE(lines_come_oldest_first_from_the_clear_mark),
	KTEST_CASE(buffers_walk_backwards_in_blocks_that_fit),
	{},
};

} // namespace

KTEST_SUITE(kmsg_dump, KTEST_EARLY, kmsg_dump_cases);
