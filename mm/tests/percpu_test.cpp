/* The per-CPU allocator: static variables, dynamic areas and their bookkeeping. */
#include <asm/page.h>
#include <vorix/bitmap.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/percpu.h>
#include <vorix/pfn.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/vmalloc.h>

#include "../percpu-internal.h"

namespace {

DEFINE_PER_CPU(int, pcpu_test_counter);
DEFINE_PER_CPU(unsigned long long, pcpu_test_wide);

/* ---- Helpers ---------------------------------------------------------- */

/* Where a per-CPU pointer lies in the units' address space. */
unsigned long unit_addr(const void __percpu *p)
{
	return reinterpret_cast<unsigned long>(p) + reinterpret_cast<unsigned long>(pcpu_base_addr) -
	       reinterpret_cast<unsigned long>(__per_cpu_start);
}

/* Byte offset of p inside the chunk. */
int chunk_off(const struct pcpu_chunk *chunk, const void __percpu *p)
{
	return static_cast<int>(unit_addr(p) - reinterpret_cast<unsigned long>(chunk->base_addr));
}

int free_bytes(const struct pcpu_chunk *chunk)
{
	unsigned long flags;
	spin_lock_irqsave(&pcpu_lock, flags);
	int v = chunk->free_bytes;
	spin_unlock_irqrestore(&pcpu_lock, flags);
	return v;
}

/* ---- Static variables ---------------------------------------------------- */

void static_variables_are_distinct_per_cpu(ktest *t)
{
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu(pcpu_test_counter, cpu) = static_cast<int>(cpu) + 100;
	for_each_possible_cpu(cpu)
		KEXPECT_EQ(t, per_cpu(pcpu_test_counter, cpu), static_cast<int>(cpu) + 100);

	/* Each CPU's copy sits at its unit's offset from the first chunk. */
	for_each_possible_cpu(cpu) {
		unsigned long want = reinterpret_cast<unsigned long>(&pcpu_test_counter) -
				     reinterpret_cast<unsigned long>(__per_cpu_start) +
				     reinterpret_cast<unsigned long>(pcpu_base_addr) + pcpu_unit_offsets[cpu];
		KEXPECT_EQ(t, reinterpret_cast<unsigned long>(per_cpu_ptr(&pcpu_test_counter, cpu)), want);
	}
	/* The template in the image is no CPU's copy. */
	pcpu_test_counter = -1;
	for_each_possible_cpu(cpu)
		KEXPECT_EQ(t, per_cpu(pcpu_test_counter, cpu), static_cast<int>(cpu) + 100);
}

void this_cpu_operations_change_only_the_running_cpu(ktest *t)
{
	unsigned int cpu;
	int me = smp_processor_id();

	for_each_possible_cpu(cpu) {
		per_cpu(pcpu_test_counter, cpu) = 10;
		per_cpu(pcpu_test_wide, cpu) = 0xffffffffull;
	}
	this_cpu_add(pcpu_test_counter, 5);
	this_cpu_inc(pcpu_test_counter);
	this_cpu_dec(pcpu_test_counter);
	this_cpu_sub(pcpu_test_counter, 2);
	KEXPECT_EQ(t, this_cpu_read(pcpu_test_counter), 13);
	KEXPECT_EQ(t, this_cpu_add_return(pcpu_test_counter, 7), 20);
	KEXPECT_EQ(t, this_cpu_xchg(pcpu_test_counter, 3), 20);
	KEXPECT_EQ(t, this_cpu_cmpxchg(pcpu_test_counter, 4, 9), 3);  /* no match: unchanged */
	KEXPECT_EQ(t, this_cpu_cmpxchg(pcpu_test_counter, 3, 9), 3);
	this_cpu_add(pcpu_test_wide, 1);                                /* carries into the high word */
	KEXPECT_EQ(t, this_cpu_read(pcpu_test_wide), 0x100000000ull);

	for_each_possible_cpu(cpu) {
		bool mine = static_cast<int>(cpu) == me;
		KEXPECT_EQ(t, per_cpu(pcpu_test_counter, cpu), mine ? 9 : 10);
		KEXPECT_EQ(t, per_cpu(pcpu_test_wide, cpu), mine ? 0x100000000ull : 0xffffffffull);
	}
}

void static_addresses_are_recognised_with_their_canonical_copy(ktest *t)
{
	unsigned long can = 0;
	const unsigned int last = nr_cpu_ids - 1;
	auto copy_last = reinterpret_cast<unsigned long>(per_cpu_ptr(&pcpu_test_counter, last));
	auto copy0 = reinterpret_cast<unsigned long>(per_cpu_ptr(&pcpu_test_counter, 0));

	KEXPECT_TRUE(t, __is_kernel_percpu_address(copy_last, &can));
	KEXPECT_EQ(t, can, copy0);
	KEXPECT_TRUE(t, is_kernel_percpu_address(copy0));
	/* The template and dynamic areas are not the static section's copies. */
	KEXPECT_FALSE(t, is_kernel_percpu_address(reinterpret_cast<unsigned long>(&pcpu_test_counter)));
	int __percpu *p = alloc_percpu(int);
	KASSERT_TRUE(t, p);
	KEXPECT_FALSE(t, is_kernel_percpu_address(reinterpret_cast<unsigned long>(per_cpu_ptr(p, 0))));

	/* The first chunk is in the linear map. */
	KEXPECT_EQ(t, per_cpu_ptr_to_phys(per_cpu_ptr(p, last)), __pa(per_cpu_ptr(p, last)));
	KEXPECT_EQ(t, per_cpu_ptr_to_phys(per_cpu_ptr(&pcpu_test_counter, last)), __pa(reinterpret_cast<void *>(copy_last)));
	KEXPECT_EQ(t, per_cpu_ptr_to_phys(per_cpu_ptr(&pcpu_test_counter, 0)), __pa(reinterpret_cast<void *>(copy0)));
	free_percpu(p);
}

/* ---- The first chunk as start-up built it -------------------------------- */

void first_chunk_geometry_matches_the_boot_line(ktest *t)
{
	size_t static_size = static_cast<size_t>(__per_cpu_end - __per_cpu_start);
	size_t size_sum = PFN_ALIGN(static_size + PERCPU_MODULE_RESERVE + PERCPU_DYNAMIC_RESERVE);
	static_assert(PERCPU_DYNAMIC_RESERVE >= PERCPU_DYNAMIC_EARLY_SIZE);
	size_t dyn = size_sum - static_size - PERCPU_MODULE_RESERVE;
	size_t unit = size_sum > PCPU_MIN_UNIT_SIZE ? size_sum : PCPU_MIN_UNIT_SIZE;
	char line[96];

	snprintf(line, sizeof(line), "percpu: Embedded %zu pages/cpu s%zu r%u d%zu u%zu",
		 size_sum / static_cast<size_t>(PAGE_SIZE), static_size, PERCPU_MODULE_RESERVE, dyn, unit);
	/* After many suites in one boot the start-up lines may have left the
	 * log buffer; the geometry below is checked either way. */
	if (ktest_logged_since(0, "Kernel command line:"))
		KEXPECT_EQ(t, ktest_logged_since(0, line), 1);

	/* One unit for each possible CPU, in CPU order. */
	const unsigned int units = num_possible_cpus();
	KEXPECT_EQ(t, pcpu_unit_size, static_cast<int>(unit));
	KEXPECT_EQ(t, pcpu_nr_units, units);
	KEXPECT_EQ(t, pcpu_nr_groups, 1);
	KEXPECT_EQ(t, pcpu_low_unit_cpu, 0u);
	KEXPECT_EQ(t, pcpu_high_unit_cpu, nr_cpu_ids - 1);
	KEXPECT_EQ(t, pcpu_group_sizes[0], units * unit);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(pcpu_base_addr) % PAGE_SIZE, 0ul);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		KEXPECT_EQ(t, pcpu_unit_offsets[cpu], cpu * unit);
		KEXPECT_EQ(t, __per_cpu_offset[cpu],
			   reinterpret_cast<unsigned long>(pcpu_base_addr) -
				   reinterpret_cast<unsigned long>(__per_cpu_start) + pcpu_unit_offsets[cpu]);
	}

	/* Slots: sizes, then sidelined, free and to-depopulate. */
	KEXPECT_EQ(t, pcpu_sidelined_slot, fls(unit) - 3 + 1);
	KEXPECT_EQ(t, pcpu_free_slot, pcpu_sidelined_slot + 1);
	KEXPECT_EQ(t, pcpu_to_depopulate_slot, pcpu_free_slot + 1);
	KEXPECT_EQ(t, pcpu_nr_slots, pcpu_to_depopulate_slot + 1);

	/* Reserved part right after the static one, the dynamic part after it,
	 * both fully populated and never moving. */
	size_t static_end = (static_size + 3) & ~3u;
	struct pcpu_chunk *r = pcpu_reserved_chunk, *d = pcpu_first_chunk;
	KASSERT_TRUE(t, r && d);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(r->base_addr) + r->start_offset,
		   reinterpret_cast<unsigned long>(pcpu_base_addr) + static_end);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(d->base_addr) + d->start_offset,
		   reinterpret_cast<unsigned long>(pcpu_base_addr) + static_end + PERCPU_MODULE_RESERVE);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(d->base_addr) + d->nr_pages * PAGE_SIZE - d->end_offset,
		   reinterpret_cast<unsigned long>(pcpu_base_addr) + size_sum);
	KEXPECT_TRUE(t, r->immutable && d->immutable);
	KEXPECT_EQ(t, d->nr_populated, d->nr_pages);
	KEXPECT_EQ(t, pcpu_nr_populated, size_sum / PAGE_SIZE);
	KEXPECT_EQ(t, pcpu_nr_pages(), units * (size_sum / PAGE_SIZE));
	/* The subsys level has run: balance work may be queued from now on. */
	KEXPECT_TRUE(t, pcpu_async_enabled);
}

