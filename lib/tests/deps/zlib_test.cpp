/* zlib through its caller-supplied allocator: the host's gzip output decoded
 * whole and in pieces, deflate/inflate round trips, and damaged input. */
#include <vorix/dep_alloc.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include <zlib.h>

#include "deps_testdata.h"

namespace {

void init_stream(z_stream *s)
{
	memset(s, 0, sizeof(*s));
	s->zalloc = dep_alloc_array_hook;
	s->zfree = dep_free_hook;
}

/* Inflates src into dst, handing it at most `chunk` input and output bytes
 * per call; returns the last inflate() result (or the init error). */
int inflate_all(const u8 *src, size_t len, u8 *dst, size_t cap, int window_bits, size_t chunk,
		size_t *out)
{
	z_stream s;
	init_stream(&s);
	int ret = inflateInit2(&s, window_bits);
	if (ret != Z_OK)
		return ret;
	s.next_in = const_cast<u8 *>(src);
	s.next_out = dst;
	do {
		size_t in_left = len - s.total_in, out_left = cap - s.total_out;
		s.avail_in = in_left < chunk ? in_left : chunk;
		s.avail_out = out_left < chunk ? out_left : chunk;
		ret = inflate(&s, Z_NO_FLUSH);
	} while (ret == Z_OK);
	*out = s.total_out;
	inflateEnd(&s);
	return ret;
}

u8 *copy_of(const u8 *src, size_t len)
{
	auto *p = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	if (p)
		memcpy(p, src, len);
	return p;
}

void inflate_decodes_host_gzip_whole_and_in_pieces(ktest *t)
{
	static const size_t chunks[] = {~size_t(0), 4096, 777, 1};
	auto *dst = static_cast<u8 *>(kmalloc(deps_input_len, GFP_KERNEL));
	KASSERT_TRUE(t, dst != nullptr);
	for (size_t chunk : chunks) {
		memset(dst, 0, deps_input_len);
		size_t out = 0;
		/* 16 + 15: gzip wrapper, 32 KiB window. */
		KEXPECT_EQ(t, inflate_all(deps_input_gz, deps_input_gz_len, dst, deps_input_len,
					  16 + MAX_WBITS, chunk, &out),
			   Z_STREAM_END);
		KEXPECT_EQ(t, out, deps_input_len);
		KEXPECT_MEMEQ(t, dst, deps_input, deps_input_len);
	}
	kfree(dst);
}

void deflate_round_trips_at_several_levels(ktest *t)
{
	static const int levels[] = {1, 6, 9};
	/* Stored blocks cost 5 bytes per 16 KiB at worst, plus the wrapper. */
	uLong bound = deps_input_len + 1024;
	auto *packed = static_cast<u8 *>(kmalloc(bound, GFP_KERNEL));
	auto *dst = static_cast<u8 *>(kmalloc(deps_input_len, GFP_KERNEL));
	KASSERT_TRUE(t, packed && dst);
	for (int level : levels) {
		z_stream s;
		init_stream(&s);
		KASSERT_EQ(t, deflateInit2(&s, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
			   Z_OK);
		KEXPECT_LE(t, deflateBound(&s, deps_input_len), bound);
		s.next_in = const_cast<u8 *>(deps_input);
		s.avail_in = deps_input_len;
		s.next_out = packed;
		s.avail_out = bound;
		KEXPECT_EQ(t, deflate(&s, Z_FINISH), Z_STREAM_END);
		size_t packed_len = s.total_out;
		KEXPECT_EQ(t, deflateEnd(&s), Z_OK);
		/* The text part compresses; the noise part does not grow much. */
		KEXPECT_LT(t, packed_len, deps_input_len * 3 / 4);

		size_t out = 0;
		memset(dst, 0, deps_input_len);
		KEXPECT_EQ(t, inflate_all(packed, packed_len, dst, deps_input_len, MAX_WBITS, 1000, &out),
			   Z_STREAM_END);
		KEXPECT_EQ(t, out, deps_input_len);
		KEXPECT_MEMEQ(t, dst, deps_input, deps_input_len);
	}
	kfree(dst);
	kfree(packed);
}

void inflate_reports_damaged_input(ktest *t)
{
	auto *dst = static_cast<u8 *>(kmalloc(deps_input_len, GFP_KERNEL));
	auto *gz = copy_of(deps_input_gz, deps_input_gz_len);
	KASSERT_TRUE(t, dst && gz);
	size_t out;

	/* Cut short: no further progress is possible, never a stream end. */
	KEXPECT_EQ(t, inflate_all(gz, deps_input_gz_len / 2, dst, deps_input_len, 16 + MAX_WBITS,
				  ~size_t(0), &out),
		   Z_BUF_ERROR);

	/* The gzip trailer's CRC32 (8 bytes from the end) no longer matches. */
	gz[deps_input_gz_len - 8] ^= 0x01;
	KEXPECT_EQ(t, inflate_all(gz, deps_input_gz_len, dst, deps_input_len, 16 + MAX_WBITS,
				  ~size_t(0), &out),
		   Z_DATA_ERROR);
	gz[deps_input_gz_len - 8] ^= 0x01;

	/* Not a gzip header at all. */
	gz[0] = 'X';
	KEXPECT_EQ(t, inflate_all(gz, deps_input_gz_len, dst, deps_input_len, 16 + MAX_WBITS,
				  ~size_t(0), &out),
		   Z_DATA_ERROR);

	/* Output space runs out: inflate stops cleanly with Z_BUF_ERROR. */
	KEXPECT_EQ(t, inflate_all(deps_input_gz, deps_input_gz_len, dst, 1000, 16 + MAX_WBITS,
				  ~size_t(0), &out),
		   Z_BUF_ERROR);
	KEXPECT_EQ(t, out, 1000u);
	kfree(gz);
	kfree(dst);
}

const ktest_case zlib_cases[] = {
	KTEST_CASE(inflate_decodes_host_gzip_whole_and_in_pieces),
	KTEST_CASE(deflate_round_trips_at_several_levels),
	KTEST_CASE(inflate_reports_damaged_input),
	{},
};

} // namespace

KTEST_SUITE(zlib, KTEST_LATE, zlib_cases);
