/*
 * Weak stand-ins for what the initial RAM archive calls before its owners
 * land; each real definition replaces its entry here.
 */
#include <vorix/compiler.h>
#include <vorix/types.h>

#include "initramfs.h"

/*
 * CALL SITE: the library's decompress_method. Until the decompressors are
 * built in, a known magic names its method with no decompressor ("not
 * configured"), so a compressed image takes the not-initramfs path.
 */
extern "C" __weak decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name)
{
	static constexpr struct {
		unsigned char magic[2];
		const char *name;
	} methods[] = {
		{{0x1f, 0x8b}, "gzip"}, {{0x1f, 0x9e}, "gzip"}, {{0x42, 0x5a}, "bzip2"}, {{0x5d, 0x00}, "lzma"},
		{{0xfd, 0x37}, "xz"},   {{0x89, 0x4c}, "lzo"},  {{0x02, 0x21}, "lz4"},   {{0x28, 0xb5}, "zstd"},
	};

	*name = nullptr;
	if (len < 2)
		return nullptr;
	for (const auto &m : methods) {
		if (inbuf[0] == m.magic[0] && inbuf[1] == m.magic[1]) {
			*name = m.name;
			break;
		}
	}
	return nullptr;
}
