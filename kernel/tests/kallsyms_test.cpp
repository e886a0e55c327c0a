/*
 * Tests of the symbol table readers against functions of known layout: the
 * assembly below fixes each one's size, binding and neighbours, so sizes and
 * offsets can be asserted exactly.
 */
#include <vorix/errno.h>
#include <vorix/kallsyms.h>
#include <vorix/ktest.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "../kallsyms_internal.h"

/*
 * kallsyms_test_first   global, 16 bytes
 * kallsyms_test_second  global, 8 bytes
 * kallsyms_test_alias_a global, 32 bytes, and kallsyms_test_alias_b at the same address
 * kallsyms_test_local   local, 8 bytes
 * kallsyms_test_weak    weak, 8 bytes
 * kallsyms_test_end     marks the end of the last one
 * kallsyms_test_init_fn in the start-up text, 12 bytes
 */
__asm__(
	".pushsection .text.kallsyms_test, \"ax\", @progbits\n"
	".set push\n"
	".set noreorder\n"
	".balign 4\n"
	".globl kallsyms_test_first\n"
	".type kallsyms_test_first, @function\n"
	"kallsyms_test_first:\n"
	"	nop\n	nop\n	jr $ra\n	nop\n"
	".globl kallsyms_test_second\n"
	".type kallsyms_test_second, @function\n"
	"kallsyms_test_second:\n"
	"	jr $ra\n	nop\n"
	".globl kallsyms_test_alias_a\n"
	".type kallsyms_test_alias_a, @function\n"
	".globl kallsyms_test_alias_b\n"
	".type kallsyms_test_alias_b, @function\n"
	"kallsyms_test_alias_a:\n"
	"kallsyms_test_alias_b:\n"
	"	nop\n	nop\n	nop\n	nop\n	nop\n	nop\n	jr $ra\n	nop\n"
	".type kallsyms_test_local, @function\n"
	"kallsyms_test_local:\n"
	"	jr $ra\n	nop\n"
	".weak kallsyms_test_weak\n"
	".type kallsyms_test_weak, @function\n"
	"kallsyms_test_weak:\n"
	"	jr $ra\n	nop\n"
	".globl kallsyms_test_end\n"
	".type kallsyms_test_end, @function\n"
	"kallsyms_test_end:\n"
	"	jr $ra\n	nop\n"
	".set pop\n"
	".popsection\n"
	".pushsection .init.text.kallsyms_test, \"ax\", @progbits\n"
	".set push\n"
	".set noreorder\n"
	".balign 4\n"
	".globl kallsyms_test_init_fn\n"
	".type kallsyms_test_init_fn, @function\n"
	"kallsyms_test_init_fn:\n"
	"	nop\n	jr $ra\n	nop\n"
	".globl kallsyms_test_init_end\n"
	".type kallsyms_test_init_end, @function\n"
	"kallsyms_test_init_end:\n"
	"	jr $ra\n	nop\n"
	".set pop\n"
	".popsection\n");

extern "C" char kallsyms_test_first[], kallsyms_test_second[], kallsyms_test_alias_a[],
	kallsyms_test_alias_b[], kallsyms_test_weak[], kallsyms_test_end[], kallsyms_test_init_fn[];

/*
 * C++ functions whose object-file names are mangled: the table knows them by
 * their plain names. Two of them share the name kallsyms_test_shared, one
 * global (in a named namespace), one local.
 */
namespace kallsyms_test_ns {
noinline int kallsyms_test_shared(int x) { return x * 3 + 1; }
} // namespace kallsyms_test_ns

namespace {
noinline int kallsyms_test_static(int x) { return x + 7; }
noinline long kallsyms_test_shared(long x) { return x * 5 + 2; }
} // namespace

