/*
 * The formatted-print engine and its "%p" extensions. Every expected text is
 * checked at every buffer size from 0 to one past its length: the stored
 * prefix, the terminating NUL, the bytes past the size left alone, and the
 * return value (always the complete length).
 */
#include <vorix/bitops.h>
#include <vorix/byteorder.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/gfp.h>
#include <vorix/ioport.h>
#include <vorix/kernel.h>
#include <vorix/kallsyms.h>
#include <vorix/ktest.h>
#include <vorix/of.h>
#include <vorix/slab.h>
#include <vorix/socket.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <uapi/vorix/in.h>
#include <uapi/vorix/in6.h>
#include <uapi/vorix/rtc.h>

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

void hardware_addresses_print_in_their_notations(ktest *t)
{
	static const u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	static const u8 uuid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	static const u64 features = 5;
	static const phys_addr_t phys = 0x1fc00000;
	static const dma_addr_t bus = 0x1234;
	static const struct {
		const void *arg;
		const char *fmt;
		const char *want;
	} cases[] = {
		{mac, "%pM", "00:11:22:33:44:55"},
		{mac, "%pMR", "55:44:33:22:11:00"},
		{mac, "%pMF", "00-11-22-33-44-55"},
		{mac, "%pm", "001122334455"},
		{mac, "%pmR", "554433221100"},
		{mac, "%14pm|", "  001122334455|"},
		{mac, "%.5pM|", "00:11|"},
		{uuid, "%pU", "00010203-0405-0607-0809-0a0b0c0d0e0f"},
		{uuid, "%pUb", "00010203-0405-0607-0809-0a0b0c0d0e0f"},
		{uuid, "%pUB", "00010203-0405-0607-0809-0A0B0C0D0E0F"},
		{uuid, "%pUl", "03020100-0504-0706-0809-0a0b0c0d0e0f"},
		{uuid, "%pUL", "03020100-0504-0706-0809-0A0B0C0D0E0F"},
		{&features, "%pNF", "0x0000000000000005"},
		{&features, "%pNx", "(%pN?)"},
		{&phys, "%pa", "0x1fc00000"},
		{&phys, "%pap", "0x1fc00000"},
		{&phys, "%12pa|", "  0x1fc00000|"},
		{&bus, "%pad", "0x00001234"},
		{nullptr, "%pM", "(null)"},
		{nullptr, "%pU", "(null)"},
		{nullptr, "%pa", "(null)"},
		{ERR_PTR(-EINVAL), "%pad", "(efault)"},
		{nullptr, "%pNF", "(null)"},
	};
	for (const auto &c : cases)
		check(t, __LINE__, c.want, c.fmt, c.arg);
}

void four_character_codes_show_text_order_and_value(ktest *t)
{
	static const u32 codes[] = {0x56595559, 0x56595559 | BIT(31), 0x00000001, 0x7f414220};
	CHECK("YUYV little-endian (0x56595559)", "%p4cc", &codes[0]);
	CHECK("YUYV big-endian (0xd6595559)", "%p4cc", &codes[1]);
	CHECK(".... little-endian (0x00000001)", "%p4cc", &codes[2]);
	CHECK(" BA. little-endian (0x7f414220)", "%p4cc", &codes[3]);
	CHECK("(%p4?)", "%p4x", &codes[0]);
	CHECK("(%p4?)", "%p4c", &codes[0]);
	/* The letters are judged before the pointer. */
	CHECK("(%p4?)", "%p4", nullptr);
	CHECK("(null)", "%p4cc", nullptr);
}

void ipv4_addresses_print_dotted(ktest *t)
{
	static const u8 ip4[4] = {192, 168, 0, 1};
	static const u8 low[4] = {1, 2, 30, 0};
	static const struct {
		const void *arg;
		const char *fmt;
		const char *want;
	} cases[] = {
		{ip4, "%pI4", "192.168.0.1"},
		{ip4, "%pi4", "192.168.000.001"},
		{ip4, "%pI4l", "1.0.168.192"},
		{ip4, "%pI4h", "192.168.0.1"},
		{ip4, "%pI4n", "192.168.0.1"},
		{ip4, "%pI4b", "192.168.0.1"},
		{low, "%pi4", "001.002.030.000"},
		{low, "%16pI4|", "        1.2.30.0|"},
		{ip4, "%pIx", "(%pI?)"},
		{ip4, "%piq", "(%pi?)"},
		{nullptr, "%pI4", "(null)"},
	};
	for (const auto &c : cases)
		check(t, __LINE__, c.want, c.fmt, c.arg);
}

