/*
 * Memory and string routines. memcpy, memmove and memset are the
 * processor's tuned routines in arch/mips/lib.
 * Comparisons look at unsigned bytes.
 */
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/string.h>

extern "C" {

void *memset16(u16 *s, u16 v, size_t count)
{
	u16 *xs = s;
	while (count--)
		*xs++ = v;
	return s;
}

void *memset32(u32 *s, u32 v, size_t count)
{
	u32 *xs = s;
	while (count--)
		*xs++ = v;
	return s;
}

void *memset64(u64 *s, u64 v, size_t count)
{
	u64 *xs = s;
	while (count--)
		*xs++ = v;
	return s;
}

int memcmp(const void *a, const void *b, size_t n)
{
	auto *x = static_cast<const u8 *>(a);
	auto *y = static_cast<const u8 *>(b);
	for (; n; n--, x++, y++)
		if (*x != *y)
			return static_cast<int>(*x) - static_cast<int>(*y);
	return 0;
}

int bcmp(const void *a, const void *b, size_t n)
{
	return memcmp(a, b, n);
}

void *memchr(const void *s, int c, size_t n)
{
	auto *p = static_cast<const u8 *>(s);
	for (; n; n--, p++)
		if (*p == static_cast<u8>(c))
			return const_cast<u8 *>(p);
	return nullptr;
}

void *memscan(void *addr, int c, size_t size)
{
	auto *p = static_cast<u8 *>(addr);
	for (; size; size--, p++)
		if (*p == static_cast<u8>(c))
			break;
	return p;
}

} // extern "C"

namespace {

void *check_bytes8(const u8 *start, u8 value, unsigned int bytes)
{
	for (; bytes; bytes--, start++)
		if (*start != value)
			return const_cast<u8 *>(start);
	return nullptr;
}

u32 load_word(const u8 *p)
{
	u32 w;
	memcpy(&w, p, sizeof(w));
	return w;
}

} // namespace

extern "C" {

void *memchr_inv(const void *start, int c, size_t bytes)
{
	u8 value = static_cast<u8>(c);
	auto *p = static_cast<const u8 *>(start);

	if (bytes <= 16)
		return check_bytes8(p, value, bytes);

	u32 pattern = value * 0x01010101u;
	unsigned int prefix = reinterpret_cast<uintptr_t>(p) % 8;
	if (prefix) {
		prefix = 8 - prefix;
		void *r = check_bytes8(p, value, prefix);
		if (r)
			return r;
		p += prefix;
		bytes -= prefix;
	}

	/* Eight bytes at a time: the pointer is 8-aligned here, so both words
	 * are naturally aligned loads. */
	for (size_t words = bytes / 8; words; words--, p += 8) {
		if (load_word(p) != pattern || load_word(p + 4) != pattern)
			return check_bytes8(p, value, 8);
	}
	return check_bytes8(p, value, bytes % 8);
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		memcpy(dest, src, count);
		memset(static_cast<u8 *>(dest) + count, pad, dest_len - count);
	} else {
		memcpy(dest, src, dest_len);
	}
}

size_t strlen(const char *s)
{
	const char *p = s;
	while (*p)
		p++;
	return p - s;
}

size_t strnlen(const char *s, size_t max)
{
	size_t n = 0;
	while (n < max && s[n])
		n++;
	return n;
}

int strcmp(const char *a, const char *b)
{
	for (;; a++, b++) {
		unsigned char x = *a, y = *b;
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			return 0;
	}
}

int strncmp(const char *a, const char *b, size_t n)
{
	for (; n; n--, a++, b++) {
		unsigned char x = *a, y = *b;
		if (x != y)
			return x < y ? -1 : 1;
		if (!x)
			break;
	}
	return 0;
}

int strcasecmp(const char *s1, const char *s2)
{
	int c1, c2;
	do {
		c1 = tolower(*s1++);
		c2 = tolower(*s2++);
	} while (c1 == c2 && c1 != 0);
	return c1 - c2;
}

int strncasecmp(const char *s1, const char *s2, size_t len)
{
	unsigned char c1, c2;
	if (!len)
		return 0;
	do {
		c1 = *s1++;
		c2 = *s2++;
		if (!c1 || !c2)
			break;
		if (c1 == c2)
			continue;
		c1 = tolower(c1);
		c2 = tolower(c2);
		if (c1 != c2)
			break;
	} while (--len);
	return static_cast<int>(c1) - static_cast<int>(c2);
}

char *strchr(const char *s, int c)
{
	for (;; s++) {
		if (*s == static_cast<char>(c))
			return const_cast<char *>(s);
		if (!*s)
			return nullptr;
	}
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != static_cast<char>(c))
		s++;
	return const_cast<char *>(s);
}

char *strnchr(const char *s, size_t count, int c)
{
	while (count--) {
		if (*s == static_cast<char>(c))
			return const_cast<char *>(s);
		if (*s++ == '\0')
			break;
	}
	return nullptr;
}

char *strnchrnul(const char *s, size_t count, int c)
{
	while (count-- && *s && *s != static_cast<char>(c))
		s++;
	return const_cast<char *>(s);
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;
	for (;; s++) {
		if (*s == static_cast<char>(c))
			last = s;
		if (!*s)
			return const_cast<char *>(last);
	}
}

char *strstr(const char *hay, const char *needle)
{
	size_t n = strlen(needle);
	if (!n)
		return const_cast<char *>(hay);
	for (; *hay; hay++)
		if (*hay == *needle && !memcmp(hay, needle, n))
			return const_cast<char *>(hay);
	return nullptr;
}