/* The layout dump prints one line of totals and one line per eight units. */
void layout_dump_names_every_unit(ktest *t)
{
	struct {
		unsigned int cpu_map[2];
		const char *want;
	} cases[] = {
		{{0, 1}, "pcpu-alloc: [0] 0 [0] 1 "},
		{{0, NR_CPUS}, "pcpu-alloc: [0] 0 [0] - "},
	};
	for (auto &c : cases) {
		/* The record with room for its one group behind it. */
		alignas(struct pcpu_alloc_info) char buf[sizeof(struct pcpu_alloc_info) +
							 sizeof(struct pcpu_group_info)] = {};
		auto &ai = *reinterpret_cast<struct pcpu_alloc_info *>(buf);
		ai.static_size = 40480;
		ai.reserved_size = 8192;
		ai.dyn_size = 20960;
		ai.unit_size = 69632;
		ai.atom_size = 4096;
		ai.alloc_size = 69632;
		ai.nr_groups = 1;
		ai.groups[0].nr_units = 2;
		ai.groups[0].cpu_map = c.cpu_map;

		u64 mark = ktest_log_mark();
		pcpu_dump_alloc_info(KERN_INFO, &ai);
		KEXPECT_EQ(t, ktest_logged_since(mark, "pcpu-alloc: s40480 r8192 d20960 u69632 alloc=17*4096"), 1);
		KEXPECT_EQ(t, ktest_logged_since(mark, c.want), 1);
	}
}

