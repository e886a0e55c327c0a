/*
 * The archive built into the image: /dev, /dev/console and /root, so that
 * PID 1 has a console even when the boot loader brings no archive. It is
 * made at compile time in the "newc" format and padded to 512 bytes.
 */
#include <vorix/init.h>
#include <vorix/types.h>

#include "initramfs.h"

namespace {

/* The image's build time (see the version banner), as every entry's mtime. */
constexpr u32 build_time = 0x6afe839c;
constexpr unsigned long archive_size = 512;

struct entry {
	const char *name;
	u32 mode;
	u32 rdev_major, rdev_minor;
};

constexpr entry entries[] = {
	{"dev", 0040755, 0, 0},
	{"dev/console", 0020600, 5, 1},
	{"root", 0040700, 0, 0},
	{"TRAILER!!!", 0, 0, 0},
};

struct archive {
	char bytes[archive_size];
	unsigned long used;
};

constexpr unsigned long put_hex(char *p, unsigned long pos, u32 v)
{
	constexpr char digits[] = "0123456789ABCDEF";

	for (int i = 7; i >= 0; i--, v >>= 4)
		p[pos + static_cast<unsigned long>(i)] = digits[v & 0xf];
	return pos + 8;
}

consteval archive build()
{
	archive a = {};
	unsigned long pos = 0;
	u32 ino = 721;

	for (const entry &e : entries) {
		bool trailer = e.mode == 0;
		unsigned long name_len = 0;

		while (e.name[name_len])
			name_len++;
		name_len++; /* with its terminator */
		const char magic[] = "070701";
		for (int i = 0; i < 6; i++)
			a.bytes[pos++] = magic[i];
		pos = put_hex(a.bytes, pos, trailer ? 0 : ino++);
		pos = put_hex(a.bytes, pos, e.mode);
		pos = put_hex(a.bytes, pos, 0); /* uid */
		pos = put_hex(a.bytes, pos, 0); /* gid */
		pos = put_hex(a.bytes, pos, (e.mode & 0170000) == 0040000 ? 2 : 1);
		pos = put_hex(a.bytes, pos, trailer ? 0 : build_time);
		pos = put_hex(a.bytes, pos, 0); /* body length */
		pos = put_hex(a.bytes, pos, 0); /* major */
		pos = put_hex(a.bytes, pos, 0); /* minor */
		pos = put_hex(a.bytes, pos, e.rdev_major);
		pos = put_hex(a.bytes, pos, e.rdev_minor);
		pos = put_hex(a.bytes, pos, static_cast<u32>(name_len));
		pos = put_hex(a.bytes, pos, 0); /* checksum */
		for (unsigned long i = 0; i < name_len - 1; i++)
			a.bytes[pos++] = e.name[i];
		a.bytes[pos++] = '\0';
		pos = (pos + 3) & ~3ul;
	}
	a.used = pos;
	return a;
}

constinit archive builtin __initdata = build();
static_assert(build().used <= archive_size, "the built-in archive does not fit");

} // namespace

char *const __initramfs_start = builtin.bytes;
const unsigned long __initramfs_size = archive_size;
