/* Exception-table sorting and search, and build-ID extraction from note
 * areas built here byte by byte. */
#include <vorix/ktest.h>
#include <vorix/buildid.h>
#include <vorix/errno.h>
#include <vorix/extable.h>
#include <vorix/string.h>

namespace {

/*
 * Two entries placed in the kernel's own table, out of order. Their
 * addresses are in user space, where no kernel instruction lives, so they
 * can never match a real fault.
 */
const exception_table_entry test_entries_late __used __section("__ex_table") = {0x00000c08, 0x00000c0c};
const exception_table_entry test_entries_early __used __section("__ex_table") = {0x00000c00, 0x00000c04};

void sort_and_search_in_unsigned_order(ktest *t)
{
	exception_table_entry table[] = {
		{0x80101000, 1}, {0x00400000, 2}, {0xc0000010, 3}, {0x80100ff8, 4}, {0x7ffffffc, 5}, {0xfffffffc, 6},
	};
	sort_extable(table, table + ARRAY_SIZE(table));
	static const unsigned long order[] = {0x00400000, 0x7ffffffc, 0x80100ff8, 0x80101000, 0xc0000010, 0xfffffffc};
	for (size_t i = 0; i < ARRAY_SIZE(table); i++)
		KEXPECT_EQ(t, table[i].insn, order[i]);
	for (size_t i = 0; i < ARRAY_SIZE(table); i++) {
		const exception_table_entry *e = search_extable(table, ARRAY_SIZE(table), order[i]);
		KASSERT_TRUE(t, e == &table[i]);
	}
	/* Only an exact instruction address matches. */
	KEXPECT_TRUE(t, search_extable(table, ARRAY_SIZE(table), 0x80100ffc) == nullptr);
	KEXPECT_TRUE(t, search_extable(table, ARRAY_SIZE(table), 0) == nullptr);
	KEXPECT_TRUE(t, search_extable(table, 0, 0x00400000) == nullptr);
	/* Fix-ups travel with their instructions. */
	KEXPECT_EQ(t, search_extable(table, ARRAY_SIZE(table), 0xc0000010)->nextinsn, 3u);
}

void main_table_is_sorted_and_searched(ktest *t)
{
	sort_main_extable();
	size_t n = (reinterpret_cast<unsigned long>(__stop___ex_table) -
		    reinterpret_cast<unsigned long>(__start___ex_table)) / sizeof(exception_table_entry);
	KASSERT_TRUE(t, n >= 2);
	bool sorted = true;
	for (size_t i = 1; i < n; i++)
		sorted &= __start___ex_table[i - 1].insn <= __start___ex_table[i].insn;
	KEXPECT_TRUE(t, sorted);
	const exception_table_entry *e = search_exception_tables(0x00000c08);
	KASSERT_TRUE(t, e != nullptr);
	KEXPECT_EQ(t, e->nextinsn, 0x00000c0cu);
	e = search_exception_tables(0x00000c00);
	KASSERT_TRUE(t, e != nullptr);
	KEXPECT_EQ(t, e->nextinsn, 0x00000c04u);
	KEXPECT_TRUE(t, search_exception_tables(0x00000c04) == nullptr);
	KEXPECT_TRUE(t, search_exception_tables(reinterpret_cast<unsigned long>(&sort_main_extable)) == nullptr);
}

/* A note area assembled in big-endian order, as the file holds it. */
struct note_area {
	alignas(4) u8 bytes[256];
	u32 len;

