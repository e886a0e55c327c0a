/* Size strings, escaping, quoted copies and hex conversion and dumps. */
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>

namespace {

struct size_case {
	u64 size;
	u64 blk;
	string_size_units units;
	const char *want;
};

void string_get_size_keeps_three_digits(ktest *t)
{
	static constexpr size_case cases[] = {
		{0, 512, STRING_UNITS_10, "0 B"},
		{100, 0, STRING_UNITS_2, "0 B"},
		{1, 1, STRING_UNITS_10, "1.00 B"},
		{1024, 1, STRING_UNITS_2, "1.00 KiB"},
		{1023, 1, STRING_UNITS_2, "1023 B"},
		{1536, 1, STRING_UNITS_2, "1.50 KiB"},
		{123456789, 512, STRING_UNITS_10, "63.2 GB"},
		{123456789, 512, STRING_UNITS_2, "58.9 GiB"},
		{999999, 1, STRING_UNITS_10, "1000 kB"},
		{~0ULL, 1, STRING_UNITS_10, "18.4 EB"},
		{~0ULL, 1, STRING_UNITS_2, "16.0 EiB"},
		{~0ULL, ~0ULL, STRING_UNITS_10, "UNK"},
		{8192, 4096, STRING_UNITS_2, "32.0 MiB"},
		{12345, 1, STRING_UNITS_10, "12.3 kB"},
	};
	for (const auto &c : cases) {
		char buf[24];
		string_get_size(c.size, c.blk, c.units, buf, sizeof(buf));
		if (!strcmp(c.want, "UNK"))
			KEXPECT_STREQ(t, strrchr(buf, ' ') + 1, "UNK");
		else
			KEXPECT_STREQ(t, buf, c.want);
	}
	char small[4];
	string_get_size(1536, 1, STRING_UNITS_2, small, sizeof(small));
	KEXPECT_STREQ(t, small, "1.5");
}

struct esc_case {
	const char *src;
	size_t len;
	unsigned flags;
	const char *only;
	const char *want;
};

void string_escape_mem_applies_rules_in_order(ktest *t)
{
	static constexpr esc_case cases[] = {
		{"\x01" "a\n", 3, STR_ESC_ANY_NP, nullptr, "\\001a\\n"},
		{"\x01" "a\n", 3, STR_ESC_HEX, nullptr, "\\x01\\x61\\x0a"},
		{"a\\\"\a\033b", 6, STR_ESC_SPECIAL, nullptr, "a\\\\\\\"\\a\\eb"},
		{"a\0b", 3, STR_ESC_NULL, nullptr, "a\\0b"},
		{"\t\xe9", 2, STR_ESC_SPACE, nullptr, "\\t\xe9"},
		{"\t\xe9z", 3, STR_ESC_OCTAL | STR_ESC_NA, nullptr, "\t\\351z"},
		{"\x7f\xe9z", 3, STR_ESC_HEX | STR_ESC_NAP, nullptr, "\\x7f\\xe9z"},
		{"\xe9\x80", 2, STR_ESC_HEX | STR_ESC_NP, nullptr, "\xe9\\x80"},
		/* A list replaces the selection ... */
		{"ab\ncd", 5, STR_ESC_HEX, "ac", "\\x61b\n\\x63d"},
		/* ... or adds to it. */
		{"ab\ncd", 5, STR_ESC_HEX | STR_ESC_NP | STR_ESC_APPEND, "c", "ab\\x0a\\x63d"},
		{"a\0", 2, STR_ESC_HEX, "a", "\\x61"},
		{"q", 1, 0, nullptr, "q"},
	};
	for (const auto &c : cases) {
		char buf[64];
		memset(buf, '#', sizeof(buf));
		int n = string_escape_mem(c.src, c.len, buf, sizeof(buf), c.flags, c.only);
		size_t wl = strlen(c.want) + (c.only && !strcmp(c.only, "a") ? 1 : 0);
		KEXPECT_EQ(t, n, static_cast<int>(wl));
		KEXPECT_MEMEQ(t, buf, c.want, wl);
		KEXPECT_EQ(t, buf[wl], '#');
	}
	KEXPECT_EQ(t, string_escape_mem("\x01" "a\n", 3, nullptr, 0, STR_ESC_ANY_NP, nullptr), 7);
	char small[5];
	memset(small, '#', sizeof(small));
	KEXPECT_EQ(t, string_escape_mem("\x01" "a\n", 3, small, 3, STR_ESC_ANY_NP, nullptr), 7);
	KEXPECT_MEMEQ(t, small, "\\00##", 5);
}

struct unesc_case {
	const char *src;
	unsigned flags;
	const char *want;
	size_t want_len;
};

void string_unescape_recognises_enabled_classes(ktest *t)
{
	static constexpr unesc_case cases[] = {
		{"a\\x41\\101\\q", STR_UNESC_ANY, "aAA\\q", 5},
		{"\\x", STR_UNESC_HEX, "\\x", 2},
		{"\\xg", STR_UNESC_HEX, "\\xg", 3},
		{"\\777", STR_UNESC_OCTAL, "\x3f" "7", 2},
		{"\\0", STR_UNESC_OCTAL, "", 1},
		{"\\n\\t", STR_UNESC_SPACE, "\n\t", 2},
		{"\\n\\t", STR_UNESC_OCTAL, "\\n\\t", 4},
		{"\\\"\\\\\\a\\e", STR_UNESC_SPECIAL, "\"\\\a\033", 4},
		{"\\x4142", STR_UNESC_HEX, "A42", 3},
		{"end\\", STR_UNESC_ANY, "end\\", 4},
	};
	for (const auto &c : cases) {
		char src[32], dst[32];
		strscpy(src, c.src, sizeof(src));
		memset(dst, '#', sizeof(dst));
		KEXPECT_EQ(t, string_unescape(src, dst, 0, c.flags), static_cast<int>(c.want_len));
		KEXPECT_MEMEQ(t, dst, c.want, c.want_len);
		KEXPECT_EQ(t, dst[c.want_len], '\0');
	}
	char buf[] = "x\\x41y\\101";
	KEXPECT_EQ(t, string_unescape_any_inplace(buf), 4);
	KEXPECT_STREQ(t, buf, "xAyA");

	/* A bounded destination gets at most size - 1 bytes and a terminator. */
	char src[] = "abcdef";
	char dst[8];
	memset(dst, '#', sizeof(dst));
	KEXPECT_EQ(t, string_unescape(src, dst, 4, STR_UNESC_ANY), 3);
	KEXPECT_MEMEQ(t, dst, "abc\0#", 5);
}

void quoted_copies_and_name_arrays(ktest *t)
{
	char *q = kstrdup_quotable("a\tb\"c", GFP_KERNEL);
	KASSERT_TRUE(t, q);
	KEXPECT_STREQ(t, q, "a\\x09b\\x22c");
	kfree(q);
	q = kstrdup_quotable("\f\n\r\v\a\033\\ok\x01", GFP_KERNEL);
	KASSERT_TRUE(t, q);
	KEXPECT_STREQ(t, q, "\\x0c\\x0a\\x0d\\x0b\\x07\\x1b\\x5cok\x01");
	kfree(q);
	KEXPECT_EQ(t, kstrdup_quotable(nullptr, GFP_KERNEL), nullptr);

	q = kstrdup_and_replace("a/b/c", '/', '!', GFP_KERNEL);
	KASSERT_TRUE(t, q);
	KEXPECT_STREQ(t, q, "a!b!c");
	kfree(q);

	char **names = kasprintf_strarray(GFP_KERNEL, "gpio", 11);
	KASSERT_TRUE(t, names);
	KEXPECT_STREQ(t, names[0], "gpio-0");
	KEXPECT_STREQ(t, names[10], "gpio-10");
	KEXPECT_EQ(t, names[11], nullptr);
	kfree_strarray(names, 11);
	kfree_strarray(nullptr, 3);
}

void hex_conversions(ktest *t)
{
	static constexpr struct {
		char c;
		int v;
	} digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
		      {'G', -1}, {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1},
		      {'\0', -1}, {'\xc1', -1}};
	for (const auto &d : digits)
		KEXPECT_EQ(t, hex_to_bin(d.c), d.v);

