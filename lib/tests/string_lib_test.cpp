/* The string and memory library beyond the basic copies. */
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

namespace {

void strscpy_copies_terminates_and_reports_truncation(ktest *t)
{
	char buf[8];
	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(t, strscpy(buf, "hello", 6), 5);
	KEXPECT_STREQ(t, buf, "hello");
	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(t, strscpy(buf, "hello", 5), -E2BIG);
	KEXPECT_STREQ(t, buf, "hell");
	KEXPECT_EQ(t, buf[5], 'z');
	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(t, strscpy(buf, "hello", 0), -E2BIG);
	KEXPECT_EQ(t, buf[0], 'z');
	KEXPECT_EQ(t, strscpy(buf, "", 1), 0);
	KEXPECT_EQ(t, buf[0], '\0');
}

void strscpy_matches_model_at_every_alignment(ktest *t)
{
	/* The word-at-a-time path must find the first NUL in memory order
	 * for every position of it inside a word, and never write beyond
	 * count. */
	static const char src_text[] = "abcdefghijklmnopq";
	for (unsigned soff = 0; soff < 4; soff++) {
		for (unsigned doff = 0; doff < 4; doff++) {
			for (unsigned len = 0; len <= 12; len++) {
				for (unsigned count = 1; count <= 16; count++) {
					alignas(4) char src[32];
					alignas(4) char dst[40];
					memset(src, 'x', sizeof(src));
					memcpy(src + soff, src_text, len);
					src[soff + len] = '\0';
					memset(dst, '#', sizeof(dst));
					ssize_t r = strscpy(dst + doff, src + soff, count);
					ssize_t want = len < count ? static_cast<ssize_t>(len) : -E2BIG;
					unsigned copied = len < count ? len : count - 1;
					bool ok = r == want && !memcmp(dst + doff, src_text, copied) &&
						  dst[doff + copied] == '\0';
					for (unsigned i = 0; i < doff; i++)
						ok = ok && dst[i] == '#';
					for (unsigned i = doff + count; i < sizeof(dst); i++)
						ok = ok && dst[i] == '#';
					if (!ok) {
						ktest_fail(t, __FILE__, __LINE__,
							   "soff %u doff %u len %u count %u: got %ld",
							   soff, doff, len, count, static_cast<long>(r));
						return;
					}
				}
			}
		}
	}
}

void strscpy_pad_fills_the_rest(ktest *t)
{
	char buf[8];
	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(t, strscpy_pad(buf, "ab", sizeof(buf)), 2);
	KEXPECT_MEMEQ(t, buf, "ab\0\0\0\0\0\0", 8);
	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(t, strscpy_pad(buf, "abcdefghij", 4), -E2BIG);
	KEXPECT_MEMEQ(t, buf, "abc\0zzzz", 8);
	KEXPECT_EQ(t, strscpy_pad(buf, "abc", 4), 3);
	KEXPECT_MEMEQ(t, buf, "abc\0zzzz", 8);
}

void bounded_copies_follow_their_rules(ktest *t)
{
	char buf[8];
	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(t, strlcpy(buf, "hello", 3), 5u);
	KEXPECT_MEMEQ(t, buf, "he\0zz", 5);
	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(t, strlcpy(buf, "hello", 0), 5u);
	KEXPECT_EQ(t, buf[0], 'z');

	strcpy(buf, "abc");
	KEXPECT_EQ(t, strlcat(buf, "de", 5), 5u);
	KEXPECT_STREQ(t, buf, "abcd");

	memset(buf, 'z', sizeof(buf));
	KEXPECT_EQ(t, strncpy(buf, "ab", 4), buf);
	KEXPECT_MEMEQ(t, buf, "ab\0\0z", 5);
	memset(buf, 'z', sizeof(buf));
	strncpy(buf, "abcd", 2);
	KEXPECT_MEMEQ(t, buf, "abzz", 4);

	strcpy(buf, "ab");
	KEXPECT_EQ(t, strncat(buf, "cdef", 2), buf);
	KEXPECT_STREQ(t, buf, "abcd");
	strncat(buf, "xyz", 0);
	KEXPECT_STREQ(t, buf, "abcd");
	strcat(buf, "ef");
	KEXPECT_STREQ(t, buf, "abcdef");
	KEXPECT_EQ(t, stpcpy(buf, "xyz"), buf + 3);
	KEXPECT_EQ(t, buf[3], '\0');

	memset(buf, 'z', sizeof(buf));
	memcpy_and_pad(buf, 6, "abc", 3, '-');
	KEXPECT_MEMEQ(t, buf, "abc---zz", 8);
	memcpy_and_pad(buf, 2, "xyz", 3, '-');
	KEXPECT_MEMEQ(t, buf, "xyc---zz", 8);
}

struct cmp_case {
	const char *a;
	const char *b;
	size_t n;
	int strcmp_want;
	int strncmp_want;
	int strcasecmp_want;
	int strncasecmp_want;
};

void comparisons_give_sign_or_difference(ktest *t)
{
	static constexpr cmp_case cases[] = {
		{"a", "z", 5, -1, -1, 'a' - 'z', 'a' - 'z'},
		{"z", "a", 5, 1, 1, 'z' - 'a', 'z' - 'a'},
		{"ABC", "abd", 5, -1, -1, -1, -1},
		{"abc", "ABD", 2, 1, 1, -1, 0},
		{"abc", "abc", 5, 0, 0, 0, 0},
		{"ab", "abc", 5, -1, -1, -'c', -'c'},
		{"\xc0", "\xe0", 5, -1, -1, 0, 0},
		{"\xff", "a", 5, 1, 1, 0xff - 'a', 0xff - 'a'},
		{"abc", "xyz", 0, -1, 0, 'a' - 'x', 0},
	};
	for (const auto &c : cases) {
		KEXPECT_EQ(t, strcmp(c.a, c.b), c.strcmp_want);
		KEXPECT_EQ(t, strncmp(c.a, c.b, c.n), c.strncmp_want);
		KEXPECT_EQ(t, strcasecmp(c.a, c.b), c.strcasecmp_want);
		KEXPECT_EQ(t, strncasecmp(c.a, c.b, c.n), c.strncasecmp_want);
		if (t->failed) {
			ktest_fail(t, __FILE__, __LINE__, "\"%s\" vs \"%s\"", c.a, c.b);
			return;
		}
	}
	KEXPECT_EQ(t, memcmp("\x80", "\x7f", 1), 1);
	KEXPECT_EQ(t, memcmp("abc", "abx", 3), 'c' - 'x');
	KEXPECT_EQ(t, bcmp("abc", "abx", 3), 'c' - 'x');
	KEXPECT_EQ(t, memcmp("abc", "abx", 2), 0);
}

void searches_find_first_last_and_bounded(ktest *t)
{
	const char *s = "abcabc";
	KEXPECT_EQ(t, strchr(s, 'c'), s + 2);
	KEXPECT_EQ(t, strchr(s, '\0'), s + 6);
	KEXPECT_EQ(t, strchr(s, 'x'), nullptr);
	KEXPECT_EQ(t, strrchr(s, 'a'), s + 3);
	KEXPECT_EQ(t, strrchr(s, '\0'), s + 6);
	KEXPECT_EQ(t, strchrnul(s, 'x'), s + 6);
	KEXPECT_EQ(t, strchrnul(s, 'b'), s + 1);

	const char *abc = "abc";
	KEXPECT_EQ(t, strnchr(abc, 2, 'c'), nullptr);
	KEXPECT_EQ(t, strnchr(abc, 3, 'c'), abc + 2);
	KEXPECT_EQ(t, strnchr(abc, 10, '\0'), abc + 3);
	KEXPECT_EQ(t, strnchr(abc, 10, 'x'), nullptr);
	KEXPECT_EQ(t, strnchrnul(abc, 2, 'c'), abc + 2);
	KEXPECT_EQ(t, strnchrnul(abc, 10, 'x'), abc + 3);
	KEXPECT_EQ(t, strnchrnul(abc, 10, 'b'), abc + 1);

	const char *h = "abcdef";
	KEXPECT_EQ(t, strnstr(h, "cd", 3), nullptr);
	KEXPECT_EQ(t, strnstr(h, "cd", 4), h + 2);
	KEXPECT_EQ(t, strnstr(h, "", 0), h);
	KEXPECT_EQ(t, strstr(h, ""), h);
	KEXPECT_EQ(t, strstr(h, "ef"), h + 4);
	KEXPECT_EQ(t, strstr(h, "efg"), nullptr);

	KEXPECT_EQ(t, strspn("  \tab", " \t"), 3u);
	KEXPECT_EQ(t, strspn("ab", ""), 0u);
	KEXPECT_EQ(t, strcspn("key=value", "=:"), 3u);
	KEXPECT_EQ(t, strcspn("key", "=:"), 3u);
	KEXPECT_EQ(t, strpbrk(h, "fd"), h + 3);
	KEXPECT_EQ(t, strpbrk(h, "xyz"), nullptr);
}

void strsep_walks_tokens_and_empty_fields(ktest *t)
{
	char buf[] = "a,,b;c";
	char *cur = buf;
	static const char *const want[] = {"a", "", "b", "c"};
	for (const char *w : want)
		KEXPECT_STREQ(t, strsep(&cur, ",;"), w);
	KEXPECT_EQ(t, cur, nullptr);
	KEXPECT_EQ(t, strsep(&cur, ","), nullptr);
}

void memory_scans_and_fills(ktest *t)
{
	u8 buf[4] = {1, 2, 3, 4};
	KEXPECT_EQ(t, memscan(buf, 9, 4), static_cast<void *>(buf + 4));
	KEXPECT_EQ(t, memscan(buf, 3, 4), static_cast<void *>(buf + 2));
	KEXPECT_EQ(t, memchr(buf, 3, 2), nullptr);
	KEXPECT_EQ(t, memchr(buf, 3, 3), static_cast<void *>(buf + 2));

	/* Every start alignment and every position of the odd byte, through
	 * the byte, 8-byte and tail paths. */
	alignas(8) u8 area[128];
	for (unsigned off = 0; off < 8; off++) {
		for (unsigned len = 0; len < 100; len += 1 + len / 8) {
			memset(area, 0, sizeof(area));
			KASSERT_EQ(t, memchr_inv(area + off, 0, len), nullptr);
			for (unsigned pos = 0; pos < len; pos++) {
				area[off + pos] = 1;
				void *r = memchr_inv(area + off, 0, len);
				area[off + pos] = 0;
				if (r != area + off + pos) {
					ktest_fail(t, __FILE__, __LINE__, "off %u len %u pos %u", off,
						   len, pos);
					return;
				}
			}
		}
	}
	memset(area, 0, 100);
	area[77] = 1;
	KEXPECT_EQ(t, memchr_inv(area, 0, 100), static_cast<void *>(area + 77));
	memset(area, 0xa5, sizeof(area));
	KEXPECT_EQ(t, memchr_inv(area, 0xa5, sizeof(area)), nullptr);
	KEXPECT_EQ(t, memchr_inv(area, 0x1a5, sizeof(area)), nullptr);

	u16 w16[4] = {};
	KEXPECT_EQ(t, memset16(w16, 0xbeef, 3), static_cast<void *>(w16));
	KEXPECT_EQ(t, w16[2], 0xbeefu);
	KEXPECT_EQ(t, w16[3], 0u);
	u32 w32[3] = {};
	memset32(w32, 0xdeadbeef, 2);
	KEXPECT_EQ(t, w32[1], 0xdeadbeefu);
	KEXPECT_EQ(t, w32[2], 0u);
	u64 w64[3] = {};
	memset64(w64, 0x0123456789abcdefULL, 2);
	KEXPECT_EQ(t, w64[1], 0x0123456789abcdefULL);
	KEXPECT_EQ(t, w64[2], 0u);
}

void trimming_and_replacing(ktest *t)
{
	char buf[] = "  x  ";
	char *s = strim(buf);
	KEXPECT_EQ(t, s, buf + 2);
	KEXPECT_STREQ(t, s, "x");
	KEXPECT_STREQ(t, buf, "  x");
	char empty[] = "";
	KEXPECT_EQ(t, strim(empty), empty);
	char spaces[] = " \t\n";
	KEXPECT_STREQ(t, strim(spaces), "");
	KEXPECT_STREQ(t, skip_spaces("\xa0\t y"), "y");
	KEXPECT_STREQ(t, skip_spaces(""), "");

	char path[] = "a/b/c";
	KEXPECT_EQ(t, strreplace(path, '/', '!'), path);
	KEXPECT_STREQ(t, path, "a!b!c");
}

void sysfs_words_and_tables(ktest *t)
{
	KEXPECT_TRUE(t, sysfs_streq("on\n", "on"));
	KEXPECT_TRUE(t, sysfs_streq("on", "on\n"));
	KEXPECT_TRUE(t, sysfs_streq("on", "on"));
	KEXPECT_FALSE(t, sysfs_streq("on\n\n", "on"));
	KEXPECT_FALSE(t, sysfs_streq("on ", "on"));
	KEXPECT_FALSE(t, sysfs_streq("o", "on"));
	KEXPECT_FALSE(t, sysfs_streq("", "\n\n"));

	static const char *const table[] = {"a", "b", nullptr, "c"};
	KEXPECT_EQ(t, match_string(table, 4, "b"), 1);
	KEXPECT_EQ(t, match_string(table, 4, "c"), -EINVAL);
	KEXPECT_EQ(t, match_string(table, 1, "b"), -EINVAL);
	KEXPECT_EQ(t, __sysfs_match_string(table, 4, "b\n"), 1);
	KEXPECT_EQ(t, match_string(table, 4, "b\n"), -EINVAL);
	static const char *const modes[] = {"off", "on", "auto"};
	KEXPECT_EQ(t, sysfs_match_string(modes, "auto\n"), 2);
	KEXPECT_EQ(t, str_has_prefix("console=ttyS0", "console="), 8u);
	KEXPECT_EQ(t, str_has_prefix("con", "console="), 0u);
}

void character_classes_cover_latin1(ktest *t)
{
	KEXPECT_TRUE(t, isupper(0xc0));
	KEXPECT_FALSE(t, isupper(0xd7));
	KEXPECT_TRUE(t, islower(0xdf));
	KEXPECT_FALSE(t, islower(0xf7));
	KEXPECT_EQ(t, tolower(0xc0), 0xe0);
	KEXPECT_EQ(t, toupper(0xe0), 0xc0);
	KEXPECT_EQ(t, tolower(0xd7), 0xd7);
	KEXPECT_TRUE(t, isspace(0xa0));
	KEXPECT_TRUE(t, isspace('\v'));
	KEXPECT_FALSE(t, isspace(0x1c));
	KEXPECT_TRUE(t, isprint(' '));
	KEXPECT_FALSE(t, isprint(0x7f));
	KEXPECT_TRUE(t, isxdigit('F'));
	KEXPECT_FALSE(t, isxdigit('g'));
	KEXPECT_FALSE(t, isalpha(0x80));
}

void allocating_copies(ktest *t)
{
	char *p = kstrdup("malta", GFP_KERNEL);
	KASSERT_TRUE(t, p);
	KEXPECT_STREQ(t, p, "malta");
	kfree(p);
	p = kstrndup("malta", 3, GFP_KERNEL);
	KASSERT_TRUE(t, p);
	KEXPECT_STREQ(t, p, "mal");
	kfree(p);
	p = kmemdup_nul("ab\0cd", 5, GFP_KERNEL);
	KASSERT_TRUE(t, p);
	KEXPECT_MEMEQ(t, p, "ab\0cd", 6);
	kfree(p);
	KEXPECT_EQ(t, kstrdup(nullptr, GFP_KERNEL), nullptr);
}

const ktest_case string_lib_cases[] = {
	KTEST_CASE(strscpy_copies_terminates_and_reports_truncation),
	KTEST_CASE(strscpy_matches_model_at_every_alignment),
	KTEST_CASE(strscpy_pad_fills_the_rest),
	KTEST_CASE(bounded_copies_follow_their_rules),
	KTEST_CASE(comparisons_give_sign_or_difference),
	KTEST_CASE(searches_find_first_last_and_bounded),
	KTEST_CASE(strsep_walks_tokens_and_empty_fields),
	KTEST_CASE(memory_scans_and_fills),
	KTEST_CASE(trimming_and_replacing),
	KTEST_CASE(sysfs_words_and_tables),
	KTEST_CASE(character_classes_cover_latin1),
	KTEST_CASE(allocating_copies),
	{},
};

} // namespace

KTEST_SUITE(string_lib, KTEST_EARLY, string_lib_cases);
