/*
 * Build IDs from ELF note areas. A note is a header of three 32-bit words
 * (name size, descriptor size, type) in the file's byte order, big-endian
 * here, then the name and the descriptor, each padded to 4 bytes.
 */
#include <vorix/buildid.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/string.h>

namespace {

struct elf32_note_header {
	u32 n_namesz;
	u32 n_descsz;
	u32 n_type;
};
static_assert(sizeof(elf32_note_header) == 12);

constexpr u32 NT_GNU_BUILD_ID = 3;

} // namespace

unsigned char devudar_build_id[BUILD_ID_SIZE_MAX];

int parse_build_id_buf(unsigned char *build_id, u32 *size, const void *note_start, u32 note_size)
{
	const u8 *area = static_cast<const u8 *>(note_start);
	u32 note_offs = 0;

	while (note_offs + sizeof(elf32_note_header) < note_size) {
		elf32_note_header nhdr;
		memcpy(&nhdr, area + note_offs, sizeof(nhdr));

		/* Sizes that would wrap when padded, or a note that runs past
		 * the area, end the scan before anything of it is read. */
		if (nhdr.n_namesz >= 0xfffffffdu || nhdr.n_descsz >= 0xfffffffdu)
			break;
		u64 note_len = sizeof(elf32_note_header) + static_cast<u64>(ALIGN(nhdr.n_namesz, 4u)) +
			       ALIGN(nhdr.n_descsz, 4u);
		if (note_offs + note_len > note_size)
			break;

		if (nhdr.n_type == NT_GNU_BUILD_ID && nhdr.n_namesz == sizeof("GNU") &&
		    memcmp(area + note_offs + sizeof(nhdr), "GNU", sizeof("GNU")) == 0 &&
		    nhdr.n_descsz > 0 && nhdr.n_descsz <= BUILD_ID_SIZE_MAX) {
			memcpy(build_id, area + note_offs + sizeof(nhdr) + ALIGN(sizeof("GNU"), 4u),
			       nhdr.n_descsz);
			memset(build_id + nhdr.n_descsz, 0, BUILD_ID_SIZE_MAX - nhdr.n_descsz);
			if (size)
				*size = nhdr.n_descsz;
			return 0;
		}
		note_offs += static_cast<u32>(note_len);
	}
	return -EINVAL;
}

int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size)
{
	return parse_build_id_buf(build_id, nullptr, buf, buf_size);
}

void __init init_devudar_build_id(void)
{
	unsigned long start = reinterpret_cast<unsigned long>(__start_notes);
	unsigned long stop = reinterpret_cast<unsigned long>(__stop_notes);

	if (!start || stop <= start)
		return;
	build_id_parse_buf(__start_notes, devudar_build_id, static_cast<u32>(stop - start));
}