namespace {

unsigned long addr_of(const char *p) { return reinterpret_cast<unsigned long>(p); }

/* The local function has no name C++ can reach; it follows the aliases. */
unsigned long local_fn() { return addr_of(kallsyms_test_alias_a) + 32; }

void known_layout_is_as_written(ktest *t)
{
	/* Guards the other cases: they assume the assembly was laid out as is. */
	KASSERT_EQ(t, addr_of(kallsyms_test_second) - addr_of(kallsyms_test_first), 16ul);
	KASSERT_EQ(t, addr_of(kallsyms_test_alias_a), addr_of(kallsyms_test_alias_b));
	KASSERT_EQ(t, addr_of(kallsyms_test_end) - addr_of(kallsyms_test_alias_a), 48ul);
}

void lookup_gives_name_offset_and_size(ktest *t)
{
	struct row {
		unsigned long addr;
		const char *name;
		unsigned long offset, size;
	};
	const row rows[] = {
		{addr_of(kallsyms_test_first), "kallsyms_test_first", 0, 16},
		{addr_of(kallsyms_test_first) + 4, "kallsyms_test_first", 4, 16},
		{addr_of(kallsyms_test_first) + 15, "kallsyms_test_first", 15, 16},
		{addr_of(kallsyms_test_second), "kallsyms_test_second", 0, 8},
		{addr_of(kallsyms_test_alias_b) + 20, "kallsyms_test_alias_a", 20, 32},
		{local_fn() + 7, "kallsyms_test_local", 7, 8},
		{addr_of(kallsyms_test_weak), "kallsyms_test_weak", 0, 8},
		{addr_of(kallsyms_test_init_fn) + 4, "kallsyms_test_init_fn", 4, 12},
		{addr_of(kallsyms_test_init_fn) + 11, "kallsyms_test_init_fn", 11, 12},
		{reinterpret_cast<unsigned long>(&kallsyms_lookup_name), "kallsyms_lookup_name", 0, 0},
	};
	for (const row &r : rows) {
		char name[KSYM_NAME_LEN];
		unsigned long size = 0, offset = ~0ul;
		char *modname = name;
		const char *got = kallsyms_lookup(r.addr, &size, &offset, &modname, name);
		KASSERT_TRUE(t, got != nullptr);
		KEXPECT_STREQ(t, got, r.name);
		KEXPECT_EQ(t, offset, r.offset);
		if (r.size)
			KEXPECT_EQ(t, size, r.size);
		else
			KEXPECT_GT(t, size, 0ul);
		KEXPECT_TRUE(t, modname == nullptr);

		unsigned long size2 = 0, offset2 = 0;
		KEXPECT_EQ(t, kallsyms_lookup_size_offset(r.addr, &size2, &offset2), 1);
		KEXPECT_EQ(t, size2, size);
		KEXPECT_EQ(t, offset2, offset);

		char name2[KSYM_NAME_LEN];
		KEXPECT_EQ(t, lookup_symbol_name(r.addr, name2), 0);
		KEXPECT_STREQ(t, name2, r.name);
	}
}

void lookup_outside_text_finds_nothing(ktest *t)
{
	static const char some_data[4] = {};
	const unsigned long addrs[] = {
		0x1000,
		addr_of(_etext), /* the end is exclusive */
		addr_of(some_data),
		addr_of(_einittext),
		addr_of(_stext) - 4,
	};
	for (unsigned long a : addrs) {
		char name[KSYM_NAME_LEN];
		name[0] = 'x';
		unsigned long size, offset;
		KEXPECT_TRUE(t, kallsyms_lookup(a, &size, &offset, nullptr, name) == nullptr);
		KEXPECT_EQ(t, name[0], '\0');
		KEXPECT_EQ(t, kallsyms_lookup_size_offset(a, &size, &offset), 0);
		KEXPECT_EQ(t, lookup_symbol_name(a, name), -ERANGE);
	}
}

void lookup_name_gives_address(ktest *t)
{
	struct row {
		const char *name;
		unsigned long addr;
	};
	const row rows[] = {
		{"kallsyms_test_first", addr_of(kallsyms_test_first)},
		{"kallsyms_test_alias_a", addr_of(kallsyms_test_alias_a)},
		{"kallsyms_test_alias_b", addr_of(kallsyms_test_alias_b)},
		{"kallsyms_test_local", local_fn()},
		{"kallsyms_test_weak", addr_of(kallsyms_test_weak)},
		{"kallsyms_test_init_fn", addr_of(kallsyms_test_init_fn)},
		{"kallsyms_lookup_name", reinterpret_cast<unsigned long>(&kallsyms_lookup_name)},
		{"_stext", addr_of(_stext)},
		{"_einittext", addr_of(_einittext)},
		{"kallsyms_test_firs", 0},   /* a prefix of a name */
		{"kallsyms_test_firstx", 0}, /* a name extended */
		{"no_such_symbol_anywhere", 0},
		{"kallsyms_num_syms", 0}, /* data, not in the table */
		{"", 0},
	};
	for (const row &r : rows)
		KEXPECT_EQ(t, kallsyms_lookup_name(r.name), r.addr);

	unsigned int first = 1, last = 1;
	KEXPECT_EQ(t, kallsyms_lookup_names("no_such_symbol_anywhere", &first, &last), -ESRCH);
	KEXPECT_EQ(t, kallsyms_lookup_names("kallsyms_test_second", &first, &last), 0);
	KEXPECT_EQ(t, first, last);
}

void type_letters_follow_binding(ktest *t)
{
	struct row {
		unsigned long addr;
		char type;
	};
	const row rows[] = {
		{addr_of(kallsyms_test_first), 'T'},
		{local_fn(), 't'},
		{addr_of(kallsyms_test_weak), 'W'},
		{addr_of(kallsyms_test_init_fn), 'T'},
	};
	for (const row &r : rows) {
		KASSERT_TRUE(t, is_ksym_addr(r.addr));
		unsigned long pos = get_symbol_pos(r.addr, nullptr, nullptr);
		KEXPECT_EQ(t, kallsyms_get_symbol_type(get_symbol_offset(pos)), r.type);
	}
}

void sprint_symbol_formats_name_offset_size(ktest *t)
{
	struct row {
		int (*fn)(char *, unsigned long);
		unsigned long addr;
		const char *want;
	};
	const row rows[] = {
		{sprint_symbol, addr_of(kallsyms_test_first), "kallsyms_test_first+0x0/0x10"},
		{sprint_symbol, addr_of(kallsyms_test_first) + 12, "kallsyms_test_first+0xc/0x10"},
		{sprint_symbol, addr_of(kallsyms_test_second), "kallsyms_test_second+0x0/0x8"},
		{sprint_symbol, addr_of(kallsyms_test_alias_b) + 4, "kallsyms_test_alias_a+0x4/0x20"},
		{sprint_symbol, 0x1234, "0x1234"},
		{sprint_symbol_no_offset, addr_of(kallsyms_test_first) + 12, "kallsyms_test_first"},
		{sprint_symbol_no_offset, 0x1234, "0x1234"},
		/* A return address just past a function belongs to the call inside it. */
		{sprint_backtrace, addr_of(kallsyms_test_second), "kallsyms_test_first+0x10/0x10"},
		{sprint_backtrace, addr_of(kallsyms_test_first) + 8, "kallsyms_test_first+0x8/0x10"},
		{sprint_backtrace, addr_of(kallsyms_test_init_fn) + 12, "kallsyms_test_init_fn+0xc/0xc"},
		{sprint_backtrace, 0x1234, "0x1234"},
	};
	for (const row &r : rows) {
		char buf[KSYM_SYMBOL_LEN];
		memset(buf, 'x', sizeof(buf));
		int len = r.fn(buf, r.addr);
		KEXPECT_STREQ(t, buf, r.want);
		KEXPECT_EQ(t, len, static_cast<int>(strlen(r.want)));
	}
}

struct walk {
	unsigned int count;
	unsigned int stop_at;
	unsigned long last_addr;
	bool ordered;
	unsigned long alias_addr;
	char first_alias[KSYM_NAME_LEN];
};

int count_symbol(void *data, const char *name, unsigned long addr)
{
	auto *w = static_cast<walk *>(data);
	if (addr < w->last_addr)
		w->ordered = false;
	w->last_addr = addr;
	if (addr == w->alias_addr && !w->first_alias[0])
		strlcpy(w->first_alias, name, sizeof(w->first_alias));
	if (++w->count == w->stop_at)
		return 77;
	return 0;
}

void iteration_visits_every_symbol_in_address_order(ktest *t)
{
	walk w = {};
	w.ordered = true;
	KEXPECT_EQ(t, kallsyms_on_each_symbol(count_symbol, &w), 0);
	KEXPECT_EQ(t, w.count, kallsyms_num_syms);
	KEXPECT_TRUE(t, w.ordered);

	walk stop = {};
	stop.stop_at = 3;
	KEXPECT_EQ(t, kallsyms_on_each_symbol(count_symbol, &stop), 77);
	KEXPECT_EQ(t, stop.count, 3u);
}

void alias_lookup_reports_first_in_table_order(ktest *t)
{
	walk w = {};
	w.alias_addr = addr_of(kallsyms_test_alias_a);
	kallsyms_on_each_symbol(count_symbol, &w);
	KEXPECT_STREQ(t, w.first_alias, "kallsyms_test_alias_a");

	char name[KSYM_NAME_LEN];
	KEXPECT_EQ(t, lookup_symbol_name(addr_of(kallsyms_test_alias_b), name), 0);
	KEXPECT_STREQ(t, name, w.first_alias);
}

struct matches {
	unsigned int calls;
	unsigned long addr;
	int result;
};

int note_match(void *data, unsigned long addr)
{
	auto *m = static_cast<matches *>(data);
	m->calls++;
	m->addr = addr;
	return m->result;
}

void match_iteration_calls_once_per_named_symbol(ktest *t)
{
	matches m = {};
	KEXPECT_EQ(t, kallsyms_on_each_match_symbol(note_match, "kallsyms_test_alias_b", &m), 0);
	KEXPECT_EQ(t, m.calls, 1u);
	KEXPECT_EQ(t, m.addr, addr_of(kallsyms_test_alias_b));

	matches none = {};
	KEXPECT_EQ(t, kallsyms_on_each_match_symbol(note_match, "no_such_symbol_anywhere", &none), 0);
	KEXPECT_EQ(t, none.calls, 0u);

	matches stop = {0, 0, -5};
	KEXPECT_EQ(t, kallsyms_on_each_match_symbol(note_match, "kallsyms_test_weak", &stop), -5);
	KEXPECT_EQ(t, stop.calls, 1u);
}

void expansion_truncates_to_buffer(ktest *t)
{
	unsigned long pos = get_symbol_pos(addr_of(kallsyms_test_first), nullptr, nullptr);
	unsigned int off = get_symbol_offset(pos);
	char buf[8];
	memset(buf, 'x', sizeof(buf));
	unsigned int next = kallsyms_expand_symbol(off, buf, 6);
	KEXPECT_STREQ(t, buf, "kalls");
	KEXPECT_EQ(t, buf[6], 'x');
	KEXPECT_EQ(t, next, get_symbol_offset(pos + 1));
}

void cxx_functions_are_known_by_plain_names(ktest *t)
{
	const unsigned long fn = reinterpret_cast<unsigned long>(&kallsyms_test_static);
	char want[KSYM_SYMBOL_LEN], got[KSYM_SYMBOL_LEN];
	unsigned long size = 0, offset = 0;

	KASSERT_EQ(t, kallsyms_lookup_size_offset(fn + 4, &size, &offset), 1);
	KEXPECT_EQ(t, offset, 4ul);
	snprintf(want, sizeof(want), "kallsyms_test_static+0x4/%#lx", size);
	snprintf(got, sizeof(got), "%pS", reinterpret_cast<void *>(fn + 4));
	KEXPECT_STREQ(t, got, want);
	snprintf(got, sizeof(got), "%ps", reinterpret_cast<void *>(fn));
	KEXPECT_STREQ(t, got, "kallsyms_test_static");

	KEXPECT_EQ(t, kallsyms_lookup_name("kallsyms_test_static"), fn);
	/* The object file's own spelling is not a name the table knows. */
	KEXPECT_EQ(t, kallsyms_lookup_name("_ZN12_GLOBAL__N_120kallsyms_test_staticEi"), 0ul);
}

struct match_list {
	unsigned int count;
	unsigned long addr[2];
};

int collect_match(void *data, unsigned long addr)
{
	auto *m = static_cast<match_list *>(data);
	if (m->count < ARRAY_SIZE(m->addr))
		m->addr[m->count] = addr;
	m->count++;
	return 0;
}

void functions_sharing_a_plain_name_all_stay(ktest *t)
{
	const unsigned long global = reinterpret_cast<unsigned long>(&kallsyms_test_ns::kallsyms_test_shared);
	const unsigned long local = reinterpret_cast<unsigned long>(
		static_cast<long (*)(long)>(&kallsyms_test_shared));

	unsigned int first = 0, last = 0;
	KASSERT_EQ(t, kallsyms_lookup_names("kallsyms_test_shared", &first, &last), 0);
	KEXPECT_EQ(t, last, first + 1);
	/* A lookup by name prefers the global function. */
	KEXPECT_EQ(t, kallsyms_lookup_name("kallsyms_test_shared"), global);

	match_list found = {};
	KEXPECT_EQ(t, kallsyms_on_each_match_symbol(collect_match, "kallsyms_test_shared", &found), 0);
	KASSERT_EQ(t, found.count, 2u);
	KEXPECT_EQ(t, found.addr[0], global);
	KEXPECT_EQ(t, found.addr[1], local);

	/* Lookup by address is unchanged: each one is itself, at offset 0. */
	const unsigned long both[] = {global, local};
	for (unsigned long addr : both) {
		char name[KSYM_NAME_LEN];
		unsigned long size = 0, offset = 1;
		KASSERT_TRUE(t, kallsyms_lookup(addr, &size, &offset, nullptr, name) != nullptr);
		KEXPECT_STREQ(t, name, "kallsyms_test_shared");
		KEXPECT_EQ(t, offset, 0ul);
	}
	KEXPECT_EQ(t, kallsyms_test_ns::kallsyms_test_shared(1) + kallsyms_test_shared(1L), 11);
}

const ktest_case kallsyms_cases[] = {
	KTEST_CASE(known_layout_is_as_written),
	KTEST_CASE(lookup_gives_name_offset_and_size),
	KTEST_CASE(lookup_outside_text_finds_nothing),
	KTEST_CASE(lookup_name_gives_address),
	KTEST_CASE(type_letters_follow_binding),
	KTEST_CASE(sprint_symbol_formats_name_offset_size),
	KTEST_CASE(iteration_visits_every_symbol_in_address_order),
	KTEST_CASE(alias_lookup_reports_first_in_table_order),
	KTEST_CASE(match_iteration_calls_once_per_named_symbol),
	KTEST_CASE(expansion_truncates_to_buffer),
	KTEST_CASE(cxx_functions_are_known_by_plain_names),
	KTEST_CASE(functions_sharing_a_plain_name_all_stay),
	{},
};

} // namespace

KTEST_SUITE(kallsyms, KTEST_EARLY, kallsyms_cases);
