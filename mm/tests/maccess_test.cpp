/*
 * The kernel-memory copies that must not oops: on a mapped source they copy
 * exactly, on the guard page after a vmalloc area they stop at the first
 * unit that faults with the units before it done, and a user address is
 * refused before anything is read. Every path leaves the preemption count
 * as it found it.
 */
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/nofault.h>
#include <vorix/preempt.h>
#include <vorix/string.h>
#include <vorix/vmalloc.h>

namespace {

constexpr u8 untouched = 0xa5;

/* A vmalloc page: its last bytes are followed by the unmapped guard page. */
struct guarded_page {
	u8 *p = static_cast<u8 *>(vmalloc(PAGE_SIZE));
	~guarded_page() { vfree(p); }
	u8 *end() const { return p + PAGE_SIZE; }
	guarded_page() = default;
	guarded_page(const guarded_page &) = delete;
	guarded_page &operator=(const guarded_page &) = delete;
};

void fill(u8 *buf, size_t n, u8 first)
{
	for (size_t i = 0; i < n; i++)
		buf[i] = static_cast<u8>(first + i);
}

void copy_from_reads_every_alignment(ktest *t)
{
	/* Word, half-word and byte units, and a tail narrower than the head. */
	static const struct {
		unsigned int src_off, dst_off, size;
	} cases[] = {
		{0, 0, 32}, {0, 0, 13}, {2, 2, 15}, {2, 0, 9}, {1, 0, 17}, {3, 1, 6}, {0, 0, 1}, {0, 0, 0},
	};
	alignas(8) u8 src[40];
	alignas(8) u8 dst[40];

	fill(src, sizeof(src), 1);
	for (const auto &c : cases) {
		memset(dst, untouched, sizeof(dst));
		const int before = preempt_count();
		KEXPECT_EQ(t, copy_from_kernel_nofault(dst + c.dst_off, src + c.src_off, c.size), 0L);
		KEXPECT_EQ(t, preempt_count(), before);
		KEXPECT_MEMEQ(t, dst + c.dst_off, src + c.src_off, c.size);
		/* Not a byte beyond the range. */
		KEXPECT_EQ(t, dst[c.dst_off + c.size], untouched);
		if (c.dst_off)
			KEXPECT_EQ(t, dst[c.dst_off - 1], untouched);
	}
}

void copy_from_unmapped_faults_at_the_first_unit(ktest *t)
{
	guarded_page g;
	KASSERT_TRUE(t, g.p != nullptr);
	/* Across the end of the area: the units before the guard are copied,
	 * nothing after it. */
	static const struct {
		unsigned int before_end, size, copied;
	} cases[] = {
		{0, 4, 0},   /* wholly in the guard */
		{8, 16, 8},  /* two words, then a fault */
		{6, 12, 6},  /* three half-words */
		{3, 8, 3},   /* three bytes */
	};
	alignas(8) u8 dst[32];

	fill(g.end() - 16, 16, 0x40);
	for (const auto &c : cases) {
		memset(dst, untouched, sizeof(dst));
		const int before = preempt_count();
		KEXPECT_EQ(t, copy_from_kernel_nofault(dst, g.end() - c.before_end, c.size), -EFAULT);
		KEXPECT_EQ(t, preempt_count(), before);
		KEXPECT_MEMEQ(t, dst, g.end() - c.before_end, c.copied);
		KEXPECT_EQ(t, dst[c.copied], untouched);
	}

	/* An error pointer taken for a record: the top page maps nothing. */
	KEXPECT_EQ(t, copy_from_kernel_nofault(dst, ERR_PTR(-EINVAL), 4), -EFAULT);

	/* With interrupts off, as a trap handler would call it. */
	unsigned long flags;
	long ret;
	local_irq_save(flags);
	ret = copy_from_kernel_nofault(dst, g.end(), 4);
	local_irq_restore(flags);
	KEXPECT_EQ(t, ret, -EFAULT);
}

void copy_from_refuses_user_addresses(ktest *t)
{
	static const unsigned long addresses[] = {0, 0x00400000, 0x7ffff000, 0x7fffffff};
	u8 dst[8];

	for (unsigned long a : addresses) {
		memset(dst, untouched, sizeof(dst));
		KEXPECT_EQ(t, copy_from_kernel_nofault(dst, reinterpret_cast<const void *>(a), 4), -ERANGE);
		KEXPECT_EQ(t, dst[0], untouched);
		KEXPECT_EQ(t, strncpy_from_kernel_nofault(reinterpret_cast<char *>(dst),
							  reinterpret_cast<const void *>(a), 8),
			   -ERANGE);
		KEXPECT_EQ(t, dst[0], untouched);
	}
	/* The lowest kernel address is allowed. */
	KEXPECT_TRUE(t, copy_from_kernel_nofault_allowed(0x80000000UL, 4));
}

void copy_to_writes_until_the_first_fault(ktest *t)
{
	guarded_page g;
	KASSERT_TRUE(t, g.p != nullptr);
	alignas(8) u8 src[16];

	fill(src, sizeof(src), 0x60);
	memset(g.end() - 16, untouched, 16);
	KEXPECT_EQ(t, copy_to_kernel_nofault(g.end() - 16, src, 16), 0L);
	KEXPECT_MEMEQ(t, g.end() - 16, src, 16);

	memset(g.end() - 16, untouched, 16);
	const int before = preempt_count();
	KEXPECT_EQ(t, copy_to_kernel_nofault(g.end() - 6, src, 12), -EFAULT);
	KEXPECT_EQ(t, preempt_count(), before);
	KEXPECT_MEMEQ(t, g.end() - 6, src, 6);
	KEXPECT_EQ(t, g.end()[-7], untouched);
}

void get_kernel_nofault_reads_one_object(ktest *t)
{
	guarded_page g;
	KASSERT_TRUE(t, g.p != nullptr);
	u32 *last = reinterpret_cast<u32 *>(g.end()) - 1;
	u32 v = 0;

	*last = 0x12345678;
	KEXPECT_EQ(t, get_kernel_nofault(v, last), 0L);
	KEXPECT_EQ(t, v, 0x12345678u);
	KEXPECT_EQ(t, get_kernel_nofault(v, last + 1), -EFAULT);
}

void strncpy_from_kernel_counts_the_nul(ktest *t)
{
	static const struct {
		const char *src;
		long count, ret;
		const char *want;
	} cases[] = {
		{"abc", 10, 4, "abc"},
		{"abc", 3, 3, "ab"},  /* a string that fills count loses its last byte */
		{"abc", 1, 1, ""},
		{"", 10, 1, ""},
	};
	char dst[16];

	for (const auto &c : cases) {
		memset(dst, untouched, sizeof(dst));
		KEXPECT_EQ(t, strncpy_from_kernel_nofault(dst, c.src, c.count), c.ret);
		KEXPECT_STREQ(t, dst, c.want);
		KEXPECT_EQ(t, static_cast<u8>(dst[c.ret]), untouched);
	}
	/* count <= 0 writes nothing. */
	memset(dst, untouched, sizeof(dst));
	KEXPECT_EQ(t, strncpy_from_kernel_nofault(dst, "abc", 0), 0L);
	KEXPECT_EQ(t, strncpy_from_kernel_nofault(dst, "abc", -1), 0L);
	KEXPECT_EQ(t, static_cast<u8>(dst[0]), untouched);
}

void strncpy_from_kernel_ends_with_nul_on_a_fault(ktest *t)
{
	guarded_page g;
	KASSERT_TRUE(t, g.p != nullptr);
	char dst[16];

	/* No NUL before the guard page. */
	memcpy(g.end() - 3, "xyz", 3);
	memset(dst, untouched, sizeof(dst));
	const int before = preempt_count();
	KEXPECT_EQ(t, strncpy_from_kernel_nofault(dst, g.end() - 3, 10), -EFAULT);
	KEXPECT_EQ(t, preempt_count(), before);
	KEXPECT_STREQ(t, dst, "xyz");
	KEXPECT_EQ(t, static_cast<u8>(dst[4]), untouched);
}

const ktest_case cases[] = {
	KTEST_CASE(copy_from_reads_every_alignment),
	KTEST_CASE(copy_from_unmapped_faults_at_the_first_unit),
	KTEST_CASE(copy_from_refuses_user_addresses),
	KTEST_CASE(copy_to_writes_until_the_first_fault),
	KTEST_CASE(get_kernel_nofault_reads_one_object),
	KTEST_CASE(strncpy_from_kernel_counts_the_nul),
	KTEST_CASE(strncpy_from_kernel_ends_with_nul_on_a_fault),
	{},
};

} // namespace

KTEST_SUITE(nofault, KTEST_LATE, cases);
