/*
 * The formatted-print engine and its "%p" extensions. Every expected text is
 * checked at every buffer size from 0 to one past its length: the stored
 * prefix, the terminating NUL, the bytes past the size left alone, and the
 * return value (always the complete length).
 */
#include <vorix/errno.h>
#include <vorix/ioport.h>
#include <vorix/kernel.h>
#include <vorix/kallsyms.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

extern "C" int debug_boot_weak_hash;

namespace {

constexpr u8 GUARD = 0xa5;

void vcheck(ktest *t, int line, const char *want, const char *fmt, va_list ap)
{
	char buf[256];
	size_t len = strlen(want);

	for (size_t size = 0; size <= len + 1 && size < sizeof(buf); size++) {
		va_list aq;
		memset(buf, GUARD, sizeof(buf));
		va_copy(aq, ap);
		int ret = vsnprintf(buf, size, fmt, aq);
		va_end(aq);

		size_t stored = size ? min(len, size - 1) : 0;
		bool ok = ret == static_cast<int>(len) && !memcmp(buf, want, stored) &&
			  (!size || buf[stored] == '\0');
		for (size_t i = size; i < sizeof(buf); i++)
			ok = ok && static_cast<u8>(buf[i]) == GUARD;
		if (!ok) {
			buf[sizeof(buf) - 1] = '\0';
			ktest_fail(t, __FILE__, line, "\"%s\" with size %zu: returned %d, stored \"%.*s\"; want \"%s\" (%zu)",
				   fmt, size, ret, static_cast<int>(stored), buf, want, len);
			return;
		}
	}
}

void check(ktest *t, int line, const char *want, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vcheck(t, line, want, fmt, ap);
	va_end(ap);
}

#define CHECK(want, fmt, ...) check(t, __LINE__, want, fmt, ##__VA_ARGS__)

void integers_honour_flags_width_precision_and_length(ktest *t)
{
	CHECK("  -42", "%5d", -42);
	CHECK("-42  |", "%-5d|", -42);
	CHECK("-0042", "%05d", -42);
	CHECK("+5", "%+d", 5);
	CHECK(" 5", "% d", 5);
	CHECK("+5", "%+ d", 5);
	CHECK("-5", "%+d", -5);
	CHECK("5", "%+u", 5);
	CHECK("4294967295", "%u", -1);
	CHECK("-1", "%hhd", 255);
	CHECK("255", "%hhu", -1);
	CHECK("2345", "%hx", 0x12345);
	CHECK("-32768", "%hd", 0x18000);
	CHECK("-1", "%i", -1);
	CHECK("ff", "%x", 255);
	CHECK("FF", "%X", 255);
	CHECK("0xff", "%#x", 255);
	CHECK("0XFF", "%#X", 255);
	CHECK("010", "%#o", 8);
	CHECK("0", "%#o", 0);
	CHECK("0x0", "%#x", 0);
	CHECK("0x000000ff", "%#010x", 255);
	CHECK("   0xff", "%#7x", 255);
	CHECK("0xff   |", "%-#7x|", 255);
	CHECK("007", "%.3d", 7);
	CHECK("00007", "%05.3d", 7);
	CHECK("0", "%.0d", 0);
	CHECK("100", "%2d", 100);
	CHECK("  -007", "%6.3d", -7);
	CHECK("-9223372036854775808", "%lld", -9223372036854775807LL - 1);
	CHECK("18446744073709551615", "%llu", ~0ULL);
	CHECK("1777777777777777777777", "%llo", ~0ULL);
	CHECK("FEDCBA9876543210", "%llX", 0xfedcba9876543210ULL);
	CHECK("4294967295 -1", "%lu %ld", ~0UL, -1L);
	CHECK("4096 -5 -7 3", "%zu %zd %td %Lu", static_cast<size_t>(4096), static_cast<ssize_t>(-5),
	      static_cast<ptrdiff_t>(-7), 3ULL);
	/* Flags repeat in any order; a "." without digits leaves no precision. */
	CHECK("+0042", "%0+0+5d", 42);
	CHECK("   42", "%5.d", 42);
}

void decimal_conversion_is_exact_for_64_bit_values(ktest *t)
{
	/* Limb boundaries of the division-free conversion, and a sweep against
	 * digits produced by plain division. */
	static const unsigned long long edges[] = {
		0, 9, 10, 99, 100, 9999, 10000, 99999999, 100000000, 4294967295ULL,
		4294967296ULL, 281474976710655ULL, 281474976710656ULL, 9999999999999999ULL,
		10000000000000000ULL, 1000000000000000000ULL, 9999999999999999999ULL,
		10000000000000000000ULL, 12345678901234567890ULL, ~0ULL,
	};
	auto reference = [](char *out, unsigned long long v) {
		char tmp[24];
		int n = 0;
		do {
			tmp[n++] = static_cast<char>('0' + v % 10);
			v /= 10;
		} while (v);
		for (int i = 0; i < n; i++)
			out[i] = tmp[n - 1 - i];
		out[n] = '\0';
	};
	char want[24], got[24];
	for (unsigned long long v : edges) {
		reference(want, v);
		snprintf(got, sizeof(got), "%llu", v);
		KEXPECT_STREQ(t, got, want);
	}
	unsigned long long v = 0x9e3779b97f4a7c15ULL;
	for (int i = 0; i < 2000; i++) {
		v = v * 6364136223846793005ULL + 1442695040888963407ULL;
		unsigned long long x = v >> (i % 64);
		reference(want, x);
		snprintf(got, sizeof(got), "%llu", x);
		if (strcmp(got, want)) {
			KEXPECT_STREQ(t, got, want);
			return;
		}
	}
}

void chars_and_strings_pad_truncate_and_name_bad_pointers(ktest *t)
{
	CHECK("A", "%c", 0x141);
	CHECK("  A", "%3c", 'A');
	CHECK("A  |", "%-3c|", 'A');
	CHECK("  A", "%03c", 'A');
	CHECK("x%y", "%c%%%c", 'x', 'y');
	CHECK("vorix", "%s", "vorix");
	CHECK("   ab|", "%5.2s|", "abc");
	CHECK("ab   |", "%-5.2s|", "abc");
	CHECK("(null)", "%s", static_cast<char *>(nullptr));
	CHECK("(nu", "%.3s", static_cast<char *>(nullptr));
	CHECK("    (null)|", "%10s|", static_cast<char *>(nullptr));
	CHECK("(efault)", "%s", reinterpret_cast<char *>(16));
	CHECK("(efault)", "%s", static_cast<char *>(ERR_PTR(-EFAULT)));
	/* A negative "*" precision is 0, unlike an omitted one. */
	CHECK("[]", "[%.*s]", -1, "abc");
	CHECK("7   |", "%*d|", -4, 7);
	CHECK("   7|", "%*d|", 4, 7);
	CHECK("  07|", "%*.*d|", 4, 2, 7);
}

void width_and_precision_arguments_are_clamped(ktest *t)
{
	KEXPECT_EQ(t, snprintf(nullptr, 0, "%*d", 9000000, 1), 8388607);
	KEXPECT_EQ(t, snprintf(nullptr, 0, "%*d", -9000000, 1), 8388607);
	KEXPECT_EQ(t, snprintf(nullptr, 0, "%.*d", 40000, 1), 32767);
	KEXPECT_EQ(t, snprintf(nullptr, 0, "%.*d", -40000, 1), 1);
	/* The tail of a huge padded field still lands in a small buffer. */
	char buf[4];
	KEXPECT_EQ(t, snprintf(buf, sizeof(buf), "%*d", 100000, 7), 100000);
	KEXPECT_STREQ(t, buf, "   ");
}

void unsupported_conversions_stop_the_output(ktest *t)
{
	/* Formats are passed through a variable: these are deliberately bad. */
	static const struct {
		const char *fmt;
		const char *want;
	} cases[] = {
		{"ab%ncd", "ab"}, {"x%jd", "x"}, {"%q", ""}, {"a%Zdb", "a"}, {"50%", "50"}, {"%5", ""},
		{"%%%d%y%d", "%1"},
	};
	for (const auto &c : cases) {
		check(t, __LINE__, c.want, c.fmt, 1, 2, 3);
	}
}

void sizes_and_return_values_of_the_api_family(ktest *t)
{
	char buf[8];

	memset(buf, GUARD, sizeof(buf));
	KEXPECT_EQ(t, snprintf(buf, 0, "%s", "hello"), 5);
	KEXPECT_EQ(t, static_cast<u8>(buf[0]), GUARD);
	KEXPECT_EQ(t, snprintf(nullptr, 0, "%d", 12345), 5);
	KEXPECT_EQ(t, snprintf(buf, 1, "%s", "hello"), 5);
	KEXPECT_EQ(t, buf[0], '\0');
	KEXPECT_EQ(t, snprintf(buf, 5, "%s", "hello"), 5);
	KEXPECT_STREQ(t, buf, "hell");

	KEXPECT_EQ(t, scnprintf(buf, sizeof(buf), "%s", "0123456789"), 7);
	KEXPECT_STREQ(t, buf, "0123456");
	KEXPECT_EQ(t, scnprintf(buf, sizeof(buf), "%d", 42), 2);
	KEXPECT_EQ(t, scnprintf(buf, 0, "%d", 42), 0);
	KEXPECT_EQ(t, scnprintf(buf, 1, "%d", 42), 0);
	KEXPECT_EQ(t, buf[0], '\0');

	char big[32];
	KEXPECT_EQ(t, sprintf(big, "%s=%#x", "reg", 0x3f8), 9);
	KEXPECT_STREQ(t, big, "reg=0x3f8");

	/* A size above INT_MAX is refused and nothing is written. */
	memset(buf, GUARD, sizeof(buf));
	KEXPECT_EQ(t, snprintf(buf, static_cast<size_t>(INT_MAX) + 1, "abc"), 0);
	KEXPECT_EQ(t, static_cast<u8>(buf[0]), GUARD);
}

void allocating_forms_return_exact_text(ktest *t)
{
	char *p = kasprintf(GFP_KERNEL, "%s-%d", "eth", 12);
	KASSERT_TRUE(t, p != nullptr);
	KEXPECT_STREQ(t, p, "eth-12");
	kfree(p);

	p = kasprintf(GFP_KERNEL, "%*d", 300, 1);
	KASSERT_TRUE(t, p != nullptr);
	KEXPECT_EQ(t, strlen(p), 300u);
	KEXPECT_EQ(t, p[299], '1');
	kfree(p);

	auto vconst = [](const char *fmt, ...) {
		va_list ap;
		va_start(ap, fmt);
		const char *r = kvasprintf_const(GFP_KERNEL, fmt, ap);
		va_end(ap);
		return r;
	};
	const char *c = vconst("plain");
	KASSERT_TRUE(t, c != nullptr);
	KEXPECT_STREQ(t, c, "plain");
	kfree(c);
	c = vconst("%s", "arg");
	KASSERT_TRUE(t, c != nullptr);
	KEXPECT_STREQ(t, c, "arg");
	kfree(c);
	c = vconst("%s%d", "n", 5);
	KASSERT_TRUE(t, c != nullptr);
	KEXPECT_STREQ(t, c, "n5");
	kfree(c);
}

void num_to_str_pads_and_refuses_short_buffers(ktest *t)
{
	static const struct {
		unsigned long long num;
		int size;
		unsigned width;
		int ret;
		const char *want;
	} cases[] = {
		{0, 3, 3, 3, "  0"},
		{0, 2, 3, 0, ""},
		{7, 1, 0, 1, "7"},
		{12345, 5, 0, 5, "12345"},
		{12345, 4, 0, 0, ""},
		{42, 8, 6, 6, "    42"},
		{~0ULL, 20, 0, 20, "18446744073709551615"},
		{~0ULL, 19, 0, 0, ""},
	};
	for (const auto &c : cases) {
		char buf[24];
		memset(buf, GUARD, sizeof(buf));
		KEXPECT_EQ(t, num_to_str(buf, c.size, c.num, c.width), c.ret);
		KEXPECT_MEMEQ(t, buf, c.want, strlen(c.want));
		/* No NUL and nothing past the characters stored. */
		KEXPECT_EQ(t, static_cast<u8>(buf[c.ret]), GUARD);
	}
}

/* The text plain "%p" gives for ptr now: the hash once the per-boot key
 * exists, "(ptrval)" until then. */
void hashed_text(char *out, size_t size, const void *ptr)
{
	unsigned long hash;
	if (ptr_to_hashval(ptr, &hash) == 0)
		snprintf(out, size, "%08lx", hash);
	else
		strscpy(out, "(ptrval)", size);
}

void plain_pointers_are_hashed_or_shown_raw_by_policy(ktest *t)
{
	static int object;
	void *p = &object;
	char want[32], raw[16];
	unsigned long hash;

	hashed_text(want, sizeof(want), p);
	CHECK(want, "%p", p);
	CHECK(want, "%p", p);
	if (ptr_to_hashval(p, &hash))
		KEXPECT_EQ(t, ptr_to_hashval(p, &hash), -EBUSY);
	/* "(ptrval)" keeps its own width whatever was asked for. */
	if (!strcmp(want, "(ptrval)"))
		CHECK("(ptrval)|", "%20p|", p);
	CHECK("00000000", "%p", nullptr);
	CHECK("fffffff2", "%p", ERR_PTR(-EFAULT));
	CHECK("80001234", "%px", reinterpret_cast<void *>(0x80001234));
	CHECK("    80001234", "%12px", reinterpret_cast<void *>(0x80001234));
	CHECK("80001234    |", "%-12px|", reinterpret_cast<void *>(0x80001234));
	CHECK("00000010", "%px", reinterpret_cast<void *>(16));
	/* Unknown letters print the plain form and are swallowed. */
	snprintf(raw, sizeof(raw), "%s|", want);
	CHECK(raw, "%pQz9|", p);

	snprintf(raw, sizeof(raw), "%08lx", reinterpret_cast<unsigned long>(p));
	no_hash_pointers = true;
	CHECK(raw, "%p", p);
	no_hash_pointers = false;

	debug_boot_weak_hash = 1;
	snprintf(want, sizeof(want), "%08x", static_cast<u32>(reinterpret_cast<unsigned long>(p) * 0x61C88647u));
	CHECK(want, "%p", p);
	CHECK("00000000", "%p", nullptr);
	debug_boot_weak_hash = 0;

	/* "%pK": 0 is the plain hashed form, 2 and above always zeros. */
	hashed_text(want, sizeof(want), p);
	int saved = kptr_restrict;
	kptr_restrict = 0;
	CHECK(want, "%pK", p);
	kptr_restrict = 2;
	CHECK("00000000", "%pK", p);
	kptr_restrict = saved;
}

void error_pointers_print_their_names(ktest *t)
{
	static int object;
	char want[32];

	CHECK("-ENOMEM", "%pe", ERR_PTR(-ENOMEM));
	CHECK("-EAGAIN", "%pe", ERR_PTR(-EAGAIN));
	CHECK("-EDQUOT", "%pe", ERR_PTR(-1133));
	CHECK("-EPROBE_DEFER", "%pe", ERR_PTR(-EPROBE_DEFER));
	CHECK("-4000", "%pe", ERR_PTR(-4000));
	CHECK("  -ENOENT|", "%9pe|", ERR_PTR(-ENOENT));
	CHECK("-EN", "%.3pe", ERR_PTR(-ENOENT));
	hashed_text(want, sizeof(want), &object);
	CHECK(want, "%pe", &object);
	CHECK("00000000", "%pe", nullptr);
}

void symbols_print_name_offset_and_size(ktest *t)
{
	char want[128];
	unsigned long addr = reinterpret_cast<unsigned long>(&vsnprintf);
	unsigned long size = 0, offset = 0;

	KASSERT_EQ(t, kallsyms_lookup_size_offset(addr, &size, &offset), 1);
	KEXPECT_EQ(t, offset, 0u);

	snprintf(want, sizeof(want), "vsnprintf+0x0/%#lx", size);
	CHECK(want, "%pS", reinterpret_cast<void *>(addr));
	CHECK(want, "%pSb", reinterpret_cast<void *>(addr));
	/* "R" drops the mode bit before the lookup. */
	CHECK(want, "%pSR", reinterpret_cast<void *>(addr | 1));
	snprintf(want, sizeof(want), "vsnprintf+0x8/%#lx", size);
	CHECK(want, "%pS", reinterpret_cast<void *>(addr + 8));
	CHECK(want, "%pB", reinterpret_cast<void *>(addr + 8));
	CHECK("vsnprintf", "%ps", reinterpret_cast<void *>(addr + 8));
	CHECK("  vsnprintf|", "%11ps|", reinterpret_cast<void *>(addr));
	/* A return address just past a function's end belongs to its call. */
	snprintf(want, sizeof(want), "vsnprintf+%#lx/%#lx", size, size);
	CHECK(want, "%pB", reinterpret_cast<void *>(addr + size));
	CHECK("0x4", "%pS", reinterpret_cast<void *>(4));
}

constexpr resource mkres(resource_size_t start, resource_size_t end, unsigned long flags)
{
	resource r{};
	r.start = start;
	r.end = end;
	r.flags = flags;
	return r;
}

void resources_decode_type_range_and_flags(ktest *t)
{
	static const struct {
		resource res;
		const char *fmt;
		const char *want;
	} cases[] = {
		{mkres(0x10000000, 0x1fffffff, IORES_TYPE_MEM | IORES_FLAG_PREFETCH), "%pR",
		 "[mem 0x10000000-0x1fffffff pref]"},
		{mkres(0x170, 0x177, IORES_TYPE_IO), "%pR", "[io  0x0170-0x0177]"},
		{mkres(14, 14, IORES_TYPE_IRQ), "%pR", "[irq 14]"},
		{mkres(3, 3, IORES_TYPE_DMA), "%pR", "[dma 3]"},
		{mkres(0, 0xff, IORES_TYPE_BUS), "%pR", "[bus 00-ff]"},
		{mkres(0xa0000, 0xbffff, IORES_TYPE_MEM), "%pr", "[mem 0x000a0000-0x000bffff flags 0x200]"},
		{mkres(0, 0xfff, IORES_TYPE_MEM | IORES_FLAG_UNSET), "%pR", "[mem size 0x00001000]"},
		{mkres(0, 0xfff, IORES_TYPE_MEM | IORES_FLAG_UNSET), "%pr",
		 "[mem 0x00000000-0x00000fff flags 0x20000200]"},
		{mkres(0x1000, 0x1fff, IORES_TYPE_MEM | IORES_FLAG_MEM_64 | IORES_FLAG_PREFETCH | IORES_FLAG_WINDOW | IORES_FLAG_DISABLED),
		 "%pR", "[mem 0x00001000-0x00001fff 64bit pref window disabled]"},
		{mkres(5, 9, 0), "%pR", "[??? 0x00000005-0x00000009 flags 0x0]"},
		{mkres(14, 14, IORES_TYPE_IRQ), "%12pR|", "    [irq 14]|"},
		{mkres(14, 14, IORES_TYPE_IRQ), "%.4pR|", "[irq|"},
	};
	for (const auto &c : cases)
		check(t, __LINE__, c.want, c.fmt, &c.res);
	CHECK("(null)", "%pR", nullptr);
	CHECK("    (null)|", "%10pR|", nullptr);
	CHECK("(n", "%.2pR", nullptr);
	CHECK("(efault)", "%pr", ERR_PTR(-EINVAL));
	CHECK("(efault)", "%pR", reinterpret_cast<void *>(0xfff));
}

void hex_dumps_take_their_count_from_the_width(ktest *t)
{
	static const u8 bytes[] = {1, 2, 3, 0xab, 0xcd};
	CHECK("01 02 03", "%*ph", 3, bytes);
	CHECK("010203", "%*phN", 3, bytes);
	CHECK("01:02:03", "%*phC", 3, bytes);
	CHECK("01-02-03", "%*phD", 3, bytes);
	CHECK("ab cd", "%2ph", bytes + 3);
	CHECK("01|", "%ph|", bytes);
	CHECK("|", "%*ph|", 0, nullptr);
	CHECK("(null)", "%*ph", 3, nullptr);

	u8 many[100];
	char want[256];
	for (unsigned i = 0; i < sizeof(many); i++)
		many[i] = static_cast<u8>(i);
	for (unsigned i = 0; i < 64; i++)
		snprintf(want + 3 * i, 4, "%02x ", i);
	want[64 * 3 - 1] = '\0';
	CHECK(want, "%*ph", 100, many);
}

void escaped_bytes_take_their_count_from_the_width(ktest *t)
{
	static const char bytes[] = {1, 'a', '\n', '"', '\\', 0, 0x7f};
	CHECK("\\001a\\n", "%*pE", 3, bytes);
	CHECK("\\001a\\n", "%*pEap", 3, bytes);
	CHECK("\\x01\\x61\\x0a", "%*pEh", 3, bytes);
	CHECK("\\001", "%pE", bytes);
	CHECK("a\\n\\\"\\\\", "%*pEcs", 4, bytes + 1);
	CHECK("\\0", "%*pEn", 1, bytes + 5);
	CHECK("\\177|", "%*pEo|", 1, bytes + 6);
	/* Modifier letters are swallowed, known or not. */
	CHECK("\\001a\\n|", "%*pEzz|", 3, bytes);
	CHECK("|", "%*pE|", 0, nullptr);
	CHECK("  (null)", "%*pE", 8, nullptr);
}

void bitmaps_print_as_hex_chunks_and_ranges(ktest *t)
{
	static const unsigned long low_nibble[] = {0x0f};
	static const unsigned long zero[] = {0};
	static const unsigned long ranges[] = {0xd0f};
	static const unsigned long ends40[] = {0x00000001, 0x80};
	static const unsigned long across[] = {0xc0000000, 0x3};
	static const unsigned long full[] = {~0UL, ~0UL};

	CHECK("0f", "%*pb", 8, low_nibble);
	CHECK("0-3", "%*pbl", 8, low_nibble);
	CHECK("00", "%*pb", 8, zero);
	CHECK("", "%*pbl", 8, zero);
	CHECK("0-3,8,10-11", "%*pbl", 12, ranges);
	CHECK("d0f", "%*pb", 12, ranges);
	CHECK("80,00000001", "%*pb", 40, ends40);
	CHECK("0,39", "%*pbl", 40, ends40);
	CHECK("30-33", "%*pbl", 64, across);
	CHECK("00000003,c0000000", "%*pb", 64, across);
	/* Bits beyond the count are not shown. */
	CHECK("f", "%*pb", 4, full);
	CHECK("0-3", "%*pbl", 4, full);
	CHECK("1,ffffffff", "%*pb", 33, full);
	CHECK("0-32", "%*pbl", 33, full);
	CHECK("", "%*pb", 0, full);
	CHECK("", "%pbl", full);
	/* The bit count is the field width, so error texts are padded to it. */
	CHECK("  (null)", "%*pbl", 8, nullptr);
	CHECK("(null)", "%*pb", 6, nullptr);
}

void nested_formats_render_with_their_own_arguments(ktest *t)
{
	auto outer = [](char *buf, size_t size, const char *fmt, ...) {
		va_list ap;
		va_start(ap, fmt);
		va_format vaf = {fmt, &ap};
		int n = snprintf(buf, size, "<%pV>", &vaf);
		va_end(ap);
		return n;
	};
	char buf[32];
	KEXPECT_EQ(t, outer(buf, sizeof(buf), "%d-%s", 7, "x"), 5);
	KEXPECT_STREQ(t, buf, "<7-x>");
	KEXPECT_EQ(t, outer(buf, 4, "%s", "abcdef"), 8);
	KEXPECT_STREQ(t, buf, "<ab");
	KEXPECT_EQ(t, outer(buf, sizeof(buf), "%5s", "ab"), 7);
	KEXPECT_STREQ(t, buf, "<   ab>");
	CHECK("(null)", "%pV", nullptr);
}

void string_and_refused_extensions(ktest *t)
{
	CHECK("text", "%pks", "text");
	CHECK("  text", "%6pus", "text");
	CHECK("(null)", "%pks", nullptr);
	CHECK("(einval)", "%pkx", "text");
	CHECK("(einval)", "%pu", "text");
	CHECK("(%pA?)|", "%pA|", "x");
}

const ktest_case vsprintf_cases[] = {
	KTEST_CASE(integers_honour_flags_width_precision_and_length),
	KTEST_CASE(decimal_conversion_is_exact_for_64_bit_values),
	KTEST_CASE(chars_and_strings_pad_truncate_and_name_bad_pointers),
	KTEST_CASE(width_and_precision_arguments_are_clamped),
	KTEST_CASE(unsupported_conversions_stop_the_output),
	KTEST_CASE(sizes_and_return_values_of_the_api_family),
	KTEST_CASE(allocating_forms_return_exact_text),
	KTEST_CASE(num_to_str_pads_and_refuses_short_buffers),
	KTEST_CASE(plain_pointers_are_hashed_or_shown_raw_by_policy),
	KTEST_CASE(error_pointers_print_their_names),
	KTEST_CASE(symbols_print_name_offset_and_size),
	KTEST_CASE(resources_decode_type_range_and_flags),
	KTEST_CASE(hex_dumps_take_their_count_from_the_width),
	KTEST_CASE(escaped_bytes_take_their_count_from_the_width),
	KTEST_CASE(bitmaps_print_as_hex_chunks_and_ranges),
	KTEST_CASE(nested_formats_render_with_their_own_arguments),
	KTEST_CASE(string_and_refused_extensions),
	{},
};

} // namespace

KTEST_SUITE(vsprintf, KTEST_EARLY, vsprintf_cases);