struct ip6_case {
	u8 addr[16];
	const char *full;
	const char *compressed;
};

void ipv6_addresses_print_full_and_compressed(ktest *t)
{
	static const ip6_case cases[] = {
		{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
		 "2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
		{{}, "0000:0000:0000:0000:0000:0000:0000:0000", "::"},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 0, 1},
		 "0000:0000:0000:0000:0000:ffff:c0a8:0001", "::ffff:192.168.0.1"},
		/* Of a run of three zero groups and one of two, the longer goes. */
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
		 "fe80:0000:0000:0000:0001:0000:0000:0001", "fe80::1:0:0:1"},
		/* Of two equally long runs, the first goes. */
		{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1},
		 "2001:0db8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
		/* A single zero group is not compressed. */
		{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1},
		 "2001:0db8:0000:0001:0001:0001:0001:0001", "2001:db8:0:1:1:1:1:1"},
		{{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
		 "0001:0000:0000:0000:0000:0000:0000:0000", "1::"},
		/* ISATAP identifiers end in a dotted IPv4 address. */
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 192, 168, 0, 1},
		 "fe80:0000:0000:0000:0000:5efe:c0a8:0001", "fe80::5efe:192.168.0.1"},
		{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0x5e, 0xfe, 10, 0, 0, 1},
		 "fe80:0000:0000:0000:0200:5efe:0a00:0001", "fe80::200:5efe:10.0.0.1"},
		{{0x0a, 0xbc, 0x0d, 0xef, 0x12, 0x34, 0, 0x0f, 0xf0, 0, 0, 0x10, 0, 0, 0xff, 0xff},
		 "0abc:0def:1234:000f:f000:0010:0000:ffff", "abc:def:1234:f:f000:10:0:ffff"},
	};
	for (const ip6_case &c : cases) {
		char plain[33];
		check(t, __LINE__, c.full, "%pI6", c.addr);
		check(t, __LINE__, c.compressed, "%pI6c", c.addr);
		for (int i = 0, j = 0; c.full[i]; i++)
			if (c.full[i] != ':')
				plain[j++] = c.full[i], plain[j] = '\0';
		check(t, __LINE__, plain, "%pi6", c.addr);
	}
}

sockaddr_in6 make_sin6(const u8 (&addr)[16], u16 port, u32 flowinfo, u32 scope)
{
	sockaddr_in6 sa = {};
	sa.sin6_family = AF_INET6;
	sa.sin6_port = cpu_to_be16(port);
	sa.sin6_flowinfo = cpu_to_be32(flowinfo);
	memcpy(sa.sin6_addr.s6_addr, addr, sizeof(addr));
	sa.sin6_scope_id = scope;
	return sa;
}

