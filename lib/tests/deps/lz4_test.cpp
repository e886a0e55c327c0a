/* LZ4: the host's `lz4 -9` frame decoded whole and in pieces, the block
 * decoder on a block made in the kernel, and damaged input. */
#include <vorix/dep_alloc.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include <lz4.h>
#define LZ4F_STATIC_LINKING_ONLY
#include <lz4frame.h>

#include "deps_testdata.h"

namespace {

constexpr LZ4F_CustomMem kmem = {dep_alloc_hook, nullptr, dep_free_hook, nullptr};

u8 *kbuf(size_t len) { return static_cast<u8 *>(kmalloc(len, GFP_KERNEL)); }

/* Decodes a frame `chunk` bytes in and out at a time. Returns 0 when the
 * frame ended, an LZ4F error code, or the decoder's hint (> 0) when it
 * still wanted input. */
size_t frame_decode(const u8 *src, size_t len, u8 *dst, size_t cap, size_t chunk, size_t *out)
{
	LZ4F_dctx *dctx = LZ4F_createDecompressionContext_advanced(kmem, LZ4F_VERSION);
	if (!dctx)
		return static_cast<size_t>(-1);
	size_t in_pos = 0, out_pos = 0, ret = 1;
	while (ret != 0) {
		size_t in_len = len - in_pos < chunk ? len - in_pos : chunk;
		size_t out_len = cap - out_pos < chunk ? cap - out_pos : chunk;
		ret = LZ4F_decompress(dctx, dst + out_pos, &out_len, src + in_pos, &in_len, nullptr);
		if (LZ4F_isError(ret))
			break;
		in_pos += in_len;
		out_pos += out_len;
		if (!in_len && !out_len)
			break; /* starved */
	}
	LZ4F_freeDecompressionContext(dctx);
	*out = out_pos;
	return ret;
}

void frame_decoder_reads_host_frame(ktest *t)
{
	static const size_t chunks[] = {~size_t(0), 4096, 333};
	u8 *dst = kbuf(deps_input_len);
	KASSERT_TRUE(t, dst != nullptr);
	for (size_t chunk : chunks) {
		memset(dst, 0, deps_input_len);
		size_t out = 0;
		KEXPECT_EQ(t, frame_decode(deps_input_lz4, deps_input_lz4_len, dst, deps_input_len, chunk,
					   &out),
			   0u);
		KEXPECT_EQ(t, out, deps_input_len);
		KEXPECT_MEMEQ(t, dst, deps_input, deps_input_len);
	}
	kfree(dst);
}

void frame_info_matches_host_settings(ktest *t)
{
	LZ4F_dctx *dctx = LZ4F_createDecompressionContext_advanced(kmem, LZ4F_VERSION);
	KASSERT_TRUE(t, dctx != nullptr);
	LZ4F_frameInfo_t info;
	size_t used = deps_input_lz4_len;
	size_t r = LZ4F_getFrameInfo(dctx, &info, deps_input_lz4, &used);
	KEXPECT_FALSE(t, LZ4F_isError(r));
	/* The host tool checksums the content by default. */
	KEXPECT_EQ(t, info.contentChecksumFlag, LZ4F_contentChecksumEnabled);
	LZ4F_freeDecompressionContext(dctx);
}

void frame_decoder_reports_damage(ktest *t)
{
	u8 *lz = kbuf(deps_input_lz4_len);
	u8 *dst = kbuf(deps_input_len);
	KASSERT_TRUE(t, lz && dst);
	memcpy(lz, deps_input_lz4, deps_input_lz4_len);
	size_t out;

	static const struct {
		size_t flip_at; /* from the end when negative-style: see below */
		bool from_end;
		LZ4F_errorCodes want;
	} cases[] = {
		{1, true, LZ4F_ERROR_contentChecksum_invalid}, /* last byte: content checksum */
		{0, false, LZ4F_ERROR_frameType_unknown},      /* magic number */
		{6, false, LZ4F_ERROR_headerChecksum_invalid}, /* header checksum byte */
	};
	for (auto &c : cases) {
		size_t at = c.from_end ? deps_input_lz4_len - c.flip_at : c.flip_at;
		lz[at] ^= 0x10;
		size_t r = frame_decode(lz, deps_input_lz4_len, dst, deps_input_len, ~size_t(0), &out);
		lz[at] ^= 0x10;
		KEXPECT_TRUE(t, LZ4F_isError(r));
		KEXPECT_EQ(t, static_cast<int>(-static_cast<ptrdiff_t>(r)), static_cast<int>(c.want));
	}

	/* Cut short: the decoder asks for more and never claims the end. */
	size_t r = frame_decode(lz, deps_input_lz4_len / 2, dst, deps_input_len, ~size_t(0), &out);
	KEXPECT_FALSE(t, LZ4F_isError(r));
	KEXPECT_NE(t, r, 0u);
	KEXPECT_LT(t, out, deps_input_len);
	kfree(dst);
	kfree(lz);
}

void block_decoder_round_trips_and_rejects_bad_blocks(ktest *t)
{
	/* The compressor's state is large: give it memory instead of stack. */
	void *state = kmalloc(LZ4_sizeofState(), GFP_KERNEL);
	int cap = LZ4_compressBound(deps_input_len);
	u8 *blk = kbuf(cap);
	u8 *dst = kbuf(deps_input_len);
	KASSERT_TRUE(t, state && blk && dst);
	int n = LZ4_compress_fast_extState(state, reinterpret_cast<const char *>(deps_input),
					   reinterpret_cast<char *>(blk), deps_input_len, cap, 1);
	KASSERT_TRUE(t, n > 0);
	auto *out = reinterpret_cast<char *>(dst);
	auto *in = reinterpret_cast<const char *>(blk);
	KEXPECT_EQ(t, LZ4_decompress_safe(in, out, n, deps_input_len), static_cast<int>(deps_input_len));
	KEXPECT_MEMEQ(t, dst, deps_input, deps_input_len);

	/* Truncated block, and an output buffer one byte short: both negative. */
	KEXPECT_LT(t, LZ4_decompress_safe(in, out, n - 7, deps_input_len), 0);
	KEXPECT_LT(t, LZ4_decompress_safe(in, out, n, deps_input_len - 1), 0);
	/* A match offset pointing before the output start is refused. */
	static const u8 bad[] = {0x1f, 'a', 0xff, 0xff, 0x00};
	KEXPECT_LT(t, LZ4_decompress_safe(reinterpret_cast<const char *>(bad), out, sizeof(bad), 64), 0);
	kfree(dst);
	kfree(blk);
	kfree(state);
}

const ktest_case lz4_cases[] = {
	KTEST_CASE(frame_decoder_reads_host_frame),
	KTEST_CASE(frame_info_matches_host_settings),
	KTEST_CASE(frame_decoder_reports_damage),
	KTEST_CASE(block_decoder_round_trips_and_rejects_bad_blocks),
	{},
};

} // namespace

KTEST_SUITE(lz4, KTEST_LATE, lz4_cases);
