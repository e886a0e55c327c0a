/*
 * Weak stand-ins for what the initial RAM archive and root mounting call
 * before their owners land; each real definition replaces its entry here.
 */
#include <vorix/compiler.h>
#include <vorix/errno.h>
#include <vorix/kdev_t.h>
#include <vorix/types.h>

#include "do_mounts.h"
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

/* CALL SITE: the block layer's early_lookup_bdev. Until block devices
 * exist no name resolves to one. */
extern "C" __weak int early_lookup_bdev(const char *, dev_t *)
{
	return -ENODEV;
}

/* CALL SITE: the block layer's printk_all_partitions; until block devices
 * exist there are none to list. */
extern "C" __weak void printk_all_partitions(void) {}

/* CALL SITE: software RAID's md_run_setup; until it exists no arrays are
 * named on the command line. */
extern "C" __weak void md_run_setup(void) {}

/* CALL SITE: the NFS client's nfs_root_data; until it exists an NFS root
 * cannot be described and the initial root stays. */
extern "C" __weak int nfs_root_data(char **, char **)
{
	return -ENODEV;
}
