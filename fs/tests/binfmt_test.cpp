/*
 * The executable formats on buffers: the "#!" line parser over the cases a
 * script can present (blanks, tabs, NUL, no newline, a line filling the
 * buffer), the ELF header rules of the loader, and the o32 system-call
 * table the entry dispatches through.
 */
#include <asm/syscall.h>
#include <uapi/vorix/elf.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/string.h>
#include <vorix/syscalls.h>

#include "../binfmt_elf.h"
#include "../binfmt_script.h"

/* The indirect-call handler of slot 0, an assembly routine. */
extern "C" void sys_syscall(void);

namespace {

constexpr size_t BUF = 256;

struct shebang_case {
	const char *what;
	const char *text; /* the file's first bytes; the rest is zeros */
	size_t len;       /* bytes of text, NULs included */
	int result;
	const char *name; /* expected interpreter, when result is 0 */
	const char *arg;  /* expected argument, or null */
};

#define TEXT(s) s, sizeof(s) - 1

const shebang_case shebang_cases[] = {
	{"plain line", TEXT("#!/bin/sh\nexit 0\n"), 0, "/bin/sh", nullptr},
	{"one argument of inner blanks", TEXT("#! /bin/sh -x -e \nrest"), 0, "/bin/sh", "-x -e"},
	{"tab before newline", TEXT("#!/bin/sh\t\n"), 0, "/bin/sh", nullptr},
	{"no newline, zero padding ends it", TEXT("#!/bin/true"), 0, "/bin/true", nullptr},
	{"NUL hides the newline", TEXT("#!/bin/sh\0 -x\n"), 0, "/bin/sh", nullptr},
	{"not a script", TEXT("\177ELF"), -ENOEXEC, nullptr, nullptr},
	{"only blanks after the magic", TEXT("#!   \t\n"), -ENOEXEC, nullptr, nullptr},
};

/* Whether the case gives what it should. */
bool run_shebang(ktest *, const shebang_case &c)
{
	char buf[BUF];
	struct shebang_line line;

	memset(buf, 0, sizeof(buf));
	memcpy(buf, c.text, c.len);
	if (parse_shebang(buf, sizeof(buf), &line) != c.result)
		return false;
	if (c.result)
		return true;
	/* The loader terminates the pieces in place, as here. */
	*line.end = '\0';
	if (line.sep)
		*line.sep = '\0';
	if (strcmp(line.name, c.name) != 0)
		return false;
	if (!c.arg)
		return line.arg == nullptr;
	return line.arg && strcmp(line.arg, c.arg) == 0;
}

void shebang_lines_parse_as_the_loader_reads_them(ktest *t)
{
	for (const shebang_case &c : shebang_cases) {
		if (!run_shebang(t, c))
			ktest_fail(t, __FILE__, __LINE__, "case: %s", c.what);
	}
}

/* A path that fills the buffer without newline, blank or NUL may have
 * been cut short. */
void shebang_path_filling_the_buffer_is_refused(ktest *t)
{
	char buf[BUF];
	struct shebang_line line;

	buf[0] = '#';
	buf[1] = '!';
	/* Blanks to the end and no newline: no interpreter. */
	memset(buf + 2, ' ', BUF - 2);
	KEXPECT_EQ(t, parse_shebang(buf, sizeof(buf), &line), -ENOEXEC);

	memset(buf + 2, 'a', BUF - 2);
	KEXPECT_EQ(t, parse_shebang(buf, sizeof(buf), &line), -ENOEXEC);

	/* One blank inside makes it a path and an argument cut before the
	 * last byte. */
	buf[100] = ' ';
	KEXPECT_EQ(t, parse_shebang(buf, sizeof(buf), &line), 0);
	KEXPECT_TRUE(t, line.end == buf + BUF - 1);
	KEXPECT_TRUE(t, line.arg == buf + 101);
}

struct elf32_hdr good_header(void)
{
	struct elf32_hdr h;

