/*
 * clear_page and copy_page, generated at boot for the probed processor: a
 * straight loop over one loop-block at a time, unrolled in two halves, with
 * prefetches a fixed distance ahead of the stores (and, for a copy, of the
 * loads), followed by the same loop without prefetches for the last bytes
 * of the page, so that no prefetch reaches the page after it.
 */
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/page.h>
#include <asm/uasm.h>
#include <vorix/bug.h>
#include <vorix/kernel.h>

#include "page-gen.h"

extern "C" {
extern u32 __clear_page_start[], __clear_page_end[];
extern u32 __copy_page_start[], __copy_page_end[];
}

/*
 * The two reserved text areas. Until generated, each begins with a branch to
 * itself, so an early caller spins visibly instead of running garbage.
 */
#define PAGE_AREA(name, words)                         \
	"	.align	5\n"                                \
	"	.globl	" #name "\n"                        \
	"	.type	" #name ", @function\n"             \
	"	.globl	__" #name "_start\n"                \
	#name ":\n"                                      \
	"__" #name "_start:\n"                           \
	"	.word	0x1000ffff\n" /* b . */             \
	"	.space	(" #words " - 1) * 4\n"             \
	"	.globl	__" #name "_end\n"                  \
	"__" #name "_end:\n"                             \
	"	.size	" #name ", . - " #name "\n"

__asm__(".pushsection .text, \"ax\"\n"
	PAGE_AREA(clear_page, 74)
	PAGE_AREA(copy_page, 338)
	"	.popsection\n");

static_assert(CLEAR_PAGE_WORDS == 74 && COPY_PAGE_WORDS == 338,
	      "the reserved areas above are written out by hand");