	u8 out[3] = {0xee, 0xee, 0xee};
	KEXPECT_EQ(t, hex2bin(out, "0aFf10", 3), 0);
	KEXPECT_MEMEQ(t, out, "\x0a\xff\x10", 3);
	out[0] = out[1] = 0xee;
	KEXPECT_EQ(t, hex2bin(out, "120g", 2), -EINVAL);
	KEXPECT_EQ(t, out[0], 0x12u);
	KEXPECT_EQ(t, out[1], 0xeeu);
	KEXPECT_EQ(t, hex2bin(out, "0g", 1), -EINVAL);

	char text[8];
	memset(text, '#', sizeof(text));
	KEXPECT_EQ(t, bin2hex(text, "\x01\xab\xff", 3), text + 6);
	KEXPECT_MEMEQ(t, text, "01abff##", 8);
}

void hex_dump_line_formats(ktest *t)
{
	static const u8 data[] = {0x01, 0x02, 0x03, 0x04, 'A', 'b', ' ', 0x7f,
				  0x80, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70};
	char line[140];

	KEXPECT_EQ(t, hex_dump_to_buffer(data, 4, 16, 1, line, sizeof(line), true), 53);
	KEXPECT_STREQ(t, line, "01 02 03 04                                      ....");
	KEXPECT_EQ(t, hex_dump_to_buffer(data, 4, 16, 4, line, sizeof(line), false), 8);
	KEXPECT_STREQ(t, line, "01020304");
	KEXPECT_EQ(t, hex_dump_to_buffer(data, 3, 16, 2, line, sizeof(line), false), 8);
	KEXPECT_STREQ(t, line, "01 02 03");
	KEXPECT_EQ(t, hex_dump_to_buffer(data, 8, 16, 2, line, sizeof(line), true), 49);
	KEXPECT_STREQ(t, line, "0102 0304 4162 207f                      ....Ab .");
	KEXPECT_EQ(t, hex_dump_to_buffer(data + 1, 16, 32, 8, line, sizeof(line), false), 33);
	KEXPECT_STREQ(t, line, "0203044162207f80 ff10203040506070");
	/* More than a row: only the first row is formatted. */
	KEXPECT_EQ(t, hex_dump_to_buffer(data, 17, 16, 1, line, sizeof(line), false), 47);
	KEXPECT_EQ(t, strlen(line), 47u);
	KEXPECT_EQ(t, hex_dump_to_buffer(data, 4, 7, 3, line, sizeof(line), false), 11);
	KEXPECT_EQ(t, hex_dump_to_buffer(data, 0, 16, 1, line, sizeof(line), true), 0);
	KEXPECT_STREQ(t, line, "");

	/* A short buffer: what fits is terminated, the full length returned. */
	memset(line, '#', sizeof(line));
	KEXPECT_EQ(t, hex_dump_to_buffer(data, 4, 16, 1, line, 6, false), 11);
	KEXPECT_MEMEQ(t, line, "01 02\0#", 7);
	memset(line, '#', sizeof(line));
	KEXPECT_EQ(t, hex_dump_to_buffer(data, 4, 16, 1, line, 0, true), 53);
	KEXPECT_EQ(t, line[0], '#');
	KEXPECT_EQ(t, hex_dump_to_buffer(data, 8, 16, 4, line, 10, false), 17);
}

const ktest_case string_helpers_cases[] = {
	KTEST_CASE(string_get_size_keeps_three_digits),
	KTEST_CASE(string_escape_mem_applies_rules_in_order),
	KTEST_CASE(string_unescape_recognises_enabled_classes),
	KTEST_CASE(quoted_copies_and_name_arrays),
	KTEST_CASE(hex_conversions),
	KTEST_CASE(hex_dump_line_formats),
	{},
};

} // namespace

KTEST_SUITE(string_helpers, KTEST_EARLY, string_helpers_cases);