void percpu_alloc_option_only_warns(ktest *t)
{
	char embed[] = "embed";
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, percpu_alloc_setup(embed), 0);
	KEXPECT_EQ(t, ktest_logged_since(mark, "percpu: unknown allocator embed specified"), 1);
	KEXPECT_EQ(t, percpu_alloc_setup(nullptr), -EINVAL);
}

/* ---- Dynamic allocation --------------------------------------------------- */

void sizes_and_alignments_are_honoured(ktest *t)
{
	struct {
		size_t size, align;
		int taken;  /* bytes the area uses in each unit */
	} cases[] = {
		{1, 1, 4},       /* the minimum is 4 bytes */
		{4, 2, 4},       /* alignments below 4 become 4 */
		{6, 4, 8},
		{24, 8, 24},
		{100, 64, 100 + 0},
		{1000, 256, 1000},
		{4096, 4096, 4096},
		{5000, 16, 5000},
		{32768, 4, 32768}, /* the largest request */
	};
	for (auto &c : cases) {
		int before = free_bytes(pcpu_first_chunk);
		void __percpu *p = __alloc_percpu(c.size, c.align);
		KASSERT_TRUE(t, p);
		KEXPECT_EQ(t, reinterpret_cast<unsigned long>(per_cpu_ptr(p, 0)) % c.align, 0ul);
		KEXPECT_EQ(t, reinterpret_cast<unsigned long>(per_cpu_ptr(p, 0)) % PCPU_MIN_ALLOC_SIZE, 0ul);
		int used = before - free_bytes(pcpu_first_chunk);
		KEXPECT_EQ(t, used, c.taken);

		/* Zeroed on every CPU, and each CPU's copy is its own. */
		unsigned int cpu;
		for_each_possible_cpu(cpu) {
			auto *b = reinterpret_cast<unsigned char *>(per_cpu_ptr(p, cpu));
			bool zero = true;
			for (size_t i = 0; i < c.size; i++)
				zero &= b[i] == 0;
			KEXPECT_TRUE(t, zero);
			memset(b, 0xa0 + static_cast<int>(cpu), c.size);
		}
		for_each_possible_cpu(cpu) {
			auto *b = reinterpret_cast<unsigned char *>(per_cpu_ptr(p, cpu));
			KEXPECT_EQ(t, b[0], 0xa0 + cpu);
			KEXPECT_EQ(t, b[c.size - 1], 0xa0 + cpu);
		}
		free_percpu(p);
		KEXPECT_EQ(t, free_bytes(pcpu_first_chunk), before);
	}
}

