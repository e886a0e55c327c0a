/* liblzma: the host's xz streams (CRC64 and CRC32 checks, and each
 * branch/call/jump filter the library has) decoded through a kmalloc
 * allocator, streamed and one-shot, and the errors damaged streams give. */
#include <vorix/dep_alloc.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include <lzma.h>

#include "deps_testdata.h"

namespace {

constexpr lzma_allocator kalloc = {dep_alloc_array_hook, dep_free_hook, nullptr};
/* Enough for the streams' 1 MiB dictionary, far below the pool. */
constexpr u64 MEMLIMIT = 2u << 20;

u8 *kbuf(size_t len) { return static_cast<u8 *>(kmalloc(len, GFP_KERNEL)); }

/* Streams src through the .xz decoder `chunk` bytes in and out at a time. */
lzma_ret xz_decode(const u8 *src, size_t len, u8 *dst, size_t cap, size_t chunk, u64 memlimit,
		   size_t *out)
{
	lzma_stream s = LZMA_STREAM_INIT;
	s.allocator = &kalloc;
	lzma_ret ret = lzma_stream_decoder(&s, memlimit, 0);
	if (ret != LZMA_OK)
		return ret;
	s.next_in = src;
	s.next_out = dst;
	do {
		size_t in_left = len - s.total_in, out_left = cap - s.total_out;
		s.avail_in = in_left < chunk ? in_left : chunk;
		s.avail_out = out_left < chunk ? out_left : chunk;
		ret = lzma_code(&s, s.avail_in == in_left ? LZMA_FINISH : LZMA_RUN);
	} while (ret == LZMA_OK);
	*out = s.total_out;
	lzma_end(&s);
	return ret;
}

struct xz_blob {
	const char *name;
	const u8 *data;
	const u32 &len;
};

const xz_blob blobs[] = {
	{"crc64", deps_input_xz, deps_input_xz_len},
	{"crc32", deps_input_crc32_xz, deps_input_crc32_xz_len},
	{"x86", deps_input_x86_xz, deps_input_x86_xz_len},
	{"powerpc", deps_input_powerpc_xz, deps_input_powerpc_xz_len},
	{"ia64", deps_input_ia64_xz, deps_input_ia64_xz_len},
	{"arm", deps_input_arm_xz, deps_input_arm_xz_len},
	{"armthumb", deps_input_armthumb_xz, deps_input_armthumb_xz_len},
	{"arm64", deps_input_arm64_xz, deps_input_arm64_xz_len},
	{"sparc", deps_input_sparc_xz, deps_input_sparc_xz_len},
};

void stream_decoder_reads_every_host_stream(ktest *t)
{
	u8 *dst = kbuf(deps_input_len);
	KASSERT_TRUE(t, dst != nullptr);
	for (const auto &b : blobs) {
		memset(dst, 0, deps_input_len);
		size_t out = 0;
		lzma_ret r = xz_decode(b.data, b.len, dst, deps_input_len, ~size_t(0), MEMLIMIT, &out);
		if (r != LZMA_STREAM_END || out != deps_input_len)
			ktest_fail(t, __FILE__, __LINE__, "%s: lzma_code %d, %zu bytes", b.name, r, out);
		else if (memcmp(dst, deps_input, deps_input_len))
			ktest_fail(t, __FILE__, __LINE__, "%s: decoded bytes differ", b.name);
	}
	kfree(dst);
}

void stream_decoder_works_in_small_pieces(ktest *t)
{
	static const size_t chunks[] = {4096, 511, 1};
	u8 *dst = kbuf(deps_input_len);
	KASSERT_TRUE(t, dst != nullptr);
	for (size_t chunk : chunks) {
		memset(dst, 0, deps_input_len);
		size_t out = 0;
		KEXPECT_EQ(t, xz_decode(deps_input_x86_xz, deps_input_x86_xz_len, dst, deps_input_len,
					chunk, MEMLIMIT, &out),
			   LZMA_STREAM_END);
		KEXPECT_EQ(t, out, deps_input_len);
		KEXPECT_MEMEQ(t, dst, deps_input, deps_input_len);
	}
	kfree(dst);
}

void buffer_decoder_reads_host_stream(ktest *t)
{
	u8 *dst = kbuf(deps_input_len);
	KASSERT_TRUE(t, dst != nullptr);
	u64 memlimit = MEMLIMIT;
	size_t in_pos = 0, out_pos = 0;
	KEXPECT_EQ(t, lzma_stream_buffer_decode(&memlimit, 0, &kalloc, deps_input_powerpc_xz, &in_pos,
						deps_input_powerpc_xz_len, dst, &out_pos, deps_input_len),
		   LZMA_OK);
	KEXPECT_EQ(t, in_pos, deps_input_powerpc_xz_len);
	KEXPECT_EQ(t, out_pos, deps_input_len);
	KEXPECT_MEMEQ(t, dst, deps_input, deps_input_len);
	kfree(dst);
}

void damaged_streams_give_the_library_error(ktest *t)
{
	u8 *xz = kbuf(deps_input_xz_len);
	u8 *dst = kbuf(deps_input_len);
	KASSERT_TRUE(t, xz && dst);
	memcpy(xz, deps_input_xz, deps_input_xz_len);
	/* Block check (CRC64) sits just before the index: find it from the
	 * stream footer's backward size. */
	u32 backward = (static_cast<u32>(xz[deps_input_xz_len - 8]) | xz[deps_input_xz_len - 7] << 8 |
			xz[deps_input_xz_len - 6] << 16 | static_cast<u32>(xz[deps_input_xz_len - 5]) << 24);
	size_t index_at = deps_input_xz_len - 12 - (backward + 1) * 4;
	size_t check_at = index_at - 8;

	static const struct {
		const char *what;
		size_t flip; /* offset to damage; SIZE_MAX for none */
		bool truncate;
		u64 memlimit;
		lzma_ret want;
	} cases[] = {
		{"truncated", SIZE_MAX, true, MEMLIMIT, LZMA_BUF_ERROR},
		{"block check", 0, false, MEMLIMIT, LZMA_DATA_ERROR},
		{"magic", 1, false, MEMLIMIT, LZMA_FORMAT_ERROR},
		{"memory limit", SIZE_MAX, false, 64 << 10, LZMA_MEMLIMIT_ERROR},
	};
	for (const auto &c : cases) {
		size_t at = c.flip == 0 ? check_at : c.flip;
		if (c.flip != SIZE_MAX)
			xz[at] ^= 0x04;
		size_t out = 0;
		lzma_ret r = xz_decode(xz, c.truncate ? deps_input_xz_len / 2 : deps_input_xz_len, dst,
				       deps_input_len, ~size_t(0), c.memlimit, &out);
		if (c.flip != SIZE_MAX)
			xz[at] ^= 0x04;
		if (r != c.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: lzma_code %d, expected %d", c.what, r,
				   c.want);
	}
	kfree(dst);
	kfree(xz);
}

const ktest_case xz_cases[] = {
	KTEST_CASE(stream_decoder_reads_every_host_stream),
	KTEST_CASE(stream_decoder_works_in_small_pieces),
	KTEST_CASE(buffer_decoder_reads_host_stream),
	KTEST_CASE(damaged_streams_give_the_library_error),
	{},
};

} // namespace

KTEST_SUITE(xz, KTEST_LATE, xz_cases);