namespace {

constexpr unsigned int ZERO = 0, A0 = 4, A1 = 5, A2 = 6, T0 = 8, T1 = 9, T2 = 10, T3 = 11,
		       T9 = 25, RA = 31;

enum label_id : int {
	label_clear_nopref = 1,
	label_clear_pref,
	label_copy_nopref,
	label_copy_pref_both,
	label_copy_pref_store,
};

/* Hints of the pref instruction. */
constexpr unsigned int PREF_LOAD = 0, PREF_STORE = 1, PREF_LOAD_STREAMED = 4,
		       PREF_STORE_STREAMED = 5, PREF_PREPAREFORSTORE = 30;

/* One generator's working state: where it writes and what it prefetches. */
struct gen {
	u32 *p;
	uasm_label *l;
	uasm_reloc *r;
	const page_gen_params *par;
};

/* At most three labels and three branches per routine, plus the terminator. */
uasm_label labels[5];
uasm_reloc relocs[5];

constinit page_gen_params boot_params = {};
int clear_page_done;
int copy_page_done;

void pg_addiu(u32 **buf, unsigned int reg1, unsigned int reg2, unsigned int off)
{
	if (off < 0x8000) {
		uasm_i_addiu(buf, reg1, reg2, static_cast<int>(off));
	} else {
		uasm_i_lui(buf, T9, uasm_rel_hi(off));
		uasm_i_addiu(buf, T9, T9, uasm_rel_lo(off));
		uasm_i_addu(buf, reg1, reg2, T9);
	}
}

/* The end of a prefetching part: a0 is page-aligned, so OR is addition. */
void set_loop_end(u32 **buf, unsigned int bias)
{
	if (bias && bias < 0x10000)
		uasm_i_ori(buf, A2, A0, static_cast<int>(PAGE_SIZE - bias));
	else
		pg_addiu(buf, A2, A0, static_cast<unsigned int>(PAGE_SIZE - bias));
}

/* A prefetch for the line of offset off from the current position, issued
 * `bias` bytes ahead; once per line, and only where the offset fits. */
void emit_pref(gen &g, unsigned int hint, unsigned int bias, int off, unsigned int base)
{
	int line = static_cast<int>(g.par->cache_line_size);

	if (!bias || !line || off % line)
		return;
	int o = static_cast<int>(bias) + off;
	if (g.par->short_pref_offset && (o < -256 || o > 255))
		return;
	uasm_i_pref(&g.p, hint, o, base);
}

void clear_pref(gen &g, int off)
{
	emit_pref(g, g.par->pref_dst_mode, g.par->pref_bias_clear_store, off, A0);
}

void copy_load_pref(gen &g, int off)
{
	emit_pref(g, g.par->pref_src_mode, g.par->pref_bias_copy_load, off, A1);
}

void copy_store_pref(gen &g, int off)
{
	emit_pref(g, g.par->pref_dst_mode, g.par->pref_bias_copy_store, off, A0);
}

/* Request the first lines ahead of a loop: offsets -min(8, bias/line) lines
 * up to -1 line, so the prefetches land on the page's first lines. */
void prime(gen &g, unsigned int bias, void (*pref)(gen &, int))
{
	unsigned int line = g.par->cache_line_size;

	if (!line || !bias)
		return;
	for (unsigned int off = min(8u, bias / line) * line; off; off -= line)
		pref(g, -static_cast<int>(off));
}

unsigned int half_clear_loop_size(const page_gen_params &p)
{
	return min(16 * p.clear_word_size, max(p.cache_line_size / 2, 4 * p.clear_word_size));
}

unsigned int half_copy_loop_size(const page_gen_params &p)
{
	return min(64u, max(p.cache_line_size / 2, 16u));
}

void build_clear_store(gen &g, int off)
{
	if (g.par->clear_word_size == 8)
		uasm_i_sd(&g.p, ZERO, off, A0);
	else
		uasm_i_sw(&g.p, ZERO, off, A0);
}

/* One loop-block: the first half at positive offsets, a0 advanced, the
 * second half at negative offsets, the last store in the branch delay slot. */
void clear_loop(gen &g, label_id lid, bool prefetch)
{
	int half = static_cast<int>(half_clear_loop_size(*g.par));
	int word = static_cast<int>(g.par->clear_word_size);

	uasm_build_label(&g.l, g.p, lid);
	for (int off = 0; off < half; off += word) {
		if (prefetch)
			clear_pref(g, off);
		build_clear_store(g, off);
	}
	pg_addiu(&g.p, A0, A0, static_cast<unsigned int>(2 * half));
	for (int off = -half; off < 0; off += word) {
		if (prefetch)
			clear_pref(g, off);
		if (off == -word)
			uasm_il_bne(&g.p, &g.r, A0, A2, lid);
		build_clear_store(g, off);
	}
}

void copy_group(gen &g, int off, bool load_pref, bool store_pref, label_id loop_back)
{
	int w = static_cast<int>(g.par->copy_word_size);

	if (load_pref)
		copy_load_pref(g, off);
	uasm_i_lw(&g.p, T0, off, A1);
	uasm_i_lw(&g.p, T1, off + w, A1);
	uasm_i_lw(&g.p, T2, off + 2 * w, A1);
	uasm_i_lw(&g.p, T3, off + 3 * w, A1);
	if (store_pref)
		copy_store_pref(g, off);
	uasm_i_sw(&g.p, T0, off, A0);
	uasm_i_sw(&g.p, T1, off + w, A0);
	uasm_i_sw(&g.p, T2, off + 2 * w, A0);
	if (loop_back)
		uasm_il_bne(&g.p, &g.r, A2, A0, loop_back);
	uasm_i_sw(&g.p, T3, off + 3 * w, A0);
}

void copy_loop(gen &g, label_id lid, bool load_pref, bool store_pref)
{
	int half = static_cast<int>(half_copy_loop_size(*g.par));
	int group = 4 * static_cast<int>(g.par->copy_word_size);

	uasm_build_label(&g.l, g.p, lid);
	for (int off = 0; off < half; off += group)
		copy_group(g, off, load_pref, store_pref, label_id{});
	pg_addiu(&g.p, A1, A1, static_cast<unsigned int>(2 * half));
	pg_addiu(&g.p, A0, A0, static_cast<unsigned int>(2 * half));
	for (int off = -half; off < 0; off += group)
		copy_group(g, off, load_pref, store_pref, off == -group ? lid : label_id{});
}

gen start(u32 *buf, const page_gen_params *par)
{
	for (auto &l : labels)
		l = {};
	for (auto &r : relocs)
		r = {};
	return {buf, labels, relocs, par};
}

/* The area's end is a hard limit: code that does not fit is a wrong
 * parameter table, not something to survive. */
u32 *finish(gen &g, u32 *end)
{
	uasm_i_jr(&g.p, RA);
	uasm_i_nop(&g.p);
	BUG_ON(g.p > end);
	uasm_resolve_relocs(relocs, labels);
	return g.p;
}

} // namespace