	memset(&h, 0, sizeof(h));
	memcpy(h.e_ident, ELFMAG, SELFMAG);
	h.e_ident[EI_CLASS] = ELFCLASS32;
	h.e_type = ET_EXEC;
	h.e_machine = EM_MIPS;
	h.e_flags = EF_MIPS_ABI_O32;
	return h;
}

void elf_headers_follow_the_o32_rules(ktest *t)
{
	static const struct {
		const char *what;
		int field; /* 0 flags, 1 type, 2 machine, 3 class, 4 magic */
		u32 value;
		int program, interpreter;
	} cases[] = {
		{"o32 ET_EXEC", 0, EF_MIPS_ABI_O32, 0, 0},
		{"no ABI named", 0, 0, 0, 0},
		{"2008 NaN is the processor's decision", 0, EF_MIPS_NAN2008, 0, 0},
		{"n32", 0, EF_MIPS_ABI2, -ENOEXEC, -ENOEXEC},
		{"64-bit FP registers", 0, EF_MIPS_FP64, -ENOEXEC, -ENOEXEC},
		{"o64 ABI field", 0, 0x2000, -ENOEXEC, -ENOEXEC},
		{"ET_DYN", 1, ET_DYN, 0, 0},
		{"ET_REL: no program, but an interpreter's type is checked later", 1, 1, -ENOEXEC, 0},
		{"x86 machine", 2, 3, -ENOEXEC, -ENOEXEC},
		{"64-bit class", 3, 2, -ENOEXEC, -ENOEXEC},
		{"bad magic", 4, 0, -ENOEXEC, -ENOEXEC},
	};

	for (const auto &c : cases) {
		struct elf32_hdr h = good_header();

		switch (c.field) {
		case 0: h.e_flags = c.value; break;
		case 1: h.e_type = static_cast<Elf32_Half>(c.value); break;
		case 2: h.e_machine = static_cast<Elf32_Half>(c.value); break;
		case 3: h.e_ident[EI_CLASS] = static_cast<unsigned char>(c.value); break;
		default: h.e_ident[1] = 'e'; break;
		}
		if (elf_check_header(&h, true) != c.program || elf_check_header(&h, false) != c.interpreter)
			ktest_fail(t, __FILE__, __LINE__, "case: %s", c.what);
	}
}

/* 453 slots; the 76 "not implemented" ones answer ENOSYS, and the
 * indirect call refuses itself and numbers past the table. */
void syscall_table_answers_enosys_where_nothing_is_implemented(ktest *t)
{
	static const unsigned int ni_slots[] = {4017, 4018, 4028, 4150, 4308, 4370, 4392, 4443, 4450};
	const unsigned long ni = reinterpret_cast<unsigned long>(&sys_ni_syscall);

	KEXPECT_EQ(t, sizeof(sys_call_table) / sizeof(sys_call_table[0]), 453u);
	for (unsigned int nr : ni_slots)
		KEXPECT_EQ(t, sys_call_table[nr - __NR_O32_BASE], ni);
	KEXPECT_EQ(t, sys_ni_syscall(), -ENOSYS);
	KEXPECT_EQ(t, sys_call_table[__NR_execve - __NR_O32_BASE], reinterpret_cast<unsigned long>(&sys_execve));
	KEXPECT_EQ(t, sys_call_table[0], reinterpret_cast<unsigned long>(&sys_syscall));
}

const ktest_case cases[] = {
	KTEST_CASE(shebang_lines_parse_as_the_loader_reads_them),
	KTEST_CASE(shebang_path_filling_the_buffer_is_refused),
	KTEST_CASE(elf_headers_follow_the_o32_rules),
	KTEST_CASE(syscall_table_answers_enosys_where_nothing_is_implemented),
	{},
};

} // namespace

KTEST_SUITE(binfmt, KTEST_LATE, cases);