void illegal_requests_are_refused(ktest *t)
{
	struct {
		size_t size, align;
	} cases[] = {
		{0, 4},
		{32772, 4},
		{8, 8192},
		{8, 12},
	};
	for (auto &c : cases) {
		u64 mark = ktest_log_mark();
		KEXPECT_EQ(t, __alloc_percpu(c.size, c.align), nullptr);
		KEXPECT_EQ(t, ktest_logged_since(mark, "or align"), 1);
		mark = ktest_log_mark();
		KEXPECT_EQ(t, __alloc_percpu_gfp(c.size, c.align, GFP_KERNEL | __GFP_NOWARN), nullptr);
		KEXPECT_EQ(t, ktest_logged_since(mark, "or align"), 0);
	}
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, __alloc_percpu(32772, 4), nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "illegal size (32772) or align (4) for percpu allocation"), 1);
}

void freed_space_is_reused_and_counts_restored(ktest *t)
{
	/* No balance work may change the counts while they are compared. */
	flush_work(&pcpu_balance_work);
	struct pcpu_chunk *d = pcpu_first_chunk;
	int bytes = free_bytes(d);
	int empty = d->nr_empty_pop_pages;
	int global_empty = pcpu_nr_empty_pop_pages;

	void __percpu *a = __alloc_percpu(PAGE_SIZE, PAGE_SIZE);
	KASSERT_TRUE(t, a);
	KEXPECT_LT(t, d->nr_empty_pop_pages, empty);      /* a whole page left the empty count */
	KEXPECT_EQ(t, pcpu_nr_empty_pop_pages - global_empty, d->nr_empty_pop_pages - empty);
	free_percpu(a);
	KEXPECT_EQ(t, free_bytes(d), bytes);
	KEXPECT_EQ(t, d->nr_empty_pop_pages, empty);
	KEXPECT_EQ(t, pcpu_nr_empty_pop_pages, global_empty);

	void __percpu *b = __alloc_percpu(PAGE_SIZE, PAGE_SIZE);
	KEXPECT_EQ(t, b, a);                                 /* the same place again */
	free_percpu(b);

	/* Freeing nothing does nothing. */
	free_percpu(nullptr);
	KEXPECT_EQ(t, free_bytes(d), bytes);
}

void reserved_requests_come_from_the_reserved_part(ktest *t)
{
	struct pcpu_chunk *r = pcpu_reserved_chunk;
	int before = free_bytes(r);
	int normal_before = free_bytes(pcpu_first_chunk);

	void __percpu *p = __alloc_reserved_percpu(64, 8);
	KASSERT_TRUE(t, p);
	int off = chunk_off(r, p);
	KEXPECT_GE(t, off, r->start_offset);
	KEXPECT_LT(t, off, r->nr_pages * static_cast<int>(PAGE_SIZE) - r->end_offset);
	KEXPECT_EQ(t, free_bytes(r), before - 64);
	KEXPECT_EQ(t, free_bytes(pcpu_first_chunk), normal_before);
	free_percpu(p);
	KEXPECT_EQ(t, free_bytes(r), before);

	/* More than the reserved part holds fails with its own message. */
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, __alloc_reserved_percpu(PERCPU_MODULE_RESERVE + 4, 4), nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "alloc from reserved chunk failed"), 1);
}

/* A stray or repeated free must not give away memory still in use. */
void stray_and_double_frees_change_nothing(ktest *t)
{
	struct pcpu_chunk *d = pcpu_first_chunk;
	auto *p = static_cast<char __percpu *>(__alloc_percpu(16, 4));
	KASSERT_TRUE(t, p);
	int bytes = free_bytes(d);

	u64 mark = ktest_log_mark();
	free_percpu(p + 4);                               /* inside the area */
	KEXPECT_EQ(t, free_bytes(d), bytes);
	free_percpu(&pcpu_test_counter);                  /* a static variable */
	KEXPECT_EQ(t, free_bytes(d), bytes);
	KEXPECT_EQ(t, ktest_logged_since(mark, "percpu: free of"), 2);

	/* Memory that merely is virtually mapped belongs to no chunk either. */
	auto *buf = static_cast<char *>(vmalloc(PAGE_SIZE));
	KASSERT_TRUE(t, buf);
	/* A page naming a chunk the address is not in. */
	vmalloc_to_page(buf)->index = reinterpret_cast<unsigned long>(d);
	mark = ktest_log_mark();
	free_percpu(buf - pcpu_unit_offsets[smp_processor_id()] -
		    (reinterpret_cast<unsigned long>(pcpu_base_addr) - reinterpret_cast<unsigned long>(__per_cpu_start)));
	KEXPECT_EQ(t, ktest_logged_since(mark, "which no chunk holds"), 1);
	KEXPECT_EQ(t, free_bytes(d), bytes);
	vmalloc_to_page(buf)->index = 0;
	vfree(buf);

	free_percpu(p);
	KEXPECT_EQ(t, free_bytes(d), bytes + 16);
	mark = ktest_log_mark();
	free_percpu(p);                                   /* again */
	KEXPECT_EQ(t, free_bytes(d), bytes + 16);
	KEXPECT_EQ(t, ktest_logged_since(mark, "starts no allocation"), 1);
}