extern "C" void set_prefetch_parameters(struct page_gen_params *p)
{
	const cpuinfo_mips &c = current_cpu_data;

	p->clear_word_size = cpu_has_64bits ? 8 : 4;
	p->copy_word_size = 4;
	p->cache_line_size = c.dcache.linesz;
	p->short_pref_offset = cpu_has_mips_r6;

	switch (c.cputype) {
	case CPU_SB1:
	case CPU_SB1A:
		p->pref_bias_clear_store = 128;
		p->pref_bias_copy_load = 128;
		p->pref_bias_copy_store = 128;
		/* The first SB1 revisions do not have the streamed hints. */
		if (c.cputype == CPU_SB1 && (c.processor_id & 0xfe) == 0) {
			p->pref_src_mode = PREF_LOAD;
			p->pref_dst_mode = PREF_STORE;
		} else {
			p->pref_src_mode = PREF_LOAD_STREAMED;
			p->pref_dst_mode = PREF_STORE_STREAMED;
		}
		break;
	default:
		p->pref_bias_clear_store = 128;
		p->pref_bias_copy_load = 256;
		p->pref_bias_copy_store = 128;
		p->pref_src_mode = PREF_LOAD_STREAMED;
		p->pref_dst_mode = cpu_has_mips_r6 ? PREF_STORE_STREAMED : PREF_PREPAREFORSTORE;
		break;
	}
}

extern "C" u32 *page_gen_clear(u32 *buf, u32 *end, const struct page_gen_params *par)
{
	unsigned int bias = par->pref_bias_clear_store;
	unsigned int block = 2 * half_clear_loop_size(*par);
	gen g = start(buf, par);

	BUG_ON(bias % (2 * par->clear_word_size) || bias > PAGE_SIZE);
	/* The loops stop only on landing exactly on a2. */
	BUG_ON(bias % block);

	/* A bias of a whole page leaves nothing for the prefetching loop, which
	 * runs at least once: only the loop without prefetches is built then. */
	if (bias < PAGE_SIZE)
		set_loop_end(&g.p, bias);
	prime(g, bias, clear_pref);
	if (bias < PAGE_SIZE)
		clear_loop(g, label_clear_pref, true);
	if (bias) {
		pg_addiu(&g.p, A2, A0, bias);
		clear_loop(g, label_clear_nopref, false);
	}
	return finish(g, end);
}

extern "C" u32 *page_gen_copy(u32 *buf, u32 *end, const struct page_gen_params *par)
{
	unsigned int load_bias = par->pref_bias_copy_load;
	unsigned int store_bias = par->pref_bias_copy_store;
	unsigned int block = 2 * half_copy_loop_size(*par);
	gen g = start(buf, par);

	BUG_ON(load_bias % (8 * par->copy_word_size) || store_bias % (8 * par->copy_word_size));
	BUG_ON(load_bias > PAGE_SIZE || store_bias > load_bias);
	BUG_ON(load_bias % block || store_bias % block);

	if (load_bias < PAGE_SIZE)
		set_loop_end(&g.p, load_bias);
	prime(g, load_bias, copy_load_pref);
	prime(g, store_bias, copy_store_pref);
	if (load_bias < PAGE_SIZE)
		copy_loop(g, label_copy_pref_both, true, true);
	if (load_bias - store_bias) {
		pg_addiu(&g.p, A2, A0, load_bias - store_bias);
		copy_loop(g, label_copy_pref_store, false, true);
	}
	if (store_bias) {
		pg_addiu(&g.p, A2, A0, store_bias);
		copy_loop(g, label_copy_nopref, false, false);
	}
	return finish(g, end);
}

/* Called by the cache set-up, which flushes the caches right after. */
extern "C" void build_clear_page(void)
{
	if (clear_page_done)
		return;
	set_prefetch_parameters(&boot_params);
	page_gen_clear(__clear_page_start, __clear_page_end, &boot_params);
	clear_page_done = 1;
}

extern "C" void build_copy_page(void)
{
	if (copy_page_done)
		return;
	set_prefetch_parameters(&boot_params);
	page_gen_copy(__copy_page_start, __copy_page_end, &boot_params);
	copy_page_done = 1;
}
