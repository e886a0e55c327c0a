/*
 * Sequence files: reads of every size against records that fit, records
 * larger than a page, skipped records, seeks into a record and to the
 * current position, single-record files, and the output primitives at
 * the edge of the buffer.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/uio.h>

namespace {

/* A provider of `records` lines "record N\n", each padded with `pad`
 * bytes of 'x' before its newline; records listed in skip are skipped. */
struct provider {
	int records;
	size_t pad;
	int skip_every; /* 0: none */
	int starts;
	int shows;
};
provider prov;

void *p_start(struct seq_file *, loff_t *pos)
{
	prov.starts++;
	return *pos < prov.records ? reinterpret_cast<void *>(static_cast<uintptr_t>(*pos + 1)) : nullptr;
}

void *p_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos < prov.records ? reinterpret_cast<void *>(static_cast<uintptr_t>(*pos + 1)) : nullptr;
}

void p_stop(struct seq_file *, void *) {}

int p_show(struct seq_file *m, void *v)
{
	int n = static_cast<int>(reinterpret_cast<uintptr_t>(v)) - 1;
	prov.shows++;
	if (prov.skip_every && n % prov.skip_every == 0)
		return SEQ_SKIP;
	seq_printf(m, "record %d", n);
	for (size_t k = 0; k < prov.pad; k++)
		seq_putc(m, 'x');
	seq_putc(m, '\n');
	return 0;
}

constexpr struct seq_operations provider_ops = {p_start, p_stop, p_next, p_show};

constexpr struct file_operations seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
};

/* A file with the sequence engine attached, as an open would leave it. */
struct file *open_seq(const provider &p)
{
	static struct file f;
	f = {};
	f.f_op = &seq_fops;
	f.f_mode = FMODE_READ | FMODE_POS_READ | FMODE_POS_WRITE;
	prov = p;
	if (seq_open(&f, &provider_ops))
		return nullptr;
	return &f;
}

void close_seq(struct file *f) { seq_release(nullptr, f); }

/* Reads through a kernel iterator of `chunk` bytes at a time. */
size_t read_all(struct file *f, char *out, size_t cap, size_t chunk, loff_t *pos)
{
	size_t total = 0;
	while (total < cap) {
		struct kvec kv = {out + total, min(chunk, cap - total)};
		struct iov_iter it;
		struct kiocb kiocb;
		init_sync_kiocb(&kiocb, f);
		kiocb.ki_pos = *pos;
		iov_iter_kvec(&it, ITER_DEST, &kv, 1, kv.iov_len);
		ssize_t n = seq_read_iter(&kiocb, &it);
		if (n <= 0)
			break;
		*pos = kiocb.ki_pos;
		total += static_cast<size_t>(n);
	}
	return total;
}

void expected_text(char *buf, size_t cap, int records, size_t pad, int skip_every, size_t *len)
{
	size_t n = 0;
	for (int r = 0; r < records; r++) {
		if (skip_every && r % skip_every == 0)
			continue;
		n += static_cast<size_t>(scnprintf(buf + n, cap - n, "record %d", r));
		for (size_t k = 0; k < pad; k++)
			buf[n++] = 'x';
		buf[n++] = '\n';
	}
	*len = n;
}

/* A next that forgets to advance the position: the engine says so and
 * moves on itself, so the stream still ends. */
void *forgetful_next(struct seq_file *, void *, loff_t *pos)
{
	loff_t n = *pos + 1;
	return n < prov.records ? reinterpret_cast<void *>(static_cast<uintptr_t>(n + 1)) : nullptr;
}

constexpr struct seq_operations forgetful_ops = {p_start, p_stop, forgetful_next, p_show};

void a_next_that_does_not_advance_is_moved_on(ktest *t)
{
	static struct file f;
	f = {};
	f.f_op = &seq_fops;
	f.f_mode = FMODE_READ | FMODE_POS_READ | FMODE_POS_WRITE;
	prov = {3, 0, 0, 0, 0};
	KASSERT_EQ(t, seq_open(&f, &forgetful_ops), 0);
	u64 mark = ktest_log_mark();
	static char got[64];
	loff_t pos = 0;
	const char want[] = "record 0\nrecord 1\nrecord 2\n";
	KEXPECT_EQ(t, read_all(&f, got, sizeof(got), sizeof(got), &pos), sizeof(want) - 1);
	KEXPECT_MEMEQ(t, got, want, sizeof(want) - 1);
	KEXPECT_GE(t, ktest_logged_since(mark, "seq_file: buggy .next function "), 1);
	KEXPECT_GE(t, ktest_logged_since(mark, " did not update position index\n"), 1);
	close_seq(&f);
}