/* ---- Bookkeeping against a model ----------------------------------------- */

constexpr int MODEL_BITS = 32768;     /* more than the first chunk's bits */
constexpr int MODEL_LIVE = 48;

struct model {
	DECLARE_BITMAP(used, MODEL_BITS);
	struct {
		void __percpu *p;
		int bit, bits;
	} live[MODEL_LIVE];
	int nr_live;
};
model m;

/* Checks the chunk against the model: the exact bitmaps and byte count,
 * the empty-page count, and hints that never claim more than exists. The
 * hints may claim less: a gap a search stepped over can become a scan hint
 * that hides a larger run before it. */
bool chunk_matches_model(ktest *t, struct pcpu_chunk *c, int step)
{
	int nbits = pcpu_chunk_map_bits(c);
	const char *why = nullptr;
	int where = -1;
	unsigned long flags;

#define CHECK(cond, at)                         \
	do {                                    \
		if (!why && !(cond)) {          \
			why = #cond;            \
			where = (at);           \
		}                               \
	} while (0)

	spin_lock_irqsave(&pcpu_lock, flags);
	CHECK(bitmap_equal(c->alloc_map, m.used, static_cast<unsigned int>(nbits)), -1);
	CHECK(c->free_bytes == (nbits - static_cast<int>(bitmap_weight(m.used, static_cast<unsigned int>(nbits)))) * 4, -1);

	/* Every live area starts with a boundary bit and has its next one
	 * right after its end. */
	for (int i = 0; i < m.nr_live; i++) {
		CHECK(test_bit(static_cast<unsigned long>(m.live[i].bit), c->bound_map), m.live[i].bit);
		CHECK(find_next_bit(c->bound_map, static_cast<unsigned long>(nbits + 1),
				    static_cast<unsigned long>(m.live[i].bit + 1)) ==
			      static_cast<unsigned long>(m.live[i].bit + m.live[i].bits),
		      m.live[i].bit);
	}

	int empty = 0, chunk_largest = 0, run = 0;
	for (int b = 0; b < pcpu_chunk_nr_blocks(c); b++) {
		const unsigned long *map = m.used + b * (PCPU_BITMAP_BLOCK_BITS / BITS_PER_LONG);
		int largest = 0, brun = 0, first_free = -1;
		for (int i = 0; i < static_cast<int>(PCPU_BITMAP_BLOCK_BITS); i++) {
			if (test_bit(static_cast<unsigned long>(i), map)) {
				brun = 0;
				run = 0;
			} else {
				if (first_free < 0)
					first_free = i;
				largest = max(largest, ++brun);
				chunk_largest = max(chunk_largest, ++run);
			}
		}
		const struct pcpu_block_md *md = &c->md_blocks[b];
		if (largest == static_cast<int>(PCPU_BITMAP_BLOCK_BITS))
			empty++;
		/* Hints may miss free space, never invent it; a block that is
		 * entirely free is always known to be. */
		CHECK(md->contig_hint <= largest, b);
		CHECK(largest < static_cast<int>(PCPU_BITMAP_BLOCK_BITS) || md->contig_hint == largest, b);
		CHECK(md->scan_hint <= md->contig_hint, b);
		CHECK(first_free < 0 || md->first_free <= first_free, b);
	}
	CHECK(c->nr_empty_pop_pages == empty, -1);
	CHECK(c->chunk_md.contig_hint <= chunk_largest, -1);
	spin_unlock_irqrestore(&pcpu_lock, flags);
#undef CHECK

	if (why)
		ktest_fail(t, __FILE__, __LINE__, "after step %d: %s fails (at %d)", step, why, where);
	return !why;
}

/* Whether the model has a free run of bits at the alignment anywhere. */
bool model_has_fit(int nbits, int bits, int align)
{
	for (int s = 0; s + bits <= nbits; s += align) {
		unsigned long next = find_next_bit(m.used, static_cast<unsigned long>(s + bits),
						   static_cast<unsigned long>(s));
		if (next >= static_cast<unsigned long>(s + bits))
			return true;
	}
	return false;
}

