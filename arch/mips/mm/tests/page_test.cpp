/*
 * The generated clear_page and copy_page: they run on guarded pages and
 * touch exactly the page they are given, and every parameter set the
 * generator accepts (other line sizes, hints and distances) yields code that
 * a small interpreter of the generated instructions finds to store each word
 * once, load only the source page and prefetch only inside the two pages.
 * Prefetches are no-ops on the emulator, so only the interpreter can see
 * them; on hardware a prepare-for-store prefetch past the page would wipe a
 * line of the next one.
 */
#include <asm/cacheflush.h>
#include <asm/cpu-info.h>
#include <asm/page.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/string.h>

#include "../page-gen.h"

extern "C" {
extern u32 __clear_page_start[], __clear_page_end[];
extern u32 __copy_page_start[], __copy_page_end[];
void build_clear_page(void);
void build_copy_page(void);
}

namespace {

constexpr u32 JR_RA = 0x03e00008, NOP = 0, SELF_BRANCH = 0x1000ffff;
constexpr unsigned int PREPARE_FOR_STORE = 30;
constexpr unsigned int A0 = 4, A1 = 5, RA = 31;

/* Three pages each: the page under test between two guard pages. */
alignas(PAGE_SIZE) u8 dst_area[3 * PAGE_SIZE];
alignas(PAGE_SIZE) u8 src_area[3 * PAGE_SIZE];
alignas(PAGE_SIZE) u8 expect_area[3 * PAGE_SIZE];

/* Room for the largest routine plus slack, so an overflow reaches the
 * generator's own check before it reaches anything else. */
alignas(32) u32 clear_code[CLEAR_PAGE_WORDS + 64];
alignas(32) u32 copy_code[COPY_PAGE_WORDS + 64];

void fill(u8 *p, size_t n, u32 seed)
{
	ktest_rng rng{seed};
	for (size_t i = 0; i < n; i += 4) {
		u32 v = rng.next();
		memcpy(p + i, &v, 4);
	}
}

/* ---- an interpreter for the instructions the generator emits ---------- */

enum class mode { clear, copy };

struct sim_result {
	const char *error; /* null when the run was sound */
	u32 error_word;
	int loops;          /* backward branches seen */
	u32 iters[4];       /* executions of each, in code order */
	u32 prefetches;
};

struct sim {
	const u32 *code;
	int n;
	mode m;
	const page_gen_params *par;
	u32 r[32];
	u32 dst, src;
	u8 stored[PAGE_SIZE / 4];
	int bne_at[4];
	sim_result res;

	bool in_page(u32 addr, u32 page) { return addr - page < PAGE_SIZE; }

	void fail(const char *why, u32 word)
	{
		if (!res.error) {
			res.error = why;
			res.error_word = word;
		}
	}

	void store(u32 addr, u32 value, unsigned int size, u32 w)
	{
		if (!in_page(addr, dst) || !in_page(addr + size - 1, dst) || addr % size)
			return fail("store outside the destination page or misaligned", w);
		/* A copy stores what it loaded from the same offset of the source;
		 * loads yield their own address, so the value says where it came from. */
		u32 want = m == mode::clear ? 0 : src + (addr - dst);
		if (value != want)
			return fail("stored value is not the source word of this offset", w);
		for (unsigned int i = 0; i < size; i += 4) {
			if (stored[(addr - dst + i) / 4]++)
				return fail("word stored twice", w);
		}
	}

	u32 load(u32 addr, u32 w)
	{
		if (m != mode::copy || !in_page(addr, src) || addr % 4)
			fail("load outside the source page or misaligned", w);
		return addr;
	}

	void prefetch(unsigned int hint, unsigned int base, u32 addr, u32 w)
	{
		res.prefetches++;
		if (base == A0 && (!in_page(addr, dst) || hint != par->pref_dst_mode))
			fail("store prefetch outside the destination page or with the wrong hint", w);
		else if (base == A1 && (!in_page(addr, src) || hint != par->pref_src_mode))
			fail("load prefetch outside the source page or with the wrong hint", w);
		else if (base != A0 && base != A1)
			fail("prefetch through an unexpected register", w);
		else if (base == A0 && hint == PREPARE_FOR_STORE && line_written(addr))
			fail("prepare-for-store prefetch of a line already written", w);
	}

