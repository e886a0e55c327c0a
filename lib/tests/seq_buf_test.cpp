/* Sequence buffers: whole appends or a sticky overflow. */
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/seq_buf.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>

namespace {

void printf_needs_room_for_terminator(ktest *t)
{
	char buf[10];
	struct seq_buf s;
	seq_buf_init(&s, buf, sizeof(buf));

	KEXPECT_EQ(t, seq_buf_printf(&s, "%d", 12345678), 0);
	KEXPECT_EQ(t, s.len, 8u);
	KEXPECT_STREQ(t, buf, "12345678");
	KEXPECT_EQ(t, seq_buf_printf(&s, "x"), 0);
	KEXPECT_EQ(t, s.len, 9u);
	KEXPECT_EQ(t, seq_buf_printf(&s, "y"), -1);
	KEXPECT_EQ(t, s.len, 11u);
	KEXPECT_TRUE(t, seq_buf_has_overflowed(&s));
	KEXPECT_EQ(t, seq_buf_used(&s), 10u);
	KEXPECT_EQ(t, seq_buf_buffer_left(&s), 0u);
	/* Sticky: even what would fit now fails. */
	KEXPECT_EQ(t, seq_buf_putmem(&s, "", 0), -1);
	KEXPECT_EQ(t, seq_buf_puts(&s, ""), -1);
	KEXPECT_EQ(t, s.len, 11u);
	KEXPECT_STREQ(t, seq_buf_str(&s), "12345678x");

	seq_buf_clear(&s);
	KEXPECT_FALSE(t, seq_buf_has_overflowed(&s));
	KEXPECT_EQ(t, seq_buf_printf(&s, "%s-%u", "ab", 7u), 0);
	KEXPECT_STREQ(t, seq_buf_str(&s), "ab-7");
}

void puts_and_putc_count_only_characters(ktest *t)
{
	char buf[10];
	memset(buf, '#', sizeof(buf));
	struct seq_buf s = {buf, sizeof(buf), 0};

	KEXPECT_EQ(t, seq_buf_puts(&s, "123456789"), 0);
	KEXPECT_EQ(t, s.len, 9u);
	KEXPECT_EQ(t, buf[9], '\0');
	KEXPECT_EQ(t, seq_buf_putc(&s, 'z'), 0);
	KEXPECT_EQ(t, s.len, 10u);
	KEXPECT_EQ(t, seq_buf_putc(&s, 'w'), -1);
	KEXPECT_EQ(t, s.len, 11u);
	/* A full buffer is terminated in its last byte. */
	KEXPECT_STREQ(t, seq_buf_str(&s), "123456789");

	seq_buf_init(&s, buf, sizeof(buf));
	KEXPECT_EQ(t, seq_buf_puts(&s, "1234567890"), -1);
	KEXPECT_TRUE(t, seq_buf_has_overflowed(&s));
}

void putmem_is_all_or_nothing(ktest *t)
{
	char buf[10];
	memset(buf, '#', sizeof(buf));
	struct seq_buf s = {buf, sizeof(buf), 0};

	KEXPECT_EQ(t, seq_buf_putmem(&s, "0123456789a", 11), -1);
	KEXPECT_EQ(t, buf[0], '#');
	KEXPECT_EQ(t, s.len, 11u);

	s.len = 0;
	KEXPECT_EQ(t, seq_buf_putmem(&s, "ab\0cd", 5), 0);
	KEXPECT_EQ(t, seq_buf_putmem(&s, "01234", 5), 0);
	KEXPECT_EQ(t, s.len, 10u);
	KEXPECT_MEMEQ(t, buf, "ab\0cd01234", 10);
}

void putmem_hex_chunks_of_eight(ktest *t)
{
	char buf[64];
	struct seq_buf s;
	seq_buf_init(&s, buf, sizeof(buf));

	static const u8 three[] = {0xab, 0xcd, 0xef};
	KEXPECT_EQ(t, seq_buf_putmem_hex(&s, three, 3), 0);
	KEXPECT_EQ(t, s.len, 7u);
	KEXPECT_MEMEQ(t, buf, "abcdef ", 7);

	seq_buf_clear(&s);
	static const u8 ten[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
	KEXPECT_EQ(t, seq_buf_putmem_hex(&s, ten, 10), 0);
	KEXPECT_STREQ(t, seq_buf_str(&s), "0001020304050607 0809 ");

	/* The second chunk does not fit: -1, and the first stays. */
	char small[20];
	seq_buf_init(&s, small, sizeof(small));
	KEXPECT_EQ(t, seq_buf_putmem_hex(&s, ten, 10), -1);
	KEXPECT_TRUE(t, seq_buf_has_overflowed(&s));
	KEXPECT_MEMEQ(t, small, "0001020304050607 ", 17);
}

void hex_dump_rows_with_offsets(ktest *t)
{
	u8 data[20];
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = static_cast<u8>(0x41 + i);
	char buf[256];
	struct seq_buf s;
	seq_buf_init(&s, buf, sizeof(buf));

	KEXPECT_EQ(t, seq_buf_hex_dump(&s, "> ", DUMP_PREFIX_OFFSET, 16, 4, data, sizeof(data), false),
		   0);
	KEXPECT_STREQ(t, seq_buf_str(&s),
		      "> 00000000: 41424344 45464748 494a4b4c 4d4e4f50\n"
		      "> 00000010: 51525354\n");

	seq_buf_clear(&s);
	KEXPECT_EQ(t, seq_buf_hex_dump(&s, "", DUMP_PREFIX_NONE, 8, 1, data, 2, true), 0);
	KEXPECT_STREQ(t, seq_buf_str(&s), "41 42                                            AB\n");

	char small[24];
	seq_buf_init(&s, small, sizeof(small));
	KEXPECT_EQ(t, seq_buf_hex_dump(&s, "", DUMP_PREFIX_NONE, 16, 1, data, sizeof(data), false),
		   -1);
	KEXPECT_TRUE(t, seq_buf_has_overflowed(&s));
}

void declared_buffer_starts_empty(ktest *t)
{
	DECLARE_SEQ_BUF(sb, 16);
	KEXPECT_EQ(t, sb.size, 16u);
	KEXPECT_EQ(t, sb.len, 0u);
	KEXPECT_EQ(t, seq_buf_printf(&sb, "%02x:%02x", 1, 0xab), 0);
	KEXPECT_STREQ(t, seq_buf_str(&sb), "01:ab");
	KEXPECT_EQ(t, seq_buf_buffer_left(&sb), 11u);
}

const ktest_case seq_buf_cases[] = {
	KTEST_CASE(printf_needs_room_for_terminator),
	KTEST_CASE(puts_and_putc_count_only_characters),
	KTEST_CASE(putmem_is_all_or_nothing),
	KTEST_CASE(putmem_hex_chunks_of_eight),
	KTEST_CASE(hex_dump_rows_with_offsets),
	KTEST_CASE(declared_buffer_starts_empty),
	{},
};

} // namespace

KTEST_SUITE(seq_buf, KTEST_EARLY, seq_buf_cases);