void random_sequence_matches_a_bitmap_model(ktest *t)
{
	struct pcpu_chunk *c = pcpu_first_chunk;
	int nbits = pcpu_chunk_map_bits(c);
	KASSERT_TRUE(t, nbits <= MODEL_BITS);

	/* Whatever the rest of the system holds is part of the model. */
	memset(&m, 0, sizeof(m));
	bitmap_copy(m.used, c->alloc_map, static_cast<unsigned int>(nbits));

	ktest_rng rng{0x9e3779b9};
	for (int step = 0; step < 600; step++) {
		bool do_alloc = m.nr_live == 0 || (m.nr_live < MODEL_LIVE && rng.below(100) < 55);
		if (do_alloc) {
			/* Mostly small areas, some spanning pages. */
			size_t size = rng.below(8) ? 4 + rng.below(300) : 1 + rng.below(6000);
			size_t align = 1u << rng.below(9);
			int bits = static_cast<int>((size + 3) / 4);
			int bit_align = static_cast<int>(align < 4 ? 1 : align / 4);
			void __percpu *p = __alloc_percpu_gfp(size, align, GFP_KERNEL | __GFP_NOWARN);
			if (!p) {
				/* Hints may hide a run shorter than a block, but a
				 * fit with a whole free block to spare is always seen. */
				if (model_has_fit(nbits, bits + static_cast<int>(PCPU_BITMAP_BLOCK_BITS), bit_align)) {
					ktest_fail(t, __FILE__, __LINE__, "step %d: %zu bytes at %zu refused with room left",
						   step, size, align);
					break;
				}
				continue;
			}
			int bit = chunk_off(c, p) / 4;
			if (bit % bit_align || find_next_bit(m.used, static_cast<unsigned long>(bit + bits),
							     static_cast<unsigned long>(bit)) <
						       static_cast<unsigned long>(bit + bits)) {
				ktest_fail(t, __FILE__, __LINE__, "step %d: area at bit %d overlaps or is misaligned",
					   step, bit);
				free_percpu(p);
				break;
			}
			bitmap_set(m.used, static_cast<unsigned int>(bit), static_cast<unsigned int>(bits));
			m.live[m.nr_live++] = {p, bit, bits};
		} else {
			int i = static_cast<int>(rng.below(static_cast<u32>(m.nr_live)));
			free_percpu(m.live[i].p);
			bitmap_clear(m.used, static_cast<unsigned int>(m.live[i].bit),
				     static_cast<unsigned int>(m.live[i].bits));
			m.live[i] = m.live[--m.nr_live];
		}
		if (!chunk_matches_model(t, c, step))
			break;
	}

	while (m.nr_live) {
		m.nr_live--;
		free_percpu(m.live[m.nr_live].p);
		bitmap_clear(m.used, static_cast<unsigned int>(m.live[m.nr_live].bit),
			     static_cast<unsigned int>(m.live[m.nr_live].bits));
	}
	chunk_matches_model(t, c, -1);
	/* With everything given back the chunk's largest run is known to
	 * within the block the last free ended in. */
	int largest = 0, run = 0;
	for (int i = 0; i < nbits; i++) {
		run = test_bit(static_cast<unsigned long>(i), m.used) ? 0 : run + 1;
		largest = max(largest, run);
	}
	KEXPECT_GT(t, c->chunk_md.contig_hint + static_cast<int>(PCPU_BITMAP_BLOCK_BITS), largest);
}

/* ---- Exhaustion ----------------------------------------------------------- */

void __percpu *held[1100];

bool in_chunk(const struct pcpu_chunk *c, const void __percpu *p)
{
	int off = chunk_off(c, p);
	return off >= c->start_offset && off < c->nr_pages * static_cast<int>(PAGE_SIZE) - c->end_offset;
}

/* Fills chunk d into held[]: large areas first, then ever smaller ones.
 * Returns how many areas it took. */
int fill_first_chunk(struct pcpu_chunk *d)
{
	static const size_t fill_sizes[] = {32768, 4096, 256, 4};
	int n = 0;
	for (size_t size : fill_sizes) {
		while (n < static_cast<int>(ARRAY_SIZE(held))) {
			void __percpu *p = __alloc_percpu_gfp(size, 4, GFP_KERNEL | __GFP_NOWARN);
			if (!p)
				break;
			if (!in_chunk(d, p)) {
				free_percpu(p);
				break;
			}
			held[n++] = p;
		}
	}
	return n;
}

/* Once the first chunk is full, allocations go on in a chunk of virtually
 * mapped pages, which an atomic request never populates itself; without
 * virtual areas the request fails cleanly. */