void socket_addresses_add_port_flow_and_scope(ktest *t)
{
	static const u8 doc[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const u8 link[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const sockaddr_in6 sa6 = make_sin6(doc, 80, 0x27012345, 2);
	const sockaddr_in6 ll = make_sin6(link, 8080, 0, 0);
	sockaddr_in sa4 = {};
	sa4.sin_family = AF_INET;
	sa4.sin_port = cpu_to_be16(80);
	const u8 quad[4] = {1, 2, 3, 4};
	memcpy(&sa4.sin_addr.s_addr, quad, sizeof(quad));
	sockaddr other = {};
	other.sa_family = AF_UNIX;

	const struct {
		const void *arg;
		const char *fmt;
		const char *want;
	} cases[] = {
		{&sa6, "%pISpc", "[2001:db8::1]:80"},
		{&sa6, "%pISc", "2001:db8::1"},
		{&sa6, "%pIS", "2001:0db8:0000:0000:0000:0000:0000:0001"},
		{&sa6, "%piS", "20010db8000000000000000000000001"},
		{&sa6, "%pISsc", "[2001:db8::1]%2"},
		/* The low 28 bits of the flow information: class and label. */
		{&sa6, "%pISfc", "[2001:db8::1]/117515077"},
		{&sa6, "%pIScspf", "[2001:db8::1]:80/117515077%2"},
		{&ll, "%pISpc", "[fe80::1]:8080"},
		{&sa4, "%pISp", "1.2.3.4:80"},
		{&sa4, "%pIS", "1.2.3.4"},
		{&sa4, "%piSp", "001.002.003.004:80"},
		{&sa4, "%pISpl", "4.3.2.1:80"},
		/* The numbers take the conversion's width and flags. */
		{&sa4, "%05pISp", "1.2.3.4:00080"},
		{&other, "%pISx", "(einval)"},
		{nullptr, "%pISp", "(null)"},
	};
	for (const auto &c : cases)
		check(t, __LINE__, c.want, c.fmt, c.arg);

	/* A width wider than any address text stays within bounds. */
	char buf[256];
	KEXPECT_EQ(t, snprintf(buf, sizeof(buf), "%200pISp", &sa4), 200);
	KEXPECT_TRUE(t, strstr(buf, "1.2.3.4:    ") != nullptr);
	KEXPECT_EQ(t, buf[0], ' ');
}

void times_print_as_iso_dates(ktest *t)
{
	static const rtc_time rtc = {8, 7, 6, 5, 3, 123, 3, 94, 0}; /* 2023-04-05 06:07:08 */
	static const time64_t epoch = 0, leap_day = 951782400, before = -1;
	static const struct {
		const void *arg;
		const char *fmt;
		const char *want;
	} cases[] = {
		{&rtc, "%ptR", "2023-04-05T06:07:08"},
		{&rtc, "%ptRs", "2023-04-05 06:07:08"},
		{&rtc, "%ptRd", "2023-04-05"},
		{&rtc, "%ptRt", "06:07:08"},
		{&rtc, "%ptRr", "0123-03-05T06:07:08"},
		{&rtc, "%ptRdr", "0123-03-05"},
		{&rtc, "%ptRrs", "0123-03-05 06:07:08"},
		{&epoch, "%ptT", "1970-01-01T00:00:00"},
		{&epoch, "%ptTs", "1970-01-01 00:00:00"},
		{&epoch, "%ptTd", "1970-01-01"},
		{&epoch, "%ptTtr", "00:00:00"},
		{&epoch, "%ptTdr", "0070-00-01"},
		{&leap_day, "%ptT", "2000-02-29T00:00:00"},
		{&before, "%ptT", "1969-12-31T23:59:59"},
		/* Width and precision do not apply. */
		{&epoch, "%25.4ptT|", "1970-01-01T00:00:00|"},
		{&epoch, "%ptX", "(%pt?)"},
		{nullptr, "%ptR", "(null)"},
		{nullptr, "%ptT", "(null)"},
		{nullptr, "%ptX", "(null)"},
	};
	for (const auto &c : cases)
		check(t, __LINE__, c.want, c.fmt, c.arg);
}

void flag_words_print_by_name(ktest *t)
{
	static const unsigned long page_flags[] = {0, 0x40000001, 0x80000841, 0x00800000};
	static const unsigned int page_types[] = {0xffffffff, 0xffffff7f, 0xfffffe7f, 0xfffff57f};
	static const gfp_t gfp[] = {GFP_KERNEL, GFP_KERNEL | __GFP_DMA, 0, GFP_NOWAIT | __GFP_NOWARN,
				    GFP_ATOMIC, 0x1000000, GFP_HIGHUSER_MOVABLE | __GFP_ZERO};
	static const unsigned long vm_flags[] = {0x73, 0x800, 0x80000001};
	static const struct {
		const void *arg;
		const char *fmt;
		const char *want;
	} cases[] = {
		{&page_flags[0], "%pGp", "0x0(zone=0)"},
		{&page_flags[1], "%pGp", "0x40000001(locked|zone=1)"},
		{&page_flags[2], "%pGp", "0x80000841(locked|slab|head|zone=2)"},
		/* Bits between the flags and the zone are not flags. */
		{&page_flags[3], "%pGp", "0x800000(zone=0)"},
		{&page_types[0], "%pGt", "0xffffffff()"},
		{&page_types[1], "%pGt", "0xffffff7f(buddy)"},
		{&page_types[2], "%pGt", "0xfffffe7f(offline|buddy)"},
		{&page_types[3], "%pGt", "0xfffff57f(hugetlb|table|buddy)"},
		{&gfp[0], "%pGg", "GFP_KERNEL"},
		{&gfp[1], "%pGg", "GFP_KERNEL|GFP_DMA"},
		{&gfp[2], "%pGg|", "|"},
		{&gfp[3], "%pGg", "GFP_NOWAIT|__GFP_NOWARN"},
		{&gfp[4], "%pGg", "GFP_ATOMIC"},
		{&gfp[5], "%pGg", "0x1000000"},
		{&gfp[6], "%pGg", "GFP_HIGHUSER_MOVABLE|__GFP_ZERO"},
		{&vm_flags[0], "%pGv", "read|write|mayread|maywrite|mayexec"},
		{&vm_flags[1], "%pGv", "0x800"},
		{&vm_flags[2], "%pGv", "read|mergeable"},
		{&gfp[0], "%pGx", "(%pG?)"},
		{nullptr, "%pGp", "(null)"},
	};
	for (const auto &c : cases)
		check(t, __LINE__, c.want, c.fmt, c.arg);
}

/* A small tree: / -> isa -> uart@3f8 (compatible with two names, populated,
 * phandle 7), and / -> memory (dynamic, populated bus, no properties). */
char compatible_name[] = "compatible";
char uart_compatible[] = "ns16550a\0ns8250";
property uart_prop = {.name = compatible_name, .length = sizeof(uart_compatible), .value = uart_compatible};
device_node dt_root = {.name = "", .full_name = ""};
device_node dt_isa = {.name = "isa", .full_name = "isa", .parent = &dt_root};
device_node dt_uart = {.name = "uart", .phandle = 7, .full_name = "uart@3f8", .properties = &uart_prop,
		       .parent = &dt_isa, ._flags = BIT(OF_POPULATED)};
device_node dt_memory = {.name = "memory", .full_name = "memory", .parent = &dt_root,
			 ._flags = BIT(OF_DYNAMIC) | BIT(OF_POPULATED_BUS)};

void device_tree_nodes_print_their_parts(ktest *t)
{
	static const struct {
		const device_node *np;
		const char *fmt;
		const char *want;
	} cases[] = {
		{&dt_uart, "%pOF", "/isa/uart@3f8"},
		{&dt_uart, "%pOFf", "/isa/uart@3f8"},
		{&dt_uart, "%pOFn", "uart"},
		{&dt_uart, "%pOFp", "7"},
		{&dt_uart, "%pOFP", "uart@3f8"},
		{&dt_uart, "%pOFF", "--P-"},
		{&dt_uart, "%pOFc", "ns16550a"},
		{&dt_uart, "%pOFC", "\"ns16550a\",\"ns8250\""},
		{&dt_uart, "%pOFnc", "uart:ns16550a"},
		{&dt_uart, "%pOFfpF", "/isa/uart@3f8:7:--P-"},
		/* An unknown letter first means the full path. */
		{&dt_uart, "%pOFx", "/isa/uart@3f8"},
		{&dt_uart, "%16pOFn|", "            uart|"},
		{&dt_uart, "%-16pOF|", "/isa/uart@3f8   |"},
		{&dt_uart, "%.2pOFn", "ua"},
		{&dt_isa, "%pOF", "/isa"},
		{&dt_root, "%pOFP", "/"},
		{&dt_memory, "%pOF", "/memory"},
		{&dt_memory, "%pOFF", "D--B"},
		{&dt_memory, "%pOFc|", "|"},
		{&dt_memory, "%pOFC|", "|"},
		{&dt_uart, "%pOx", "(%pO?)"},
		{nullptr, "%pOF", "(null)"},
	};
	for (const auto &c : cases)
		check(t, __LINE__, c.want, c.fmt, c.np);
}

void objects_without_records_yet_print_as_pointers(ktest *t)
{
	static int object;
	char want[32];

	/* Block devices and clocks do not exist yet: after the pointer check
	 * such an object shows as a plain hashed pointer. (Firmware nodes
	 * print their names; the property suite checks them on software
	 * nodes.) */
	hashed_text(want, sizeof(want), &object);
	static const char *const formats[] = {"%pg", "%pC", "%pCn"};
	for (const char *fmt : formats) {
		check(t, __LINE__, want, fmt, &object);
		check(t, __LINE__, "(null)", fmt, nullptr);
	}
	check(t, __LINE__, "(null)", "%pfw", nullptr);
	check(t, __LINE__, "(null)", "%pfwP", nullptr);
	CHECK("(%pf?)", "%pfx", &object);
}

/* "%pd" walks d_parent and reads d_name; "%pD" starts at a file's dentry. */
void dentry_names_and_their_last_components(ktest *t)
{
	static struct dentry root, usr, bin, orphan;
	static struct file file;

	root.d_parent = &root;
	root.d_name.name = reinterpret_cast<const unsigned char *>("/");
	usr.d_parent = &root;
	usr.d_name.name = reinterpret_cast<const unsigned char *>("usr");
	bin.d_parent = &usr;
	bin.d_name.name = reinterpret_cast<const unsigned char *>("bin");
	orphan.d_parent = nullptr;
	orphan.d_name.name = reinterpret_cast<const unsigned char *>("lost");
	file.f_path.dentry = &bin;

	static const struct {
		const char *fmt;
		const struct dentry *d;
		const char *want;
	} cases[] = {
		{"%pd", &bin, "bin"},       {"%pd2", &bin, "usr/bin"},     {"%pd3", &bin, "/usr/bin"},
		{"%pd4", &bin, "/usr/bin"}, {"%pd2", &usr, "/usr"},        {"%pd", &root, "/"},
		{"%pd4", &root, "/"},       {"%pd5", &bin, "bin"},         {"%.5pd4", &bin, "/usr/"},
		{"%6pd", &bin, "   bin"},   {"%-6pd|", &bin, "bin   |"},   {"%pd", &orphan, "lost"},
		{"%pd2", &orphan, "(null)"}, {"%pd", nullptr, "(null)"},
	};
	for (const auto &c : cases)
		check(t, __LINE__, c.want, c.fmt, c.d);
	CHECK("usr/bin", "%pD2", &file);
	CHECK("bin", "%pD", &file);
	CHECK("(null)", "%pD", static_cast<struct file *>(nullptr));
}

/* vbin_printf() then bstr_printf() must give what vsnprintf() gives. */
void check_deferred(ktest *t, int line, const char *fmt, ...)
{
	u32 bin[64];
	char want[160], got[160];
	va_list ap, aq;

	va_start(ap, fmt);
	va_copy(aq, ap);
	int want_len = vsnprintf(want, sizeof(want), fmt, aq);
	va_end(aq);
	int words = vbin_printf(bin, ARRAY_SIZE(bin), fmt, ap);
	va_end(ap);
	int got_len = bstr_printf(got, sizeof(got), fmt, bin);
	if (words > static_cast<int>(ARRAY_SIZE(bin)) || got_len != want_len || strcmp(got, want))
		ktest_fail(t, __FILE__, line, "\"%s\": packed %d words, rendered \"%s\" (%d); want \"%s\" (%d)",
			   fmt, words, got, got_len, want, want_len);
}

#define CHECK_DEFERRED(fmt, ...) check_deferred(t, __LINE__, fmt, ##__VA_ARGS__)

void deferred_formatting_renders_as_vsnprintf_does(ktest *t)
{
	static const u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	static const u8 bytes[3] = {1, 2, 3};
	static const time64_t epoch = 0;
	static int object;

	CHECK_DEFERRED("%d %u %x %o|%5i|%-5d|", -7, 7u, 0xbeefu, 8u, 42, -3);
	CHECK_DEFERRED("%ld %lu %lx", -1L, ~0UL, 0x12345678UL);
	CHECK_DEFERRED("%lld %llu %llx", -(1LL << 40), ~0ULL, 0x0123456789abcdefULL);
	CHECK_DEFERRED("%hhd %hhu %hd %hu", 255, 300, 0x18000, 0x12345);
	CHECK_DEFERRED("%zd %zu %td", static_cast<ssize_t>(-5), static_cast<size_t>(4096),
		       static_cast<ptrdiff_t>(-9));
	/* Mixed sizes: each item aligned to its own size, up to 4 bytes. */
	CHECK_DEFERRED("%c%lld%hhd%hd%c%d%lld", 'a', -2LL, -3, -4, 'b', -5, 1LL << 33);
	CHECK_DEFERRED("%c|%3c|%-3c|", 'x', 'y', 'z');
	CHECK_DEFERRED("%s|%.2s|%5s|%-5s|%s", "abc", "xyz", "ab", "cd", "");
	CHECK_DEFERRED("%s %s", static_cast<char *>(nullptr), reinterpret_cast<char *>(16));
	CHECK_DEFERRED("%*d|%-*d|%.*d|%.*s|", 5, 1, 4, 2, 3, 7, 2, "abcdef");
	CHECK_DEFERRED("100%% %d", 1);
	/* Pointers kept as values, rendered later ... */
	CHECK_DEFERRED("%p %px %pK %pe %pe", &object, &object, &object, ERR_PTR(-ENOMEM), &object);
	CHECK_DEFERRED("%pS|%ps|%pSR", reinterpret_cast<void *>(&vsnprintf),
		       reinterpret_cast<void *>(&vsnprintf), reinterpret_cast<void *>(&vsnprintf));
	/* ... and objects rendered at capture, with the width they were given. */
	CHECK_DEFERRED("%pM %d %pI4 %d", mac, 1, mac, 2);
	CHECK_DEFERRED("[%*ph] %d [%*phC]", 3, bytes, 9, 2, bytes);
	CHECK_DEFERRED("%ptT %pM|%20pM|", &epoch, mac, mac);
	CHECK_DEFERRED("%pM%pM%c", mac, mac, 'q');
	/* A conversion the engine refuses ends both walks at the same place. */
	char fmt[] = "%d %q %d";
	check_deferred(t, __LINE__, fmt, 1, 2);
}

void packed_arguments_have_their_layout(ktest *t)
{
	u32 bin[8];
	const u8 *bytes = reinterpret_cast<const u8 *>(bin);
	char out[64];

	/* 4 bytes for 5, "ab" and its NUL, one byte of padding, 8 bytes for 2^40. */
	memset(bin, GUARD, sizeof(bin));
	KEXPECT_EQ(t, bprintf(bin, ARRAY_SIZE(bin), "%d %s %lld", 5, "ab", 1LL << 40), 4);
	static const u8 packed[] = {0, 0, 0, 5, 'a', 'b', 0, GUARD, 0, 0, 0x01, 0, 0, 0, 0, 0};
	KEXPECT_MEMEQ(t, bytes, packed, sizeof(packed));
	KEXPECT_EQ(t, bstr_printf(out, sizeof(out), "%d %s %lld", bin), 18);
	KEXPECT_STREQ(t, out, "5 ab 1099511627776");

	KEXPECT_EQ(t, bprintf(bin, ARRAY_SIZE(bin), "%ld", -1L), 1);
	KEXPECT_EQ(t, bstr_printf(out, sizeof(out), "%ld", bin), 2);
	KEXPECT_STREQ(t, out, "-1");

	/* Through a variable: the value is meant not to fit the conversion. */
	const char *byte_fmt = "%hhu";
	memset(bin, GUARD, sizeof(bin));
	KEXPECT_EQ(t, bprintf(bin, ARRAY_SIZE(bin), byte_fmt, 300), 1);
	KEXPECT_EQ(t, bytes[0], 44);
	KEXPECT_EQ(t, bytes[1], GUARD);
	bstr_printf(out, sizeof(out), byte_fmt, bin);
	KEXPECT_STREQ(t, out, "44");

	/* A short then an int: 2 bytes, 2 of padding, 4 bytes. */
	memset(bin, GUARD, sizeof(bin));
	KEXPECT_EQ(t, bprintf(bin, ARRAY_SIZE(bin), "%hd%d", static_cast<short>(-2), 7), 2);
	static const u8 short_int[] = {0xff, 0xfe, GUARD, GUARD, 0, 0, 0, 7};
	KEXPECT_MEMEQ(t, bytes, short_int, sizeof(short_int));

	/* A symbol keeps its address and is looked up when rendered. */
	void *fn = reinterpret_cast<void *>(&vsnprintf);
	KEXPECT_EQ(t, bprintf(bin, ARRAY_SIZE(bin), "%ps", fn), 1);
	KEXPECT_EQ(t, bin[0], reinterpret_cast<u32>(fn));
	bstr_printf(out, sizeof(out), "%ps", bin);
	KEXPECT_STREQ(t, out, "vsnprintf");
}

void short_packed_buffers_still_count_the_room_needed(ktest *t)
{
	static const u8 mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
	u32 bin[8];
	char out[64];

	/* Items that do not fit are not stored; the result is what is needed. */
	memset(bin, GUARD, sizeof(bin));
	KEXPECT_EQ(t, bprintf(bin, 1, "%d %s %lld", 5, "ab", 1LL << 40), 4);
	KEXPECT_EQ(t, bin[0], 5u);
	KEXPECT_EQ(t, bin[1], 0xa5a5a5a5u);
	KEXPECT_EQ(t, bprintf(nullptr, 0, "%d %s %lld", 5, "ab", 1LL << 40), 4);

	/* A text rendered at capture counts its NUL even when nothing fits. */
	KEXPECT_EQ(t, bprintf(nullptr, 0, "%pM %d", mac, 7), 6);
	memset(bin, GUARD, sizeof(bin));
	KEXPECT_EQ(t, bprintf(bin, 2, "%pM %d", mac, 7), 6);
	KEXPECT_MEMEQ(t, bin, "00:11:2", 8); /* cut, and ended inside the buffer */
	KEXPECT_EQ(t, bin[2], 0xa5a5a5a5u);

	/* Rendering: a captured text that does not fit is counted in full and
	 * the items after it are still read in their place. */
	KEXPECT_EQ(t, bprintf(bin, ARRAY_SIZE(bin), "%pM %d", mac, 7), 6);
	memset(out, GUARD, sizeof(out));
	KEXPECT_EQ(t, bstr_printf(out, 5, "%pM %d", bin), 19);
	KEXPECT_STREQ(t, out, "00:1");
	KEXPECT_EQ(t, bstr_printf(out, sizeof(out), "%pM %d", bin), 19);
	KEXPECT_STREQ(t, out, "00:11:22:33:44:55 7");

	/* A size above INT_MAX renders nothing. */
	memset(out, GUARD, sizeof(out));
	KEXPECT_EQ(t, bstr_printf(out, static_cast<size_t>(INT_MAX) + 1, "%d", bin), 0);
	KEXPECT_EQ(t, static_cast<u8>(out[0]), GUARD);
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
	KTEST_CASE(hardware_addresses_print_in_their_notations),
	KTEST_CASE(four_character_codes_show_text_order_and_value),
	KTEST_CASE(ipv4_addresses_print_dotted),
	KTEST_CASE(ipv6_addresses_print_full_and_compressed),
	KTEST_CASE(socket_addresses_add_port_flow_and_scope),
	KTEST_CASE(times_print_as_iso_dates),
	KTEST_CASE(flag_words_print_by_name),
	KTEST_CASE(device_tree_nodes_print_their_parts),
	KTEST_CASE(objects_without_records_yet_print_as_pointers),
	KTEST_CASE(dentry_names_and_their_last_components),
	KTEST_CASE(deferred_formatting_renders_as_vsnprintf_does),
	KTEST_CASE(packed_arguments_have_their_layout),
	KTEST_CASE(short_packed_buffers_still_count_the_room_needed),
	{},
};

} // namespace

KTEST_SUITE(vsprintf, KTEST_EARLY, vsprintf_cases);