void bytewise_and_whole_reads_give_the_same_stream(ktest *t)
{
	static char want[4096], got[4096];
	size_t want_len;
	expected_text(want, sizeof(want), 40, 3, 0, &want_len);

	static const size_t chunks[] = {1, 7, 4096};
	for (size_t chunk : chunks) {
		struct file *f = open_seq({40, 3, 0, 0, 0});
		KASSERT_TRUE(t, f);
		loff_t pos = 0;
		memset(got, 0, sizeof(got));
		size_t n = read_all(f, got, sizeof(got), chunk, &pos);
		KEXPECT_EQ(t, n, want_len);
		KEXPECT_MEMEQ(t, got, want, want_len);
		KEXPECT_EQ(t, pos, static_cast<loff_t>(want_len));
		if (chunk == 1) /* every byte after a record's first comes from the buffer */
			KEXPECT_EQ(t, prov.shows, 40);
		close_seq(f);
	}
}

void records_above_a_page_are_delivered_whole(ktest *t)
{
	constexpr size_t PAD = 6000;
	static char got[3 * 8192];
	struct file *f = open_seq({3, PAD, 0, 0, 0});
	KASSERT_TRUE(t, f);
	struct seq_file *m = static_cast<struct seq_file *>(f->private_data);

	loff_t pos = 0;
	size_t n = read_all(f, got, sizeof(got), sizeof(got), &pos);
	KEXPECT_EQ(t, n, 3 * (9 + PAD));
	KEXPECT_EQ(t, m->size, 8192u);
	KEXPECT_MEMEQ(t, got, "record 0xx", 10);
	KEXPECT_MEMEQ(t, got + 9 + PAD, "record 1x", 9);
	close_seq(f);
}

/* A record that fills the buffer to its last byte counts as overflowed. */
void exactly_full_buffer_grows(ktest *t)
{
	static char got[8192];
	struct file *f = open_seq({1, 4096 - 9, 0, 0, 0}); /* "record 0" + pad + "\n" = 4096 */
	KASSERT_TRUE(t, f);
	struct seq_file *m = static_cast<struct seq_file *>(f->private_data);
	loff_t pos = 0;
	KEXPECT_EQ(t, read_all(f, got, sizeof(got), sizeof(got), &pos), 4096u);
	KEXPECT_EQ(t, m->size, 8192u);
	close_seq(f);
}

void skipped_records_and_an_all_skipped_file(ktest *t)
{
	static char want[2048], got[2048];
	size_t want_len;
	expected_text(want, sizeof(want), 20, 0, 3, &want_len);

	struct file *f = open_seq({20, 0, 3, 0, 0});
	KASSERT_TRUE(t, f);
	loff_t pos = 0;
	KEXPECT_EQ(t, read_all(f, got, sizeof(got), 5, &pos), want_len);
	KEXPECT_MEMEQ(t, got, want, want_len);
	close_seq(f);

	f = open_seq({20, 0, 1, 0, 0});
	KASSERT_TRUE(t, f);
	pos = 0;
	KEXPECT_EQ(t, read_all(f, got, sizeof(got), 100, &pos), 0u);
	close_seq(f);
}

void seeks_regenerate_and_the_current_position_calls_nothing(ktest *t)
{
	static char want[2048], got[64];
	size_t want_len;
	expected_text(want, sizeof(want), 30, 2, 0, &want_len);

	struct file *f = open_seq({30, 2, 0, 0, 0});
	KASSERT_TRUE(t, f);
	/* Into the middle of record 5: the rest of it comes first. */
	loff_t target = 5 * 11 + 4;
	KEXPECT_EQ(t, seq_lseek(f, target, SEEK_SET), target);
	loff_t pos = f->f_pos;
	KEXPECT_EQ(t, read_all(f, got, 20, 20, &pos), 20u);
	KEXPECT_MEMEQ(t, got, want + target, 20);

	/* To where the stream stands: no callback runs. */
	int starts = prov.starts, shows = prov.shows;
	f->f_pos = pos;
	KEXPECT_EQ(t, seq_lseek(f, 0, SEEK_CUR), pos);
	KEXPECT_EQ(t, prov.starts, starts);
	KEXPECT_EQ(t, prov.shows, shows);

	KEXPECT_EQ(t, seq_lseek(f, 0, SEEK_END), -EINVAL);
	KEXPECT_EQ(t, seq_lseek(f, -1, SEEK_SET), -EINVAL);
	/* Past the end: no error, reads give nothing. */
	KEXPECT_EQ(t, seq_lseek(f, 100000, SEEK_SET), 100000);
	pos = 100000;
	KEXPECT_EQ(t, read_all(f, got, sizeof(got), sizeof(got), &pos), 0u);
	/* A read at 0 starts again from the first record. */
	pos = 0;
	KEXPECT_EQ(t, read_all(f, got, 11, 11, &pos), 11u);
	KEXPECT_MEMEQ(t, got, "record 0xx\n", 11);
	close_seq(f);
}