void a_full_first_chunk_moves_on_to_a_new_chunk(ktest *t)
{
	struct pcpu_chunk *d = pcpu_first_chunk;
	int bytes = free_bytes(d);
	int n = fill_first_chunk(d);
	KEXPECT_EQ(t, free_bytes(d), 0);

	auto *p = static_cast<unsigned char __percpu *>(__alloc_percpu(64, 8));
	KASSERT_TRUE(t, p);
	/* Each possible CPU's copy at its unit's offset, zeroed, its own. */
	unsigned char *copy0 = per_cpu_ptr(p, 0);
	KEXPECT_TRUE(t, is_vmalloc_addr(copy0));
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		unsigned char *copy = per_cpu_ptr(p, cpu);
		KEXPECT_EQ(t, copy - copy0, static_cast<long>(pcpu_unit_offsets[cpu] - pcpu_unit_offsets[0]));
		bool zero = true;
		for (int i = 0; i < 64; i++)
			zero &= copy[i] == 0;
		KEXPECT_TRUE(t, zero);
		KEXPECT_EQ(t, per_cpu_ptr_to_phys(copy),
			   PFN_PHYS(page_to_pfn(vmalloc_to_page(copy))) + (reinterpret_cast<unsigned long>(copy) & ~PAGE_MASK));
	}
	for_each_possible_cpu(cpu)
		per_cpu_ptr(p, cpu)[0] = static_cast<unsigned char>(cpu + 1);
	for_each_possible_cpu(cpu)
		KEXPECT_EQ(t, per_cpu_ptr(p, cpu)[0], cpu + 1);

	/* The pages behind the new chunk name it. */
	auto *nc = reinterpret_cast<struct pcpu_chunk *>(vmalloc_to_page(copy0)->index);
	KASSERT_TRUE(t, nc && nc != d && nc != pcpu_reserved_chunk);
	KEXPECT_FALSE(t, nc->immutable);
	KEXPECT_TRUE(t, test_bit(static_cast<unsigned long>(chunk_off(nc, p)) / PAGE_SIZE, nc->populated));
	KEXPECT_LT(t, nc->nr_populated, nc->nr_pages);

	/* Atomic requests use populated pages only: once those are taken the
	 * next one fails without populating any, and the balance work it
	 * queues populates four pages. Preemption stays off meanwhile, so
	 * the worker cannot populate any before the failure is seen. */
	flush_work(&pcpu_balance_work);
	int first_atomic = n;
	void __percpu *a;
	preempt_disable();
	while (n < static_cast<int>(ARRAY_SIZE(held)) &&
	       (a = __alloc_percpu_gfp(PAGE_SIZE, PAGE_SIZE, GFP_ATOMIC | __GFP_NOWARN)))
		held[n++] = a;
	unsigned long populated = pcpu_nr_populated;
	u64 mark = ktest_log_mark();
	void __percpu *failed = __alloc_percpu_gfp(PAGE_SIZE, PAGE_SIZE, GFP_ATOMIC);
	bool failed_flag = pcpu_atomic_alloc_failed;
	unsigned long populated_at_failure = pcpu_nr_populated;
	bool queued = work_pending(&pcpu_balance_work);
	preempt_enable();
	KEXPECT_GT(t, n, first_atomic);
	KEXPECT_EQ(t, failed, nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "percpu: allocation failed, size=4096 align=4096 atomic=1, atomic alloc failed, no space left"), 1);
	KEXPECT_TRUE(t, failed_flag);
	KEXPECT_EQ(t, populated_at_failure, populated);
	KEXPECT_TRUE(t, queued);
	flush_work(&pcpu_balance_work);
	KEXPECT_FALSE(t, pcpu_atomic_alloc_failed);
	KEXPECT_EQ(t, pcpu_nr_populated, populated + 4);
	void __percpu *q = __alloc_percpu_gfp(PAGE_SIZE, PAGE_SIZE, GFP_ATOMIC);
	KEXPECT_NE(t, q, nullptr);                    /* from the pages the work populated */
	free_percpu(q);

	free_percpu(p);
	while (n)
		free_percpu(held[--n]);
	KEXPECT_EQ(t, free_bytes(d), bytes);
	/* The entirely free chunk stays, the only one in the free slot. */
	KEXPECT_EQ(t, free_bytes(nc), pcpu_unit_size);
	KEXPECT_EQ(t, pcpu_chunk_slot(nc), pcpu_free_slot);
}

