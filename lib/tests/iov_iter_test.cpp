/*
 * I/O iterators of every kind: copies that stop short, segments passed
 * over, positions after exact and partial segments, advance, revert and
 * restore, the shape queries, and the import of user segment vectors.
 */
#include <vorix/gfp.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uio.h>
#include <vorix/xarray.h>

#include "../../fs/tests/user_fixture.h"

namespace {

using user_fixture::uaddr;

void kvec_copy_passes_empty_segments_and_stops_at_exact_ends(ktest *t)
{
	char a[4] = {}, b[6] = {};
	const struct kvec vec[] = {{nullptr, 0}, {a, sizeof(a)}, {nullptr, 0}, {b, sizeof(b)}};
	struct iov_iter it;

	iov_iter_kvec(&it, ITER_DEST, vec, 4, 10);
	KEXPECT_EQ(t, copy_to_iter("wxyz", 4, &it), 4u);
	KEXPECT_MEMEQ(t, a, "wxyz", 4);
	/* Exactly at a segment's end: the position is the next segment's start. */
	KEXPECT_EQ(t, it.kvec, &vec[2]);
	KEXPECT_EQ(t, it.iov_offset, 0u);
	KEXPECT_EQ(t, it.nr_segs, 2ul);
	KEXPECT_EQ(t, copy_to_iter("0123456789", 10, &it), 6u);
	KEXPECT_MEMEQ(t, b, "012345", 6);
	KEXPECT_EQ(t, iov_iter_count(&it), 0u);
	KEXPECT_EQ(t, copy_to_iter("x", 1, &it), 0u);
	KEXPECT_EQ(t, copy_to_iter("x", 0, &it), 0u);
}

void copy_from_kvec_partial_segment_keeps_offset(ktest *t)
{
	char a[] = "abcdef", b[] = "ghij";
	const struct kvec vec[] = {{a, 6}, {b, 4}};
	struct iov_iter it;
	char out[8] = {};

	iov_iter_kvec(&it, ITER_SOURCE, vec, 2, 10);
	KEXPECT_EQ(t, copy_from_iter(out, 8, &it), 8u);
	KEXPECT_MEMEQ(t, out, "abcdefgh", 8);
	KEXPECT_EQ(t, it.kvec, &vec[1]);
	KEXPECT_EQ(t, it.iov_offset, 2u);
	KEXPECT_EQ(t, iov_iter_single_seg_count(&it), 2u);
}

void discard_counts_without_touching_memory(ktest *t)
{
	struct iov_iter it;

	iov_iter_discard(&it, ITER_DEST, 100);
	KEXPECT_EQ(t, copy_to_iter(nullptr, 150, &it), 100u);
	KEXPECT_EQ(t, iov_iter_count(&it), 0u);
	KEXPECT_EQ(t, iov_iter_alignment(&it), 0ul);
	KEXPECT_EQ(t, iov_iter_npages(&it, 16), 0);
}

void csum_to_discard_folds_at_the_state_offset(ktest *t)
{
	static const u8 data[] = {0x12, 0x34, 0x56, 0x78, 0x9a};
	struct iov_iter it;
	struct csum_state st = {0, 1};

	iov_iter_discard(&it, ITER_DEST, 2);
	/* Longer than the count: the whole request is summed and reported. */
	KEXPECT_EQ(t, csum_and_copy_to_iter(data, sizeof(data), &st, &it), sizeof(data));
	KEXPECT_EQ(t, iov_iter_count(&it), 2u);
	KEXPECT_EQ(t, st.off, 6u);
	__wsum piece = csum_partial(data, sizeof(data), 0);
	KEXPECT_EQ(t, st.csum, (piece >> 8) | (piece << 24));
}

void csum_copy_between_kvecs_matches_a_plain_sum(ktest *t)
{
	u8 src[9], dst[9] = {};
	for (u8 k = 0; k < sizeof(src); k++)
		src[k] = static_cast<u8>(k * 29 + 3);
	/* Pieces of odd length make the second piece start at an odd offset. */
	const struct kvec vec[] = {{dst, 3}, {dst + 3, 6}};
	struct iov_iter it;
	struct csum_state st = {0, 0};

	iov_iter_kvec(&it, ITER_DEST, vec, 2, 9);
	KEXPECT_EQ(t, csum_and_copy_to_iter(src, 9, &st, &it), 9u);
	KEXPECT_MEMEQ(t, dst, src, 9);
	KEXPECT_EQ(t, csum_fold(st.csum), csum_fold(csum_partial(src, 9, 0)));
}

void direction_misuse_copies_nothing(ktest *t)
{
	char buf[4] = {};
	const struct kvec vec[] = {{buf, 4}};
	struct iov_iter it;

	iov_iter_kvec(&it, ITER_DEST, vec, 1, 4);
	KEXPECT_EQ(t, copy_from_iter(buf, 4, &it), 0u);
	KEXPECT_EQ(t, iov_iter_count(&it), 4u);
}

void advance_revert_and_restore_move_between_segments(ktest *t)
{
	char a[3], b[4], c[5];
	const struct kvec vec[] = {{a, 3}, {b, 4}, {c, 5}};
	struct iov_iter it;
	struct iov_iter_state st;

	iov_iter_kvec(&it, ITER_DEST, vec, 3, 12);
	iov_iter_save_state(&it, &st);
	iov_iter_advance(&it, 8);
	KEXPECT_EQ(t, it.kvec, &vec[2]);
	KEXPECT_EQ(t, it.iov_offset, 1u);
	KEXPECT_EQ(t, it.nr_segs, 1ul);
	/* Back into the first segment: one step per segment passed. */
	iov_iter_revert(&it, 7);
	KEXPECT_EQ(t, it.kvec, &vec[0]);
	KEXPECT_EQ(t, it.iov_offset, 1u);
	KEXPECT_EQ(t, it.nr_segs, 3ul);
	KEXPECT_EQ(t, iov_iter_count(&it), 11u);
	iov_iter_revert(&it, 0);
	KEXPECT_EQ(t, iov_iter_count(&it), 11u);
	/* Beyond the largest request: refused, nothing changes. */
	iov_iter_revert(&it, 0x7ffff001);
	KEXPECT_EQ(t, iov_iter_count(&it), 11u);
	/* Beyond the count: only the count. */
	iov_iter_advance(&it, 100);
	KEXPECT_EQ(t, iov_iter_count(&it), 0u);
	iov_iter_restore(&it, &st);
	KEXPECT_EQ(t, it.kvec, &vec[0]);
	KEXPECT_EQ(t, it.iov_offset, 0u);
	KEXPECT_EQ(t, it.nr_segs, 3ul);
	KEXPECT_EQ(t, iov_iter_count(&it), 12u);

	struct iov_iter d;
	iov_iter_discard(&d, ITER_DEST, 10);
	struct iov_iter_state ds = {5, 5, 1};
	iov_iter_restore(&d, &ds);
	KEXPECT_EQ(t, iov_iter_count(&d), 10u);
}

void bvec_copy_crosses_pages_of_a_fragment(ktest *t)
{
	struct page *pages = alloc_pages(GFP_KERNEL, 1);
	KASSERT_TRUE(t, pages);
	char *mem = static_cast<char *>(page_address(pages));
	memset(mem, 0, 2 * PAGE_SIZE);
	/* A fragment whose offset lies in the second half of the first page
	 * and whose bytes run into the second. */
	const struct bio_vec bv[] = {{pages, 200, PAGE_SIZE - 100}};
	struct iov_iter it;
	char src[200];
	for (int k = 0; k < 200; k++)
		src[k] = static_cast<char>(k);

	iov_iter_bvec(&it, ITER_DEST, bv, 1, 200);
	KEXPECT_EQ(t, copy_to_iter(src, 200, &it), 200u);
	KEXPECT_MEMEQ(t, mem + PAGE_SIZE - 100, src, 200);
	KEXPECT_EQ(t, it.nr_segs, 0ul);
	iov_iter_revert(&it, 50);
	KEXPECT_EQ(t, it.iov_offset, 150u);
	KEXPECT_EQ(t, iov_iter_npages(&it, 8), 1);
	__free_pages(pages, 1);
}

void xarray_copy_writes_into_the_stored_folios(ktest *t)
{
	struct page *p0 = alloc_page(GFP_KERNEL | __GFP_ZERO);
	struct page *p1 = alloc_page(GFP_KERNEL | __GFP_ZERO);
	KASSERT_TRUE(t, p0 && p1);
	struct xarray xa;
	xa_init(&xa);
	KEXPECT_TRUE(t, !xa_is_err(xa_store(&xa, 4, page_folio(p0), GFP_KERNEL)));
	KEXPECT_TRUE(t, !xa_is_err(xa_store(&xa, 5, page_folio(p1), GFP_KERNEL)));
	struct iov_iter it;
	char src[300];
	memset(src, 'q', sizeof(src));

	iov_iter_xarray(&it, ITER_DEST, &xa, 4 * PAGE_SIZE + PAGE_SIZE - 100, 300);
	KEXPECT_EQ(t, iov_iter_npages(&it, 8), 2);
	KEXPECT_EQ(t, copy_to_iter(src, 300, &it), 300u);
	KEXPECT_EQ(t, static_cast<char *>(page_address(p0))[PAGE_SIZE - 100], 'q');
	KEXPECT_EQ(t, static_cast<char *>(page_address(p0))[PAGE_SIZE - 101], 0);
	KEXPECT_EQ(t, static_cast<char *>(page_address(p1))[199], 'q');
	KEXPECT_EQ(t, static_cast<char *>(page_address(p1))[200], 0);
	KEXPECT_EQ(t, it.iov_offset, 300u);
	xa_destroy(&xa);
	__free_page(p0);
	__free_page(p1);
}

void page_copy_refuses_ranges_beyond_the_page(ktest *t)
{
	struct page *page = alloc_page(GFP_KERNEL | __GFP_ZERO);
	KASSERT_TRUE(t, page);
	char buf[16];
	const struct kvec vec[] = {{buf, sizeof(buf)}};
	struct iov_iter it;

	iov_iter_kvec(&it, ITER_DEST, vec, 1, sizeof(buf));
	KEXPECT_EQ(t, copy_page_to_iter(page, PAGE_SIZE - 8, 16, &it), 0u);
	KEXPECT_EQ(t, iov_iter_count(&it), 16u);
	KEXPECT_EQ(t, copy_page_to_iter(page, PAGE_SIZE - 8, 8, &it), 8u);
	__free_page(page);
}

void user_copies_stop_at_the_segment_that_fails_the_range_check(ktest *t)
{
	size_t copied = 0, left = 1, second = 0;
	unsigned long off = 1;
	const void *next = nullptr;
	char back[7] = {};
	struct iovec vec[4];

	user_fixture::with_user_memory(t, [&] {
		vec[0] = {uaddr(0), 3};
		vec[1] = {uaddr(100), 4};
		vec[2] = {user_fixture::bad_user_ptr(), 5};
		vec[3] = {uaddr(200), 6};
		struct iov_iter it;
		iov_iter_init(&it, ITER_DEST, vec, 4, 18);
		copied = copy_to_iter("abcdefghijklmnopqr", 18, &it);
		left = iov_iter_count(&it);
		next = it.__iov;
		off = it.iov_offset;
		if (copy_from_user(back, uaddr(0), 3) || copy_from_user(back + 3, uaddr(100), 4))
			back[0] = 0;
		/* One user buffer: the same rule, nothing copied past the check. */
		iov_iter_ubuf(&it, ITER_DEST, uaddr(4000), 20);
		second = copy_to_iter("0123456789abcdefghij", 20, &it);
	});
	KEXPECT_EQ(t, copied, 7u);
	KEXPECT_EQ(t, left, 11u);
	KEXPECT_EQ(t, next, &vec[2]);
	KEXPECT_EQ(t, off, 0ul);
	KEXPECT_MEMEQ(t, back, "abcdefg", 7);
	KEXPECT_EQ(t, second, 20u);
}

void ubuf_shape_queries(ktest *t)
{
	struct iov_iter it;

	iov_iter_ubuf(&it, ITER_DEST, reinterpret_cast<void __user *>(4095), 2);
	KEXPECT_EQ(t, iov_iter_npages(&it, 8), 2);
	KEXPECT_EQ(t, iov_iter_npages(&it, 1), 1);
	KEXPECT_EQ(t, iov_iter_alignment(&it), 4095ul | 2ul);
	iov_iter_ubuf(&it, ITER_DEST, reinterpret_cast<void __user *>(4096), 0);
	KEXPECT_EQ(t, iov_iter_alignment(&it), 0ul);
	KEXPECT_EQ(t, iov_iter_gap_alignment(&it), 0ul);

	/* The largest request from a low address; the same length higher up
	 * leaves user space. */
	KEXPECT_EQ(t, import_ubuf(ITER_DEST, reinterpret_cast<void __user *>(4096), 0x80000000u, &it), 0);
	KEXPECT_EQ(t, iov_iter_count(&it), 0x7ffff000u);
	KEXPECT_EQ(t, import_ubuf(ITER_DEST, reinterpret_cast<void __user *>(8192), 0x80000000u, &it), -EFAULT);

	struct iov_iter d;
	KEXPECT_EQ(t, dup_iter(&d, &it, GFP_KERNEL), nullptr);
	KEXPECT_EQ(t, iov_iter_count(&d), iov_iter_count(&it));
}

void iovec_gap_alignment_joins_segment_ends(ktest *t)
{
	const struct iovec vec[] = {{reinterpret_cast<void __user *>(0x1000), 0x200},
				    {nullptr, 0},
				    {reinterpret_cast<void __user *>(0x3000), 0x10}};
	struct iov_iter it;

	iov_iter_init(&it, ITER_DEST, vec, 3, 0x210);
	KEXPECT_EQ(t, iov_iter_gap_alignment(&it), 0x3000ul | 0x1200ul);
	KEXPECT_EQ(t, iov_iter_alignment(&it), 0x1000ul | 0x200ul | 0x3000ul | 0x10ul);
	KEXPECT_TRUE(t, iov_iter_is_aligned(&it, 0xf, 0xf));
	KEXPECT_FALSE(t, iov_iter_is_aligned(&it, 0xf, 0x1f));
	KEXPECT_EQ(t, iov_iter_npages(&it, 8), 2);

	struct iov_iter d;
	const void *copy = dup_iter(&d, &it, GFP_KERNEL);
	KASSERT_TRUE(t, copy);
	KEXPECT_NE(t, copy, static_cast<const void *>(vec));
	KEXPECT_MEMEQ(t, copy, vec, sizeof(vec));
	kfree(copy);
}

/* Imports with the user vector itself in user memory. */
void import_iovec_table(ktest *t)
{
	struct result {
		ssize_t ret;
		bool ubuf;
		bool allocated;
		size_t last_len;
	} r[5] = {};

	user_fixture::with_user_memory(t, [&] {
		struct iovec fast[UIO_FASTIOV];
		struct iovec *iov;
		struct iov_iter it;
		const struct iovec __user *uvec = reinterpret_cast<const struct iovec __user *>(uaddr(0));

		/* 0 segments. */
		iov = fast;
		r[0].ret = import_iovec(ITER_DEST, uvec, 0, UIO_FASTIOV, &iov, &it);
		r[0].allocated = iov;

		/* 1 segment: a one-buffer iterator, no array handed back. */
		struct iovec one = {uaddr(4096), 100};
		if (copy_to_user(uaddr(0), &one, sizeof(one)))
			return;
		iov = fast;
		r[1].ret = import_iovec(ITER_DEST, uvec, 1, UIO_FASTIOV, &iov, &it);
		r[1].ubuf = iter_is_ubuf(&it);
		r[1].allocated = iov;

		/* 1025 segments: too many. */
		iov = fast;
		r[2].ret = import_iovec(ITER_DEST, uvec, 1025, UIO_FASTIOV, &iov, &it);
		r[2].allocated = iov;

		/* 12 segments adding up past the largest request: the crossing one
		 * is cut, later ones become empty. */
		struct iovec many[12];
		for (int k = 0; k < 12; k++)
			many[k] = {uaddr(0), 0x10000000};
		if (copy_to_user(uaddr(0), many, sizeof(many)))
			return;
		iov = fast;
		r[3].ret = import_iovec(ITER_DEST, uvec, 12, UIO_FASTIOV, &iov, &it);
		r[3].allocated = iov;
		if (iov) {
			r[3].last_len = iov[11].iov_len;
			r[3].ubuf = iov[7].iov_len == 0x0ffff000;
			kfree(iov);
		}

		/* A segment outside user space. */
		many[1].iov_base = user_fixture::bad_user_ptr();
		many[1].iov_len = 1;
		if (copy_to_user(uaddr(0), many, sizeof(many)))
			return;
		iov = fast;
		r[4].ret = import_iovec(ITER_DEST, uvec, 3, UIO_FASTIOV, &iov, &it);
		r[4].allocated = iov;
	});
	KEXPECT_EQ(t, r[0].ret, 0);
	KEXPECT_FALSE(t, r[0].allocated);
	KEXPECT_EQ(t, r[1].ret, 100);
	KEXPECT_TRUE(t, r[1].ubuf);
	KEXPECT_FALSE(t, r[1].allocated);
	KEXPECT_EQ(t, r[2].ret, -EINVAL);
	KEXPECT_FALSE(t, r[2].allocated);
	KEXPECT_EQ(t, r[3].ret, 0x7ffff000);
	KEXPECT_TRUE(t, r[3].allocated);
	KEXPECT_TRUE(t, r[3].ubuf);
	KEXPECT_EQ(t, r[3].last_len, 0u);
	KEXPECT_EQ(t, r[4].ret, -EFAULT);
	KEXPECT_FALSE(t, r[4].allocated);
}

const ktest_case cases[] = {
	KTEST_CASE(kvec_copy_passes_empty_segments_and_stops_at_exact_ends),
	KTEST_CASE(copy_from_kvec_partial_segment_keeps_offset),
	KTEST_CASE(discard_counts_without_touching_memory),
	KTEST_CASE(csum_to_discard_folds_at_the_state_offset),
	KTEST_CASE(csum_copy_between_kvecs_matches_a_plain_sum),
	KTEST_CASE(direction_misuse_copies_nothing),
	KTEST_CASE(advance_revert_and_restore_move_between_segments),
	KTEST_CASE(bvec_copy_crosses_pages_of_a_fragment),
	KTEST_CASE(xarray_copy_writes_into_the_stored_folios),
	KTEST_CASE(page_copy_refuses_ranges_beyond_the_page),
	KTEST_CASE(user_copies_stop_at_the_segment_that_fails_the_range_check),
	KTEST_CASE(ubuf_shape_queries),
	KTEST_CASE(iovec_gap_alignment_joins_segment_ends),
	KTEST_CASE(import_iovec_table),
	{},
};

} // namespace

KTEST_SUITE(iov_iter, KTEST_LATE, cases);