int show_one(struct seq_file *m, void *) { return seq_puts(m, "just one\n"), 0; }

void single_open_shows_its_record_once(ktest *t)
{
	static struct file f;
	char got[32] = {};
	f = {};
	f.f_mode = FMODE_READ;
	KASSERT_EQ(t, single_open(&f, show_one, nullptr), 0);
	loff_t pos = 0;
	KEXPECT_EQ(t, read_all(&f, got, sizeof(got), sizeof(got), &pos), 9u);
	KEXPECT_MEMEQ(t, got, "just one\n", 9);
	pos = 3;
	KEXPECT_EQ(t, read_all(&f, got, sizeof(got), sizeof(got), &pos), 6u);
	KEXPECT_EQ(t, single_release(nullptr, &f), 0);
}

/* The primitives on a small buffer of their own. */
void output_primitives_at_the_edge_of_the_buffer(ktest *t)
{
	char buf[64];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);

	seq_put_decimal_ll(&m, "", static_cast<long long>(0x8000000000000000ull));
	KEXPECT_EQ(t, m.count, 20u);
	KEXPECT_MEMEQ(t, buf, "-9223372036854775808", 20);

	m.count = 0;
	seq_put_hex_ll(&m, nullptr, 0, 0);
	seq_put_hex_ll(&m, " ", 0, 4);
	seq_put_hex_ll(&m, ",", 0xabc, 2);
	KEXPECT_EQ(t, m.count, 10u);
	KEXPECT_MEMEQ(t, buf, "0 0000,abc", 10);

	m.count = 0;
	seq_put_decimal_ull_width(&m, "=", 42, 5);
	KEXPECT_MEMEQ(t, buf, "=   42", 6);

	/* puts that would reach the last byte overflows; putc does not. */
	m.count = 60;
	seq_puts(&m, "abcd");
	KEXPECT_TRUE(t, seq_has_overflowed(&m));
	m.count = 63;
	seq_putc(&m, 'z');
	KEXPECT_EQ(t, m.count, 64u);
	m.count = 64;
	seq_putc(&m, 'y');
	KEXPECT_EQ(t, m.count, 64u);

	m.count = 0;
	seq_setwidth(&m, 6);
	seq_puts(&m, "ab");
	seq_pad(&m, '|');
	KEXPECT_EQ(t, m.count, 7u);
	KEXPECT_MEMEQ(t, buf, "ab    |", 7);

	/* Rows of a size other than 16 or 32 are 16 bytes long. */
	static const u8 bytes[20] = {1, 2, 3};
	m.count = 0;
	seq_hex_dump(&m, "", 0, 8, 1, bytes, sizeof(bytes), false);
	int lines = 0;
	for (size_t k = 0; k < m.count; k++)
		lines += buf[k] == '\n';
	KEXPECT_EQ(t, lines, 2);
}

void mangle_path_escapes_in_octal(ktest *t)
{
	char buf[32] = "________a b\\c";
	char *end = mangle_path(buf, buf + 8, " \t\n\\");
	KASSERT_TRUE(t, end);
	KEXPECT_EQ(t, end - buf, 11);
	KEXPECT_MEMEQ(t, buf, "a\\040b\\134c", 11);
	/* No room to grow in place. */
	char tight[8] = "a b";
	KEXPECT_EQ(t, mangle_path(tight, tight, " "), nullptr);
}

const ktest_case cases[] = {
	KTEST_CASE(bytewise_and_whole_reads_give_the_same_stream),
	KTEST_CASE(a_next_that_does_not_advance_is_moved_on),
	KTEST_CASE(records_above_a_page_are_delivered_whole),
	KTEST_CASE(exactly_full_buffer_grows),
	KTEST_CASE(skipped_records_and_an_all_skipped_file),
	KTEST_CASE(seeks_regenerate_and_the_current_position_calls_nothing),
	KTEST_CASE(single_open_shows_its_record_once),
	KTEST_CASE(output_primitives_at_the_edge_of_the_buffer),
	KTEST_CASE(mangle_path_escapes_in_octal),
	{},
};

} // namespace

KTEST_SUITE(seq_file, KTEST_LATE, cases);