char *strnstr(const char *hay, const char *needle, size_t len)
{
	size_t l2 = strlen(needle);
	if (!l2)
		return const_cast<char *>(hay);
	while (len >= l2) {
		len--;
		if (!memcmp(hay, needle, l2))
			return const_cast<char *>(hay);
		hay++;
	}
	return nullptr;
}

size_t strspn(const char *s, const char *accept)
{
	const char *p;
	for (p = s; *p; p++)
		if (!strchr(accept, *p))
			break;
	return p - s;
}

size_t strcspn(const char *s, const char *reject)
{
	const char *p;
	for (p = s; *p; p++)
		if (strchr(reject, *p))
			break;
	return p - s;
}

char *strpbrk(const char *cs, const char *ct)
{
	for (; *cs; cs++)
		if (strchr(ct, *cs))
			return const_cast<char *>(cs);
	return nullptr;
}

char *strsep(char **s, const char *ct)
{
	char *sbegin = *s;
	if (!sbegin)
		return nullptr;
	char *end = strpbrk(sbegin, ct);
	if (end)
		*end++ = '\0';
	*s = end;
	return sbegin;
}

char *strcpy(char *dst, const char *src)
{
	char *d = dst;
	while ((*d++ = *src++))
		;
	return dst;
}

char *stpcpy(char *dst, const char *src)
{
	while ((*dst++ = *src++))
		;
	return dst - 1;
}

char *strncpy(char *dst, const char *src, size_t n)
{
	size_t i = 0;
	for (; i < n && src[i]; i++)
		dst[i] = src[i];
	for (; i < n; i++)
		dst[i] = 0;
	return dst;
}

char *strcat(char *dest, const char *src)
{
	strcpy(dest + strlen(dest), src);
	return dest;
}

char *strncat(char *dest, const char *src, size_t count)
{
	if (count) {
		char *d = dest + strlen(dest);
		while ((*d++ = *src++) != '\0') {
			if (--count == 0) {
				*d = '\0';
				break;
			}
		}
	}
	return dest;
}

size_t strlcpy(char *dst, const char *src, size_t size)
{
	size_t len = strlen(src);
	if (size) {
		size_t n = len >= size ? size - 1 : len;
		memcpy(dst, src, n);
		dst[n] = 0;
	}
	return len;
}

size_t strlcat(char *dst, const char *src, size_t size)
{
	size_t dsize = strnlen(dst, size);
	size_t len = strlen(src);
	size_t res = dsize + len;

	/* A destination that already fills the buffer is a caller bug; stop
	 * rather than write past it. */
	BUG_ON(dsize >= size);
	dst += dsize;
	size -= dsize;
	if (len >= size)
		len = size - 1;
	memcpy(dst, src, len);
	dst[len] = 0;
	return res;
}

} // extern "C"

namespace {

/* A mask with 0x80 in exactly the zero bytes of w (no false hits, which
 * matters on a big-endian word where the first byte is the top one). */
constexpr u32 zero_bytes(u32 w)
{
	return ~(((w & 0x7f7f7f7fu) + 0x7f7f7f7fu) | w | 0x7f7f7f7fu);
}

static_assert(zero_bytes(0x61620063u) == 0x00008000u);
static_assert(zero_bytes(0x01010101u) == 0);
static_assert(zero_bytes(0x00800000u) == 0x80008080u);

} // namespace

extern "C" {

ssize_t strscpy(char *dest, const char *src, size_t count)
{
	size_t max = count;
	size_t res = 0;

	if (count == 0 || WARN_ON_ONCE(count > INT_MAX))
		return -E2BIG;

	if ((((uintptr_t)dest | (uintptr_t)src) & 3) == 0) {
		while (max >= 4) {
			u32 c = *reinterpret_cast<const u32 *>(src + res);
			u32 zeros = zero_bytes(c);
			if (zeros) {
				/* Big-endian: the first zero in memory is the most
				 * significant flagged byte. */
				unsigned int idx = __builtin_clz(zeros) / 8;
				u32 keep = idx ? ~0u << (32 - 8 * idx) : 0;
				*reinterpret_cast<u32 *>(dest + res) = c & keep;
				return res + idx;
			}
			*reinterpret_cast<u32 *>(dest + res) = c;
			res += 4;
			max -= 4;
		}
	}

	while (max) {
		char c = src[res];
		dest[res] = c;
		if (!c)
			return res;
		res++;
		max--;
	}

	/* Out of room without a terminator: keep the cut, terminated prefix. */
	dest[res - 1] = '\0';
	return -E2BIG;
}

ssize_t strscpy_pad(char *dest, const char *src, size_t count)
{
	ssize_t written = strscpy(dest, src, count);
	if (written < 0 || static_cast<size_t>(written) == count - 1)
		return written;
	memset(dest + written + 1, 0, count - written - 1);
	return written;
}

char *skip_spaces(const char *str)
{
	while (isspace(*str))
		++str;
	return const_cast<char *>(str);
}

char *strim(char *s)
{
	size_t size = strlen(s);
	if (!size)
		return s;
	char *end = s + size - 1;
	while (end >= s && isspace(*end))
		end--;
	*(end + 1) = '\0';
	return skip_spaces(s);
}

char *strreplace(char *str, char old, char new_)
{
	for (char *s = str; *s; ++s)
		if (*s == old)
			*s = new_;
	return str;
}

bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];
		if (!item)
			break;
		if (!strcmp(item, string))
			return static_cast<int>(index);
	}
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *str)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];
		if (!item)
			break;
		if (sysfs_streq(item, str))
			return static_cast<int>(index);
	}
	return -EINVAL;
}

} // extern "C"
