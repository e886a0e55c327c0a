/* The log ring on small rings of its own: sequence numbers, wrapping of the
 * data array, extension of the newest record, lost and data-less records. */
#include <vorix/ktest.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "../internal.h"

namespace {

constexpr unsigned int MAX_DESC_BITS = 4;
constexpr unsigned int MAX_TEXT_BITS = 10;

char text_array[1U << MAX_TEXT_BITS];
prb_desc descs[1U << MAX_DESC_BITS];
printk_info infos[1U << MAX_DESC_BITS];
printk_ringbuffer ring;

printk_ringbuffer *fresh_ring(unsigned int text_bits, unsigned int desc_bits)
{
	memset(text_array, 0xa5, sizeof(text_array));
	prb_init(&ring, text_array, text_bits, descs, desc_bits, infos);
	return &ring;
}

/* Stores one record; final or left open for extension. */
bool put(printk_ringbuffer *rb, const char *text, u32 caller_id, bool final, u64 *seq = nullptr)
{
	prb_reserved_entry e;
	printk_record r;
	unsigned int len = strlen(text);

	prb_rec_init_wr(&r, len);
	if (!prb_reserve(&e, rb, &r))
		return false;
	memcpy(r.text_buf, text, len);
	r.info->text_len = len;
	r.info->caller_id = caller_id;
	if (seq)
		*seq = r.info->seq;
	if (final)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	return true;
}

/* Reads the first record at or after seq as a terminated string. */
struct read_result {
	bool ok;
	u64 seq;
	unsigned int text_len;
	char text[600];
};

read_result get(printk_ringbuffer *rb, u64 seq)
{
	read_result out = {};
	printk_info info;
	printk_record r;
	prb_rec_init_rd(&r, &info, out.text, sizeof(out.text) - 1);
	out.ok = prb_read_valid(rb, seq, &r);
	if (out.ok) {
		out.seq = info.seq;
		out.text_len = info.text_len;
		out.text[min<unsigned int>(info.text_len, sizeof(out.text) - 1)] = 0;
	}
	return out;
}

void fill(char *buf, char c, size_t n)
{
	memset(buf, c, n);
	buf[n] = 0;
}

void sequence_numbers_follow_slots_and_reuse_adds_the_count(ktest *t)
{
	printk_ringbuffer *rb = fresh_ring(MAX_TEXT_BITS, 3);
	char text[8];

	for (int i = 0; i < 20; i++) {
		u64 seq = ~0ULL;
		snprintf(text, sizeof(text), "rec%02d", i);
		KASSERT_TRUE(t, put(rb, text, 1, true, &seq));
		KEXPECT_EQ(t, seq, static_cast<u64>(i));
	}
	/* Eight descriptors: the last eight records remain. */
	KEXPECT_EQ(t, prb_first_valid_seq(rb), 12u);
	KEXPECT_EQ(t, prb_next_seq(rb), 20u);

	read_result r = get(rb, 3);
	KEXPECT_TRUE(t, r.ok);
	KEXPECT_EQ(t, r.seq, 12u);
	KEXPECT_STREQ(t, r.text, "rec12");
	KEXPECT_STREQ(t, get(rb, 19).text, "rec19");
	KEXPECT_FALSE(t, get(rb, 20).ok);
}

void empty_text_stores_no_block_and_reads_as_one_line(ktest *t)
{
	printk_ringbuffer *rb = fresh_ring(MAX_TEXT_BITS, 3);
	prb_reserved_entry e;
	printk_record r;

	prb_rec_init_wr(&r, 0);
	KASSERT_TRUE(t, prb_reserve(&e, rb, &r));
	KEXPECT_TRUE(t, r.text_buf == nullptr);
	KEXPECT_EQ(t, prb_record_text_space(&e), 0u);
	prb_final_commit(&e);

	printk_info info;
	unsigned int lines = 0;
	KASSERT_TRUE(t, prb_read_valid_info(rb, 0, &info, &lines));
	KEXPECT_EQ(t, info.text_len, 0u);
	KEXPECT_EQ(t, lines, 1u);
}

void oversized_text_is_refused_without_touching_the_ring(ktest *t)
{
	printk_ringbuffer *rb = fresh_ring(MAX_TEXT_BITS, 3);
	prb_reserved_entry e;
	printk_record r;

	/* 1024-byte array: a block of 4 + 1016 bytes is the largest. */
	prb_rec_init_wr(&r, 1017);
	KEXPECT_FALSE(t, prb_reserve(&e, rb, &r));
	KEXPECT_TRUE(t, r.info == nullptr && r.text_buf == nullptr && r.text_buf_size == 0);
	KEXPECT_EQ(t, rb->fail.counter, 0);
	KEXPECT_EQ(t, prb_next_seq(rb), 0u);

	prb_rec_init_wr(&r, 1016);
	KASSERT_TRUE(t, prb_reserve(&e, rb, &r));
	KEXPECT_EQ(t, prb_record_text_space(&e), 1020u);
	prb_final_commit(&e);
	KEXPECT_EQ(t, prb_next_seq(rb), 1u);
}

void block_past_the_end_starts_at_index_zero(ktest *t)
{
	printk_ringbuffer *rb = fresh_ring(8, 4); /* 256 bytes */
	char big[201], small[101];
	prb_reserved_entry e;
	printk_record r;

	fill(big, 'A', 200);
	fill(small, 'b', 100);
	KASSERT_TRUE(t, put(rb, big, 1, true));

	/* The second block would run from 204 to 308: it goes to index 0 and
	 * the 52 skipped bytes count towards its space. */
	prb_rec_init_wr(&r, 100);
	KASSERT_TRUE(t, prb_reserve(&e, rb, &r));
	KEXPECT_EQ(t, prb_record_text_space(&e), 156u);
	KEXPECT_TRUE(t, r.text_buf == &text_array[4]);
	memcpy(r.text_buf, small, 100);
	r.info->text_len = 100;
	prb_final_commit(&e);

	/* The first record was overwritten to make room. */
	KEXPECT_EQ(t, prb_first_valid_seq(rb), 1u);
	read_result got = get(rb, 0);
	KEXPECT_EQ(t, got.seq, 1u);
	KEXPECT_STREQ(t, got.text, small);
}

void extension_needs_the_same_caller_and_an_open_newest_record(ktest *t)
{
	printk_ringbuffer *rb = fresh_ring(MAX_TEXT_BITS, 3);
	prb_reserved_entry e;
	printk_record r;

	KASSERT_TRUE(t, put(rb, "abc", 5, false));
	KEXPECT_EQ(t, prb_next_seq(rb), 0u); /* still open: not readable */

	prb_rec_init_wr(&r, 3);
	KEXPECT_FALSE(t, prb_reserve_in_last(&e, rb, &r, 6, 1024));

	prb_rec_init_wr(&r, 3);
	KASSERT_TRUE(t, prb_reserve_in_last(&e, rb, &r, 5, 1024));
	KEXPECT_EQ(t, r.text_buf_size, 6u);
	KEXPECT_MEMEQ(t, r.text_buf, "abc", 3);
	memcpy(r.text_buf + 3, "def", 3);
	r.info->text_len = 6;
	prb_commit(&e);

	/* A newer record finalizes it: no more extension. */
	KASSERT_TRUE(t, put(rb, "x", 5, true));
	prb_rec_init_wr(&r, 1);
	KEXPECT_FALSE(t, prb_reserve_in_last(&e, rb, &r, 5, 1024));
	KEXPECT_STREQ(t, get(rb, 0).text, "abcdef");
	KEXPECT_EQ(t, prb_next_seq(rb), 2u);

	/* The maximum size bounds the extended record. */
	KASSERT_TRUE(t, put(rb, "12345", 7, false));
	prb_rec_init_wr(&r, 6);
	KEXPECT_FALSE(t, prb_reserve_in_last(&e, rb, &r, 7, 10));
	KASSERT_TRUE(t, put(rb, "y", 7, true));
	KEXPECT_STREQ(t, get(rb, 2).text, "12345");
}

void next_seq_counts_only_finalized_records(ktest *t)
{
	printk_ringbuffer *rb = fresh_ring(MAX_TEXT_BITS, 3);
	prb_reserved_entry e;
	printk_record r;

	KEXPECT_EQ(t, prb_next_seq(rb), 0u);
	KEXPECT_EQ(t, prb_first_valid_seq(rb), 0u);
	KASSERT_TRUE(t, put(rb, "open", 1, false));
	KEXPECT_EQ(t, prb_next_seq(rb), 0u);
	prb_rec_init_wr(&r, 1);
	KASSERT_TRUE(t, prb_reserve_in_last(&e, rb, &r, 1, 1024));
	r.text_buf[4] = '!';
	r.info->text_len = 5;
	prb_final_commit(&e);
	KEXPECT_EQ(t, prb_next_seq(rb), 1u);
	KEXPECT_STREQ(t, get(rb, 0).text, "open!");
}

void extension_across_the_end_moves_the_text_intact(ktest *t)
{
	printk_ringbuffer *rb = fresh_ring(8, 4);
	char first[181], part[41], whole[81];
	prb_reserved_entry e;
	printk_record r;

	fill(first, 'F', 180);
	fill(part, 'p', 40);
	KASSERT_TRUE(t, put(rb, first, 1, true));
	KASSERT_TRUE(t, put(rb, part, 2, false)); /* block 184..228 */

	prb_rec_init_wr(&r, 40);
	KASSERT_TRUE(t, prb_reserve_in_last(&e, rb, &r, 2, 1024));
	KEXPECT_TRUE(t, r.text_buf == &text_array[4]);
	KEXPECT_MEMEQ(t, r.text_buf, part, 40);
	memset(r.text_buf + 40, 'q', 40);
	r.info->text_len = 80;
	prb_final_commit(&e);

	memset(whole, 'p', 40);
	fill(whole + 40, 'q', 40);
	read_result got = get(rb, 1);
	KEXPECT_EQ(t, got.seq, 1u);
	KEXPECT_STREQ(t, got.text, whole);
}

void data_less_record_is_skipped_by_readers(ktest *t)
{
	printk_ringbuffer *rb = fresh_ring(8, 4);
	char big[201], mid[101];
	prb_reserved_entry held, e;
	printk_record r, r2;

	fill(big, 'H', 200);
	fill(mid, 'm', 100);

	/* A writer still holds the oldest block: the next record finds no
	 * data space, uses up its number and carries no data. */
	prb_rec_init_wr(&r, 200);
	KASSERT_TRUE(t, prb_reserve(&held, rb, &r));
	memcpy(r.text_buf, big, 200);
	r.info->text_len = 200;

	prb_rec_init_wr(&r2, 100);
	bool second = prb_reserve(&e, rb, &r2);
	prb_final_commit(&held);
	KEXPECT_FALSE(t, second);

	u64 third = 0;
	KASSERT_TRUE(t, put(rb, "after", 1, true, &third));
	KEXPECT_EQ(t, third, 2u);
	KEXPECT_STREQ(t, get(rb, 0).text, big);
	read_result got = get(rb, 1);
	KEXPECT_EQ(t, got.seq, 2u);
	KEXPECT_STREQ(t, got.text, "after");
}

void reserved_descriptor_blocks_the_tail_and_failures_count(ktest *t)
{
	printk_ringbuffer *rb = fresh_ring(MAX_TEXT_BITS, 2); /* 4 descriptors */
	prb_reserved_entry held;
	printk_record r;

	prb_rec_init_wr(&r, 1);
	KASSERT_TRUE(t, prb_reserve(&held, rb, &r));
	r.info->text_len = 1;
	r.text_buf[0] = 'h';

	bool stored[4];
	for (int i = 0; i < 4; i++)
		stored[i] = put(rb, "n", 1, true);
	long fails = rb->fail.counter;
	prb_final_commit(&held);

	/* The tail may never move onto a reserved descriptor: once the boot
	 * slot is the only one left, reservations fail and are counted;
	 * nothing is overwritten. */
	KEXPECT_TRUE(t, stored[0] && stored[1]);
	KEXPECT_FALSE(t, stored[2] || stored[3]);
	KEXPECT_EQ(t, fails, 2);
	KEXPECT_STREQ(t, get(rb, 0).text, "h");
	KEXPECT_EQ(t, prb_next_seq(rb), 3u);
}

void boot_ring_has_its_configured_sizes(ktest *t)
{
	KEXPECT_EQ(t, printk_rb_static.desc_ring.count_bits, 12u);
	KEXPECT_EQ(t, printk_rb_static.text_data_ring.size_bits, 17u);

	/* A block above 131068 bytes can never be stored. */
	prb_reserved_entry e;
	printk_record r;
	prb_rec_init_wr(&r, 131065);
	long fails = printk_rb_static.fail.counter;
	KEXPECT_FALSE(t, prb_reserve(&e, &printk_rb_static, &r));
	KEXPECT_EQ(t, printk_rb_static.fail.counter, fails);
}

const ktest_case printk_ringbuffer_cases[] = {
	KTEST_CASE(sequence_numbers_follow_slots_and_reuse_adds_the_count),
	KTEST_CASE(empty_text_stores_no_block_and_reads_as_one_line),
	KTEST_CASE(oversized_text_is_refused_without_touching_the_ring),
	KTEST_CASE(block_past_the_end_starts_at_index_zero),
	KTEST_CASE(extension_needs_the_same_caller_and_an_open_newest_record),
	KTEST_CASE(next_seq_counts_only_finalized_records),
	KTEST_CASE(extension_across_the_end_moves_the_text_intact),
	KTEST_CASE(data_less_record_is_skipped_by_readers),
	KTEST_CASE(reserved_descriptor_blocks_the_tail_and_failures_count),
	KTEST_CASE(boot_ring_has_its_configured_sizes),
	{},
};

} // namespace

KTEST_SUITE(printk_ringbuffer, KTEST_EARLY, printk_ringbuffer_cases);
