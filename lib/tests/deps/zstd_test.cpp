/* Zstandard: the host's `zstd -19` frame decoded one-shot with a static
 * context and streamed in pieces, in-kernel compression round trips
 * (one-shot and streaming), and the errors damaged frames give. */
#include <vorix/dep_alloc.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include "deps_testdata.h"

namespace {

constexpr ZSTD_customMem kmem = {dep_alloc_hook, dep_free_hook, nullptr};

u8 *kbuf(size_t len) { return static_cast<u8 *>(kmalloc(len, GFP_KERNEL)); }

void frame_header_gives_the_content_size(ktest *t)
{
	KEXPECT_EQ(t, ZSTD_getFrameContentSize(deps_input_zst, deps_input_zst_len),
		   static_cast<unsigned long long>(deps_input_len));
	ZSTD_frameHeader h;
	KASSERT_EQ(t, ZSTD_getFrameHeader(&h, deps_input_zst, deps_input_zst_len), 0u);
	KEXPECT_TRUE(t, h.checksumFlag);
	KEXPECT_EQ(t, h.frameType, ZSTD_frame);
}

void static_context_decodes_host_frame(ktest *t)
{
	/* A fixed workspace, as a decompressor without an allocator uses. */
	size_t ws_len = ZSTD_estimateDCtxSize();
	u8 *ws = kbuf(ws_len);
	u8 *dst = kbuf(deps_input_len);
	KASSERT_TRUE(t, ws && dst);
	ZSTD_DCtx *dctx = ZSTD_initStaticDCtx(ws, ws_len);
	KASSERT_TRUE(t, dctx != nullptr);
	size_t n = ZSTD_decompressDCtx(dctx, dst, deps_input_len, deps_input_zst, deps_input_zst_len);
	KEXPECT_FALSE(t, ZSTD_isError(n));
	KEXPECT_EQ(t, n, deps_input_len);
	KEXPECT_MEMEQ(t, dst, deps_input, deps_input_len);
	kfree(dst);
	kfree(ws);
}

/* Streams src through a decompression stream, `chunk` bytes in and out at a
 * time; returns the last result (0 once the frame is complete). */
size_t stream_decode(ZSTD_DStream *ds, const u8 *src, size_t len, u8 *dst, size_t cap, size_t chunk,
		     size_t *out)
{
	ZSTD_inBuffer in = {src, 0, 0};
	ZSTD_outBuffer ob = {dst, 0, 0};
	size_t ret = 1;
	while (ret != 0) {
		in.size = in.pos + chunk < len ? in.pos + chunk : len;
		ob.size = ob.pos + chunk < cap ? ob.pos + chunk : cap;
		size_t in_before = in.pos, out_before = ob.pos;
		ret = ZSTD_decompressStream(ds, &ob, &in);
		if (ZSTD_isError(ret))
			break;
		if (in.pos == in_before && ob.pos == out_before && (in.pos == len || ob.pos == cap))
			break; /* starved: input used up or output full */
	}
	*out = ob.pos;
	return ret;
}

void static_stream_decodes_host_frame_in_pieces(ktest *t)
{
	static const size_t chunks[] = {1000, 4096, 131072};
	size_t ws_len = ZSTD_estimateDStreamSize_fromFrame(deps_input_zst, deps_input_zst_len);
	KASSERT_TRUE(t, !ZSTD_isError(ws_len));
	u8 *ws = kbuf(ws_len);
	u8 *dst = kbuf(deps_input_len);
	KASSERT_TRUE(t, ws && dst);
	for (size_t chunk : chunks) {
		ZSTD_DStream *ds = ZSTD_initStaticDStream(ws, ws_len);
		KASSERT_TRUE(t, ds != nullptr);
		memset(dst, 0, deps_input_len);
		size_t out = 0;
		size_t ret = stream_decode(ds, deps_input_zst, deps_input_zst_len, dst, deps_input_len,
					   chunk, &out);
		KEXPECT_EQ(t, ret, 0u);
		KEXPECT_EQ(t, out, deps_input_len);
		KEXPECT_MEMEQ(t, dst, deps_input, deps_input_len);
	}
	kfree(dst);
	kfree(ws);
}

/* Compresses the input in the kernel, one-shot or streaming. */
size_t compress_input(ZSTD_CCtx *cctx, bool streaming, int level, u8 *dst, size_t cap)
{
	if (!streaming)
		return ZSTD_compressCCtx(cctx, dst, cap, deps_input, deps_input_len, level);
	ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
	ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
	ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
	/* Knowing the size keeps the window, and so the memory, small. */
	ZSTD_CCtx_setPledgedSrcSize(cctx, deps_input_len);
	ZSTD_outBuffer ob = {dst, cap, 0};
	ZSTD_inBuffer in = {deps_input, 0, 0};
	/* Feed 3000 bytes at a time, then finish the frame. */
	while (in.pos < deps_input_len) {
		in.size = in.pos + 3000 < deps_input_len ? in.pos + 3000 : deps_input_len;
		size_t r = ZSTD_compressStream2(cctx, &ob, &in, ZSTD_e_continue);
		if (ZSTD_isError(r))
			return r;
	}
	for (;;) {
		size_t r = ZSTD_compressStream2(cctx, &ob, &in, ZSTD_e_end);
		if (ZSTD_isError(r))
			return r;
		if (r == 0)
			return ob.pos;
	}
}

void compression_round_trips(ktest *t)
{
	static const struct {
		bool streaming;
		int level;
	} cases[] = {{false, 1}, {false, 3}, {true, 3}, {true, 5}};
	size_t cap = ZSTD_compressBound(deps_input_len);
	u8 *packed = kbuf(cap);
	u8 *dst = kbuf(deps_input_len);
	ZSTD_CCtx *cctx = ZSTD_createCCtx_advanced(kmem);
	ZSTD_DCtx *dctx = ZSTD_createDCtx_advanced(kmem);
	KASSERT_TRUE(t, packed && dst && cctx && dctx);
	for (auto &c : cases) {
		size_t n = compress_input(cctx, c.streaming, c.level, packed, cap);
		if (ZSTD_isError(n)) {
			ktest_fail(t, __FILE__, __LINE__, "level %d%s: %s", c.level,
				   c.streaming ? " streaming" : "", ZSTD_getErrorName(n));
			break;
		}
		KEXPECT_LT(t, n, deps_input_len * 3 / 4);
		memset(dst, 0, deps_input_len);
		size_t m = ZSTD_decompressDCtx(dctx, dst, deps_input_len, packed, n);
		KEXPECT_EQ(t, m, deps_input_len);
		KEXPECT_MEMEQ(t, dst, deps_input, deps_input_len);
	}
	ZSTD_freeDCtx(dctx);
	ZSTD_freeCCtx(cctx);
	kfree(dst);
	kfree(packed);
}

void damaged_frames_give_the_library_error(ktest *t)
{
	u8 *zst = kbuf(deps_input_zst_len);
	u8 *dst = kbuf(deps_input_len);
	ZSTD_DCtx *dctx = ZSTD_createDCtx_advanced(kmem);
	KASSERT_TRUE(t, zst && dst && dctx);
	memcpy(zst, deps_input_zst, deps_input_zst_len);

	struct {
		const char *what;
		size_t flip_at; /* byte to damage, or SIZE_MAX */
		size_t src_len;
		size_t dst_cap;
		ZSTD_ErrorCode want;
	} const cases[] = {
		{"truncated", SIZE_MAX, deps_input_zst_len - 100, deps_input_len, ZSTD_error_srcSize_wrong},
		{"checksum", deps_input_zst_len - 1, deps_input_zst_len, deps_input_len,
		 ZSTD_error_checksum_wrong},
		{"magic", 0, deps_input_zst_len, deps_input_len, ZSTD_error_prefix_unknown},
		{"no room", SIZE_MAX, deps_input_zst_len, deps_input_len - 1, ZSTD_error_dstSize_tooSmall},
	};
	for (auto &c : cases) {
		if (c.flip_at != SIZE_MAX)
			zst[c.flip_at] ^= 0x40;
		size_t r = ZSTD_decompressDCtx(dctx, dst, c.dst_cap, zst, c.src_len);
		if (c.flip_at != SIZE_MAX)
			zst[c.flip_at] ^= 0x40;
		KEXPECT_TRUE(t, ZSTD_isError(r));
		if (ZSTD_getErrorCode(r) != c.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: error %d (%s), expected %d", c.what,
				   ZSTD_getErrorCode(r), ZSTD_getErrorName(r), c.want);
	}
	ZSTD_freeDCtx(dctx);
	kfree(dst);
	kfree(zst);
}

const ktest_case zstd_cases[] = {
	KTEST_CASE(frame_header_gives_the_content_size),
	KTEST_CASE(static_context_decodes_host_frame),
	KTEST_CASE(static_stream_decodes_host_frame_in_pieces),
	KTEST_CASE(compression_round_trips),
	KTEST_CASE(damaged_frames_give_the_library_error),
	{},
};

} // namespace

KTEST_SUITE(zstd, KTEST_LATE, zstd_cases);