	void word(u32 v)
	{
		for (int i = 3; i >= 0; i--)
			bytes[len++] = static_cast<u8>(v >> (8 * i));
	}
	void data(const void *p, u32 n)
	{
		memcpy(bytes + len, p, n);
		len += n;
		while (len % 4)
			bytes[len++] = 0;
	}
	void note(u32 type, const char *name, u32 namesz, const u8 *desc, u32 descsz)
	{
		word(namesz);
		word(descsz);
		word(type);
		data(name, namesz);
		data(desc, descsz);
	}
};

const u8 id20[20] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const u8 id21[21] = {0x21};
const u8 version_code[4] = {0x00, 0x06, 0x06, 0xa2};

void build_id_found_after_other_notes(ktest *t)
{
	note_area a = {};
	a.note(0, "Vorix", 6, version_code, 4);
	a.note(3, "GNU", 4, id20, 20);
	unsigned char id[BUILD_ID_SIZE_MAX];
	u32 size = 0;
	KEXPECT_EQ(t, parse_build_id_buf(id, &size, a.bytes, a.len), 0);
	KEXPECT_EQ(t, size, 20u);
	KEXPECT_MEMEQ(t, id, id20, 20);
	/* From an unaligned copy of the area, too. */
	static u8 odd[260];
	memcpy(odd + 1, a.bytes, a.len);
	memset(id, 0xff, sizeof(id));
	KEXPECT_EQ(t, build_id_parse_buf(odd + 1, id, a.len), 0);
	KEXPECT_MEMEQ(t, id, id20, 20);
}

void short_build_id_is_zero_padded(ktest *t)
{
	note_area a = {};
	a.note(3, "GNU", 4, id20, 1);
	unsigned char id[BUILD_ID_SIZE_MAX];
	memset(id, 0xff, sizeof(id));
	u32 size = 0;
	KEXPECT_EQ(t, parse_build_id_buf(id, &size, a.bytes, a.len), 0);
	KEXPECT_EQ(t, size, 1u);
	unsigned char want[BUILD_ID_SIZE_MAX] = {0xde};
	KEXPECT_MEMEQ(t, id, want, sizeof(want));
}

/* Notes that are not build IDs are skipped; only their sizes matter. */
void non_build_id_notes_are_skipped(ktest *t)
{
	struct {
		const char *what;
		u32 type;
		const char *name;
		u32 namesz;
		const u8 *desc;
		u32 descsz;
	} const skipped[] = {
		{"21-byte descriptor", 3, "GNU", 4, id21, 21},
		{"empty descriptor", 3, "GNU", 4, id20, 0},
		{"other type", 1, "GNU", 4, id20, 20},
		{"other name", 3, "GNX", 4, id20, 20},
		{"name without NUL", 3, "GNUX", 3, id20, 20},
	};
	for (const auto &s : skipped) {
		note_area a = {};
		a.note(s.type, s.name, s.namesz, s.desc, s.descsz);
		unsigned char id[BUILD_ID_SIZE_MAX];
		if (build_id_parse_buf(a.bytes, id, a.len) != -EINVAL)
			ktest_fail(t, __FILE__, __LINE__, "%s alone was taken as a build ID", s.what);
		a.note(3, "GNU", 4, id20, 8);
		u32 size = 0;
		if (parse_build_id_buf(id, &size, a.bytes, a.len) != 0 || size != 8 || memcmp(id, id20, 8))
			ktest_fail(t, __FILE__, __LINE__, "the build ID after a %s was not found", s.what);
	}
}

void malformed_areas_are_rejected(ktest *t)
{
	unsigned char id[BUILD_ID_SIZE_MAX];
	note_area a = {};
	a.note(3, "GNU", 4, id20, 20);
	/* Cut short: the note would end past the area. */
	KEXPECT_EQ(t, build_id_parse_buf(a.bytes, id, a.len - 1), -EINVAL);
	KEXPECT_EQ(t, build_id_parse_buf(a.bytes, id, 12), -EINVAL);
	KEXPECT_EQ(t, build_id_parse_buf(a.bytes, id, 0), -EINVAL);

	/* A first note whose sizes run past the area stops the scan, even
	 * though a build ID follows within the area. */
	note_area b = {};
	b.word(4);
	b.word(200);
	b.word(0);
	b.data("Abc", 4);
	b.note(3, "GNU", 4, id20, 20);
	KEXPECT_EQ(t, build_id_parse_buf(b.bytes, id, b.len), -EINVAL);

	/* Sizes that wrap when padded or summed. */
	static const u32 wrapping[][2] = {{0xfffffffd, 4}, {4, 0xfffffffd}, {0xffffffff, 0xffffffff}, {0x80000000, 0x80000000}};
	for (const auto &w : wrapping) {
		note_area c = {};
		c.word(w[0]);
		c.word(w[1]);
		c.word(3);
		c.data("GNU", 4);
		c.data(id20, 20);
		KEXPECT_EQ(t, build_id_parse_buf(c.bytes, id, c.len), -EINVAL);
	}
}

void image_build_id_reads_its_note_section(ktest *t)
{
	init_devudar_build_id();
	/* Without a note section in the image there is nothing to read and
	 * the ID stays zero; with one it is not all zero. */
	unsigned char zero[BUILD_ID_SIZE_MAX] = {};
	bool have = memcmp(devudar_build_id, zero, sizeof(zero)) != 0;
	unsigned long start = reinterpret_cast<unsigned long>(__start_notes);
	unsigned long stop = reinterpret_cast<unsigned long>(__stop_notes);
	bool notes = start && stop > start;
	KEXPECT_EQ(t, have, notes);
}

const ktest_case extable_cases[] = {
	KTEST_CASE(sort_and_search_in_unsigned_order),
	KTEST_CASE(main_table_is_sorted_and_searched),
	KTEST_CASE(build_id_found_after_other_notes),
	KTEST_CASE(short_build_id_is_zero_padded),
	KTEST_CASE(non_build_id_notes_are_skipped),
	KTEST_CASE(malformed_areas_are_rejected),
	KTEST_CASE(image_build_id_reads_its_note_section),
	{},
};

} // namespace

KTEST_SUITE(extable, KTEST_EARLY, extable_cases);