int count_chunks(void)
{
	unsigned long flags;
	int n = 0;
	struct pcpu_chunk *c;

	spin_lock_irqsave(&pcpu_lock, flags);
	for (int slot = 0; slot < pcpu_nr_slots; slot++)
		list_for_each_entry(c, &pcpu_chunk_lists[slot], list)
			n++;
	spin_unlock_irqrestore(&pcpu_lock, flags);
	return n;
}

struct pcpu_chunk *chunk_of(void __percpu *p)
{
	return reinterpret_cast<struct pcpu_chunk *>(vmalloc_to_page(per_cpu_ptr(p, 0))->index);
}

/* Of two entirely free chunks the balance work keeps one. */
void a_second_free_chunk_is_destroyed(ktest *t)
{
	struct pcpu_chunk *d = pcpu_first_chunk;
	int bytes = free_bytes(d);
	int n = fill_first_chunk(d);

	/* Large areas until they spill from one later chunk into another. */
	int first_big = n;
	struct pcpu_chunk *a = nullptr, *b = nullptr;
	while (n < static_cast<int>(ARRAY_SIZE(held)) && !b) {
		void __percpu *p = __alloc_percpu(PCPU_MIN_UNIT_SIZE, PAGE_SIZE);
		KASSERT_TRUE(t, p);
		held[n++] = p;
		struct pcpu_chunk *c = chunk_of(p);
		if (!a)
			a = c;
		else if (c != a)
			b = c;
	}
	KASSERT_TRUE(t, a && b);
	int chunks = count_chunks();

	/* b empties first: the only free chunk, it stays. */
	for (int i = first_big; i < n; i++)
		if (chunk_of(held[i]) == b)
			free_percpu(held[i]), held[i] = nullptr;
	KEXPECT_EQ(t, free_bytes(b), pcpu_unit_size);
	flush_work(&pcpu_balance_work);
	KEXPECT_EQ(t, count_chunks(), chunks);

	/* a empties too; the balance work then keeps one of the two. While
	 * emptying, a may have been isolated for reclaim: that run only puts
	 * it back among the free chunks, and the next run frees the surplus. */
	for (int i = first_big; i < n; i++)
		if (held[i])
			free_percpu(held[i]);
	n = first_big;
	for (int run = 0; run < 2; run++) {
		schedule_work(&pcpu_balance_work);
		flush_work(&pcpu_balance_work);
	}
	KEXPECT_EQ(t, count_chunks(), chunks - 1);
	int free_chunks = 0;
	struct pcpu_chunk *c;
	list_for_each_entry(c, &pcpu_chunk_lists[pcpu_free_slot], list)
		free_chunks++;
	KEXPECT_EQ(t, free_chunks, 1);

	while (n)
		free_percpu(held[--n]);
	KEXPECT_EQ(t, free_bytes(d), bytes);
}

/* Failure reports are capped; the last one says so. */
void failure_warnings_stop_at_the_limit(ktest *t)
{
	int saved = pcpu_warn_limit;
	pcpu_warn_limit = 2;

	u64 mark = ktest_log_mark();
	for (int i = 0; i < 3; i++)
		KEXPECT_EQ(t, __alloc_reserved_percpu(PERCPU_MODULE_RESERVE + 4, 4), nullptr);
	KEXPECT_EQ(t, ktest_logged_since(mark, "alloc from reserved chunk failed"), 2);
	KEXPECT_EQ(t, ktest_logged_since(mark, "percpu: limit reached, disable warning"), 1);
	KEXPECT_EQ(t, pcpu_warn_limit, 0);

	pcpu_warn_limit = saved;
}

const ktest_case cases[] = {
	KTEST_CASE(static_variables_are_distinct_per_cpu),
	KTEST_CASE(this_cpu_operations_change_only_the_running_cpu),
	KTEST_CASE(static_addresses_are_recognised_with_their_canonical_copy),
	KTEST_CASE(first_chunk_geometry_matches_the_boot_line),
	KTEST_CASE(layout_dump_names_every_unit),
	KTEST_CASE(percpu_alloc_option_only_warns),
	KTEST_CASE(sizes_and_alignments_are_honoured),
	KTEST_CASE(illegal_requests_are_refused),
	KTEST_CASE(freed_space_is_reused_and_counts_restored),
	KTEST_CASE(reserved_requests_come_from_the_reserved_part),
	KTEST_CASE(stray_and_double_frees_change_nothing),
	KTEST_CASE(random_sequence_matches_a_bitmap_model),
	KTEST_CASE(a_full_first_chunk_moves_on_to_a_new_chunk),
	KTEST_CASE(a_second_free_chunk_is_destroyed),
	KTEST_CASE(failure_warnings_stop_at_the_limit),
	{},
};

} // namespace

KTEST_SUITE(percpu, KTEST_LATE, cases);