	/* Prepare-for-store claims the line without reading it: on hardware,
	 * whatever was stored there before is lost. */
	bool line_written(u32 addr)
	{
		u32 line = par->cache_line_size ? par->cache_line_size : 4;
		u32 first = (addr & ~(line - 1)) - dst;
		for (u32 off = first; off < first + line; off += 4)
			if (stored[off / 4])
				return true;
		return false;
	}

	int loop_slot(int pc)
	{
		for (int i = 0; i < res.loops; i++)
			if (bne_at[i] == pc)
				return i;
		if (res.loops == 4)
			return -1;
		bne_at[res.loops] = pc;
		return res.loops++;
	}

	void run()
	{
		constexpr u32 RETURN = 0xfffffff0;
		int pc = 0;
		int pending = -2; /* target index after a delay slot; -2 none, -1 return */
		r[A0] = dst;
		r[A1] = src;
		r[RA] = RETURN;

		for (u32 steps = 0; steps < 100000; steps++) {
			if (pc < 0 || pc >= n)
				return fail("ran outside the generated code", 0);
			u32 w = code[pc];
			unsigned int op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31,
				     rd = (w >> 11) & 31, sa = (w >> 6) & 31, fn = w & 63;
			s32 imm = static_cast<s16>(w & 0xffff);
			bool in_delay = pending != -2;
			int branch = -2;

			if (op == 0 && fn == 0x00) {
				if (rd)
					r[rd] = r[rt] << sa;
			} else if (op == 0 && fn == 0x21) {
				r[rd] = r[rs] + r[rt];
			} else if (op == 0 && fn == 0x08) {
				if (r[rs] != RETURN)
					return fail("jr to somewhere else than the return address", w);
				branch = -1;
			} else if (op == 0x05) {
				int slot = loop_slot(pc);
				if (slot < 0 || imm >= 0)
					return fail("more than four loops, or a forward branch", w);
				res.iters[slot]++;
				branch = r[rs] != r[rt] ? pc + 1 + imm : pc + 2;
			} else if (op == 0x09) {
				r[rt] = r[rs] + static_cast<u32>(imm);
			} else if (op == 0x0d) {
				r[rt] = r[rs] | (w & 0xffff);
			} else if (op == 0x0f) {
				r[rt] = (w & 0xffff) << 16;
			} else if (op == 0x23) {
				r[rt] = load(r[rs] + static_cast<u32>(imm), w);
			} else if (op == 0x2b) {
				store(r[rs] + static_cast<u32>(imm), r[rt], 4, w);
			} else if (op == 0x3f) {
				store(r[rs] + static_cast<u32>(imm), r[rt], 8, w);
			} else if (op == 0x33) {
				prefetch(rt, rs, r[rs] + static_cast<u32>(imm), w);
			} else {
				return fail("instruction the generator should not emit", w);
			}
			r[0] = 0;
			if (res.error)
				return;

			if (in_delay) {
				if (branch != -2)
					return fail("branch in a delay slot", w);
				if (pending == -1) {
					for (u32 i = 0; i < PAGE_SIZE / 4; i++)
						if (stored[i] != 1)
							return fail("a word of the page was not stored", 0);
					return;
				}
				pc = pending;
				pending = -2;
			} else {
				pending = branch;
				pc++;
			}
		}
		fail("did not return", 0);
	}
};

sim_result simulate(const u32 *code, int n, mode m, const page_gen_params &par)
{
	static sim s; /* too big for the stack */
	memset(&s, 0, sizeof(s));
	s.code = code;
	s.n = n;
	s.m = m;
	s.par = &par;
	s.dst = 0x80200000;
	s.src = 0x80400000;
	s.run();
	return s.res;
}

/* ---- running routines on guarded pages -------------------------------- */

void check_clear(ktest *t, void (*fn)(void *), const char *what)
{
	fill(dst_area, sizeof(dst_area), 0x1234567);
	memcpy(expect_area, dst_area, sizeof(dst_area));
	memset(expect_area + PAGE_SIZE, 0, PAGE_SIZE);

	fn(dst_area + PAGE_SIZE);

	if (!KEXPECT_MEMEQ(t, dst_area, expect_area, sizeof(dst_area)))
		ktest_fail(t, __FILE__, __LINE__, "%s: not exactly one page cleared", what);
}

void check_copy(ktest *t, void (*fn)(void *, void *), const char *what)
{
	fill(dst_area, sizeof(dst_area), 0x2468ace);
	fill(src_area, sizeof(src_area), 0x1357bdf);
	memcpy(expect_area, dst_area, sizeof(dst_area));
	memcpy(expect_area + PAGE_SIZE, src_area + PAGE_SIZE, PAGE_SIZE);

	fn(dst_area + PAGE_SIZE, src_area + PAGE_SIZE);

	if (!KEXPECT_MEMEQ(t, dst_area, expect_area, sizeof(dst_area)))
		ktest_fail(t, __FILE__, __LINE__, "%s: not exactly one page copied", what);
	/* The source is only read. */
	fill(expect_area, sizeof(expect_area), 0x1357bdf);
	KEXPECT_MEMEQ(t, src_area, expect_area, sizeof(src_area));
}

/* ---- the routines generated at boot ----------------------------------- */

void clear_page_zeroes_exactly_one_page(ktest *t)
{
	check_clear(t, clear_page, "clear_page");
}

void copy_page_copies_exactly_one_page(ktest *t)
{
	check_copy(t, copy_page, "copy_page");
}

/* The return is the last thing generated, inside the area, and the rest of
 * the area is untouched. */
void check_area_ends_in_return(ktest *t, const u32 *start, const u32 *end, unsigned int words)
{
	KASSERT_EQ(t, static_cast<unsigned int>(end - start), words);
	int ret = -1;
	for (int i = 0; i < static_cast<int>(words); i++) {
		if (start[i] == JR_RA) {
			KEXPECT_EQ(t, ret, -1);
			ret = i;
		}
	}
	KASSERT_TRUE(t, ret > 0);
	KASSERT_TRUE(t, ret + 2 <= static_cast<int>(words));
	KEXPECT_EQ(t, start[ret + 1], NOP);
	for (int i = ret + 2; i < static_cast<int>(words); i++)
		KEXPECT_EQ(t, start[i], 0u);
}

void generated_code_ends_in_return_within_its_area(ktest *t)
{
	check_area_ends_in_return(t, __clear_page_start, __clear_page_end, CLEAR_PAGE_WORDS);
	check_area_ends_in_return(t, __copy_page_start, __copy_page_end, COPY_PAGE_WORDS);
}

/* What runs is what the generator makes of this processor's parameters, and
 * the interpreter finds it sound. */
void boot_routines_match_this_processor(ktest *t)
{
	page_gen_params par;
	set_prefetch_parameters(&par);
	KEXPECT_EQ(t, par.cache_line_size, static_cast<unsigned int>(current_cpu_data.dcache.linesz));

	memset(clear_code, 0, sizeof(clear_code));
	u32 *e = page_gen_clear(clear_code, clear_code + CLEAR_PAGE_WORDS, &par);
	KEXPECT_MEMEQ(t, clear_code, __clear_page_start, (e - clear_code) * sizeof(u32));
	memset(copy_code, 0, sizeof(copy_code));
	e = page_gen_copy(copy_code, copy_code + COPY_PAGE_WORDS, &par);
	KEXPECT_MEMEQ(t, copy_code, __copy_page_start, (e - copy_code) * sizeof(u32));

	sim_result c = simulate(__clear_page_start, CLEAR_PAGE_WORDS, mode::clear, par);
	KEXPECT_STREQ(t, c.error ? c.error : "", "");
	KEXPECT_GT(t, c.prefetches, 0u);
	sim_result p = simulate(__copy_page_start, COPY_PAGE_WORDS, mode::copy, par);
	KEXPECT_STREQ(t, p.error ? p.error : "", "");
	KEXPECT_GT(t, p.prefetches, 0u);
}

/* A second call of either generator leaves the area alone. */
void second_generation_does_nothing(ktest *t)
{
	unsigned long flags;
	local_irq_save(flags);
	u32 first_clear = __clear_page_start[0], first_copy = __copy_page_start[0];
	__clear_page_start[0] = SELF_BRANCH;
	__copy_page_start[0] = SELF_BRANCH;
	build_clear_page();
	build_copy_page();
	u32 after_clear = __clear_page_start[0], after_copy = __copy_page_start[0];
	__clear_page_start[0] = first_clear;
	__copy_page_start[0] = first_copy;
	local_flush_icache_range(reinterpret_cast<unsigned long>(__clear_page_start),
				 reinterpret_cast<unsigned long>(__clear_page_end));
	local_flush_icache_range(reinterpret_cast<unsigned long>(__copy_page_start),
				 reinterpret_cast<unsigned long>(__copy_page_end));
	local_irq_restore(flags);

	KEXPECT_EQ(t, after_clear, SELF_BRANCH);
	KEXPECT_EQ(t, after_copy, SELF_BRANCH);
}

/* ---- other parameter sets --------------------------------------------- */

struct variant {
	const char *name;
	page_gen_params par;
	bool runs_here;       /* false when the code needs 64-bit registers */
	u32 clear_iters[2];   /* loop-blocks of each clear loop, prefetching first */
	u32 copy_iters[3];    /* prefetch both, store only, none */
	bool prefetches;
};

constexpr page_gen_params params(unsigned int word, unsigned int line, unsigned int clear_bias,
				 unsigned int load_bias, unsigned int store_bias, unsigned int src,
				 unsigned int dst, bool r6 = false)
{
	return {word, 4, line, clear_bias, load_bias, store_bias, src, dst, r6};
}

const variant variants[] = {
	{"16-byte line", params(4, 16, 128, 256, 128, 4, 30), true, {124, 4}, {120, 4, 4}, true},
	/* 32-byte loop-blocks of eight stores and one prefetch: 124 prefetching
	 * blocks, then 4 without. */
	{"32-byte line", params(4, 32, 128, 256, 128, 4, 30), true, {124, 4}, {120, 4, 4}, true},
	{"64-byte line", params(4, 64, 128, 256, 128, 4, 30), true, {62, 2}, {60, 2, 2}, true},
	{"128-byte line", params(4, 128, 128, 256, 128, 4, 30), true, {31, 1}, {30, 1, 1}, true},
	/* Equal load and store distances: no store-only loop. */
	{"first SB1 revisions", params(4, 32, 128, 128, 128, 0, 1), true, {124, 4}, {124, 4}, true},
	{"no prefetch distance", params(4, 16, 0, 0, 0, 4, 30), true, {128}, {128}, false},
	{"distance of a whole page", params(4, 16, 4096, 4096, 4096, 4, 30), true, {128}, {128}, true},
	{"no data cache", params(4, 0, 128, 256, 128, 4, 30), true, {124, 4}, {120, 4, 4}, false},
	{"64-bit registers", params(8, 32, 128, 256, 128, 4, 30), false, {62, 2}, {120, 4, 4}, true},
	{"Release 6 offsets", params(4, 32, 128, 256, 128, 4, 5, true), true, {124, 4}, {120, 4, 4}, true},
};

void expect_iters(ktest *t, const char *name, const char *what, const sim_result &s,
		  const u32 *want, int n)
{
	if (s.error)
		return;
	int loops = 0;
	while (loops < n && want[loops])
		loops++;
	if (s.loops != loops)
		ktest_fail(t, __FILE__, __LINE__, "%s %s: %d loops, want %d", name, what, s.loops,
			   loops);
	for (int i = 0; i < loops && i < s.loops; i++)
		if (s.iters[i] != want[i])
			ktest_fail(t, __FILE__, __LINE__, "%s %s: loop %d ran %u blocks, want %u",
				   name, what, i, s.iters[i], want[i]);
}

void every_parameter_set_generates_sound_routines(ktest *t)
{
	for (const variant &v : variants) {
		memset(clear_code, 0, sizeof(clear_code));
		memset(copy_code, 0, sizeof(copy_code));
		u32 *ce = page_gen_clear(clear_code, clear_code + CLEAR_PAGE_WORDS, &v.par);
		u32 *pe = page_gen_copy(copy_code, copy_code + COPY_PAGE_WORDS, &v.par);
		KEXPECT_EQ(t, ce[-2], JR_RA);
		KEXPECT_EQ(t, pe[-2], JR_RA);

		sim_result c = simulate(clear_code, CLEAR_PAGE_WORDS, mode::clear, v.par);
		sim_result p = simulate(copy_code, COPY_PAGE_WORDS, mode::copy, v.par);
		if (c.error)
			ktest_fail(t, __FILE__, __LINE__, "%s clear: %s (word %08x)", v.name, c.error,
				   c.error_word);
		if (p.error)
			ktest_fail(t, __FILE__, __LINE__, "%s copy: %s (word %08x)", v.name, p.error,
				   p.error_word);
		expect_iters(t, v.name, "clear", c, v.clear_iters, 2);
		expect_iters(t, v.name, "copy", p, v.copy_iters, 3);
		KEXPECT_EQ(t, c.prefetches > 0, v.prefetches);
		KEXPECT_EQ(t, p.prefetches > 0, v.prefetches);

		local_flush_icache_range(reinterpret_cast<unsigned long>(clear_code),
					 reinterpret_cast<unsigned long>(ce));
		local_flush_icache_range(reinterpret_cast<unsigned long>(copy_code),
					 reinterpret_cast<unsigned long>(pe));
		if (v.runs_here)
			check_clear(t, reinterpret_cast<void (*)(void *)>(clear_code), v.name);
		check_copy(t, reinterpret_cast<void (*)(void *, void *)>(copy_code), v.name);
	}
}

/* The interpreter itself catches the faults it is there for. */
void interpreter_rejects_unsound_code(ktest *t)
{
	page_gen_params par = params(4, 16, 128, 256, 128, 4, 30);
	struct broken {
		const char *name;
		u32 words[4];
		mode m;
	};
	const broken cases[] = {
		/* pref 30, 4096(a0): the next page's first line */
		{"prefetch past the page", {0xcc9e1000, JR_RA, NOP}, mode::clear},
		/* only the first word is cleared */
		{"page not filled", {0xac800000, JR_RA, NOP}, mode::clear},
		/* lw t0, 4(a1); sw t0, 0(a0): the wrong source word */
		{"word from another offset", {0x8ca80004, 0xac880000, JR_RA, NOP}, mode::copy},
		/* sw zero, 0(a0) twice */
		{"word stored twice", {0xac800000, 0xac800000, JR_RA, NOP}, mode::clear},
		/* sw zero, 0(a0); pref 30, 12(a0): the stored word's line is claimed */
		{"line claimed after a store", {0xac800000, 0xcc9e000c, JR_RA, NOP}, mode::clear},
	};
	for (const broken &b : cases) {
		sim_result s = simulate(b.words, 4, b.m, par);
		if (!s.error)
			ktest_fail(t, __FILE__, __LINE__, "%s: accepted", b.name);
	}
}

const ktest_case cases[] = {
	KTEST_CASE(clear_page_zeroes_exactly_one_page),
	KTEST_CASE(copy_page_copies_exactly_one_page),
	KTEST_CASE(generated_code_ends_in_return_within_its_area),
	KTEST_CASE(boot_routines_match_this_processor),
	KTEST_CASE(second_generation_does_nothing),
	KTEST_CASE(every_parameter_set_generates_sound_routines),
	KTEST_CASE(interpreter_rejects_unsound_code),
	{},
};

} // namespace

KTEST_SUITE(page, KTEST_EARLY, cases);
