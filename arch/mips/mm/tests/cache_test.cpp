/* The probed primary caches and the maintenance operations built on them. */
#include <asm/cacheflush.h>
#include <asm/cpu.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <vorix/dma-direction.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace {

struct geometry {
	unsigned int linesz, ways, sets, waysize, waybit;
};

struct cpu_caches {
	unsigned int cputype;
	geometry ic, dc;
	unsigned long icache_size, dcache_size;
};

/* Both QEMU models report the same Config1: 64 sets, 2 ways, 16-byte lines. */
constexpr cpu_caches qemu_caches[] = {
	{CPU_24K, {16, 2, 64, 1024, 10}, {16, 2, 64, 1024, 10}, 2048, 2048},
	{CPU_4KC, {16, 2, 64, 1024, 10}, {16, 2, 64, 1024, 10}, 2048, 2048},
};

void expect_geometry(ktest *t, const char *which, const cache_desc &c, const geometry &g)
{
	pr_info("# %s: linesz %u ways %u sets %u waysize %u waybit %u flags %#x\n", which,
		c.linesz, c.ways, c.sets, c.waysize, c.waybit, c.flags);
	KEXPECT_EQ(t, c.linesz, g.linesz);
	KEXPECT_EQ(t, c.ways, g.ways);
	KEXPECT_EQ(t, c.sets, g.sets);
	KEXPECT_EQ(t, c.waysize, g.waysize);
	KEXPECT_EQ(t, c.waybit, g.waybit);
}

void probed_geometry_matches_the_qemu_model(ktest *t)
{
	const cpuinfo_mips &c = cpu_data[0];
	const cpu_caches *want = nullptr;
	for (const auto &m : qemu_caches)
		if (m.cputype == c.cputype)
			want = &m;
	pr_info("# Config1 %#x cputype %u\n", read_c0_config1(), c.cputype);
	KASSERT_TRUE(t, want != nullptr);
	expect_geometry(t, "icache", c.icache, want->ic);
	expect_geometry(t, "dcache", c.dcache, want->dc);
	KEXPECT_EQ(t, icache_size, want->icache_size);
	KEXPECT_EQ(t, dcache_size, want->dcache_size);
	/* 1 KiB ways cannot alias with 4 KiB pages. */
	KEXPECT_EQ(t, c.dcache.flags & MIPS_CACHE_ALIASES, 0u);
	KEXPECT_EQ(t, shm_align_mask, 0xfffUL);
}

struct decode_case {
	const char *name;
	u32 config, config1;
	const char *error;
	geometry ic, dc;
	u8 ic_flags, dc_flags;
};

/* Config1: IS 24..22, IL 21..19, IA 18..16, DS 15..13, DL 12..10, DA 9..7. */
constexpr u32 c1(u32 is, u32 il, u32 ia, u32 ds, u32 dl, u32 da)
{
	return (is << 22) | (il << 19) | (ia << 16) | (ds << 13) | (dl << 10) | (da << 7);
}

const decode_case decode_cases[] = {
	{"qemu 2k", 0x80000000, c1(0, 3, 1, 0, 3, 1), nullptr,
	 {16, 2, 64, 1024, 10}, {16, 2, 64, 1024, 10}, 0, 0},
	{"32k 4-way 32B", 0x80000000, c1(2, 4, 3, 2, 4, 3), nullptr,
	 {32, 4, 256, 8192, 13}, {32, 4, 256, 8192, 13}, 0, 0},
	{"sets code 7 is 32 sets", 0x80000000, c1(7, 4, 0, 7, 5, 0), nullptr,
	 {32, 1, 32, 1024, 10}, {64, 1, 32, 2048, 11}, 0, 0},
	{"virtually tagged icache", 0x80000008, c1(1, 3, 0, 1, 3, 0), nullptr,
	 {16, 1, 128, 2048, 11}, {16, 1, 128, 2048, 11}, MIPS_CACHE_VTAG, 0},
	{"no caches", 0x80000000, c1(0, 0, 0, 0, 0, 0), nullptr,
	 {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, MIPS_CACHE_NOT_PRESENT, MIPS_CACHE_NOT_PRESENT},
	{"icache line 7", 0x80000000, c1(0, 7, 1, 0, 3, 1), "Invalid icache line size", {}, {}, 0, 0},
	{"dcache line 7", 0x80000000, c1(0, 3, 1, 0, 7, 1), "Invalid dcache line size", {}, {}, 0, 0},
};

void config1_decodes_geometry_and_rejects_bad_lines(ktest *t)
{
	for (const auto &dc : decode_cases) {
		cache_desc ic{}, d{};
		const char *err = r4k_decode_config1(dc.config, dc.config1, &ic, &d);
		if (dc.error) {
			KEXPECT_STREQ(t, err ? err : "(none)", dc.error);
			continue;
		}
		KEXPECT_TRUE(t, err == nullptr);
		if (err)
			continue;
		pr_info("# %s\n", dc.name);
		expect_geometry(t, "i", ic, dc.ic);
		expect_geometry(t, "d", d, dc.dc);
		KEXPECT_EQ(t, ic.flags, dc.ic_flags);
		KEXPECT_EQ(t, d.flags, dc.dc_flags);
	}
}

void way_names(ktest *t)
{
	KEXPECT_STREQ(t, way_string(1), "direct mapped");
	KEXPECT_STREQ(t, way_string(2), "2-way");
	KEXPECT_STREQ(t, way_string(16), "16-way");
}

void operation_table_is_filled(ktest *t)
{
	const void *ops[] = {
		reinterpret_cast<const void *>(__flush_cache_all),
		reinterpret_cast<const void *>(flush_cache_mm),
		reinterpret_cast<const void *>(flush_cache_range),
		reinterpret_cast<const void *>(flush_cache_page),
		reinterpret_cast<const void *>(flush_icache_range),
		reinterpret_cast<const void *>(local_flush_icache_range),
		reinterpret_cast<const void *>(__flush_icache_user_range),
		reinterpret_cast<const void *>(__local_flush_icache_user_range),
		reinterpret_cast<const void *>(__flush_kernel_vmap_range),
		reinterpret_cast<const void *>(__flush_cache_vmap),
		reinterpret_cast<const void *>(__flush_cache_vunmap),
		reinterpret_cast<const void *>(flush_icache_all),
		reinterpret_cast<const void *>(flush_data_cache_page),
		reinterpret_cast<const void *>(_dma_cache_wback_inv),
		reinterpret_cast<const void *>(_dma_cache_wback),
		reinterpret_cast<const void *>(_dma_cache_inv),
	};
	for (const void *op : ops)
		KEXPECT_TRUE(t, op != nullptr);
	KEXPECT_TRUE(t, flush_cache_all == cache_noop);
	KEXPECT_TRUE(t, __flush_cache_all != cache_noop);
	KEXPECT_TRUE(t, _dma_cache_wback == _dma_cache_wback_inv);
	KEXPECT_TRUE(t, _dma_cache_inv != _dma_cache_wback_inv);
}

using int_fn = int (*)(void);

void written_code_runs_after_icache_flush(ktest *t)
{
	u32 *code = static_cast<u32 *>(kmalloc(64, GFP_KERNEL));
	KASSERT_TRUE(t, code != nullptr);
	/* li v0, 42; jr ra; nop */
	code[0] = 0x2402002a;
	code[1] = 0x03e00008;
	code[2] = 0x00000000;
	const unsigned long start = reinterpret_cast<unsigned long>(code);
	flush_icache_range(start, start + 12);
	KEXPECT_EQ(t, reinterpret_cast<int_fn>(code)(), 42);
	/* Rewriting the same lines must not run the stale instruction. */
	code[0] = 0x2402002b;
	local_flush_icache_range(start, start + 4);
	KEXPECT_EQ(t, reinterpret_cast<int_fn>(code)(), 43);
	kfree(code);
}

void whole_cache_and_dma_maintenance_keep_data(ktest *t)
{
	u8 *buf = static_cast<u8 *>(kmalloc(3000, GFP_KERNEL));
	KASSERT_TRUE(t, buf != nullptr);
	for (int i = 0; i < 3000; i++)
		buf[i] = static_cast<u8>(i * 7);
	const unsigned long a = reinterpret_cast<unsigned long>(buf);
	__flush_cache_all();
	dma_cache_wback_inv(a, 100);   /* per line */
	dma_cache_wback(a, 3000);      /* larger than the D-cache: whole cache */
	flush_data_cache_page(a & ~0xfffUL);
	/* The write-back went to memory: the uncached alias sees the data. */
	const u8 *unc = reinterpret_cast<const u8 *>((a & 0x1fffffffUL) | 0xa0000000UL);
	bool same = true;
	for (int i = 0; i < 3000; i++)
		same &= unc[i] == static_cast<u8>(i * 7) && buf[i] == static_cast<u8>(i * 7);
	KEXPECT_TRUE(t, same);
	kfree(buf);
}

void cacheflush_syscall_checks_range(ktest *t)
{
	struct {
		unsigned long addr, bytes;
		long ret;
	} cases[] = {
		{0x00400000, 0, 0},
		{0x90000000, 0, 0},           /* nothing to do, whatever the address */
		{0x7ffff000, 0x2000, -EFAULT}, /* crosses into the kernel */
		{0x80000000, 4, -EFAULT},
		{0xfffffff0, 0x20, -EFAULT},   /* wraps */
		{0x7ffff000, 0x1000, 0},       /* ends exactly at the boundary */
		{0x00400000, 64, 0},
	};
	for (const auto &c : cases)
		KEXPECT_EQ(t, sys_cacheflush(c.addr, c.bytes, 3), c.ret);
}

void coherency_attribute_and_protections(ktest *t)
{
	KEXPECT_GE(t, cca, 0);
	KEXPECT_LE(t, cca, 7);
	KEXPECT_EQ(t, static_cast<u32>(cca), read_c0_config() & 7);
	KEXPECT_EQ(t, _page_cachable_default, static_cast<unsigned long>(cca) << 9);
	const unsigned long c = _page_cachable_default;
	const unsigned long want[16] = {
		c | 3, c | 1, c | 1, c | 1, c | 1, c | 1, c | 1, c | 1,
		c | 3, c | 1, c | 5, c | 5, c | 1, c | 1, c | 5, c | 5,
	};
	for (unsigned long i = 0; i < 16; i++)
		KEXPECT_EQ(t, vm_get_page_prot(i), want[i]);
	KEXPECT_EQ(t, vm_get_page_prot(0x100 | VM_READ), c | 1); /* other flags ignored */
}

/* A device reads through the uncached alias what the processor wrote, and the
 * processor reads what the device wrote there; in every direction. */
void dma_sync_moves_data_both_ways(ktest *t)
{
	u8 *buf = static_cast<u8 *>(kmalloc(300, GFP_KERNEL));
	KASSERT_TRUE(t, buf != nullptr);
	u8 *dev = static_cast<u8 *>(arch_dma_set_uncached(buf, 300));
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(dev),
		   (reinterpret_cast<unsigned long>(buf) & 0x1fffffffUL) | 0xa0000000UL);
	const dma_data_direction dirs[] = {DMA_TO_DEVICE, DMA_BIDIRECTIONAL, DMA_FROM_DEVICE};
	for (unsigned int d = 0; d < 3; d++) {
		const u8 cpu_val = static_cast<u8>(0x10 + d), dev_val = static_cast<u8>(0x80 + d);
		memset(buf, cpu_val, 300);
		arch_sync_dma_for_device(__pa(buf), 300, dirs[d]);
		if (dirs[d] != DMA_FROM_DEVICE)
			KEXPECT_EQ(t, dev[0] + dev[299], 2 * cpu_val);
		memset(dev, dev_val, 300);
		arch_sync_dma_for_cpu(__pa(buf), 300, dirs[d]);
		if (dirs[d] != DMA_TO_DEVICE)
			KEXPECT_EQ(t, buf[0] + buf[299], 2 * dev_val);
	}
	kfree(buf);
}

const ktest_case cache_cases[] = {
	KTEST_CASE(probed_geometry_matches_the_qemu_model),
	KTEST_CASE(config1_decodes_geometry_and_rejects_bad_lines),
	KTEST_CASE(way_names),
	KTEST_CASE(operation_table_is_filled),
	KTEST_CASE(written_code_runs_after_icache_flush),
	KTEST_CASE(whole_cache_and_dma_maintenance_keep_data),
	KTEST_CASE(cacheflush_syscall_checks_range),
	KTEST_CASE(dma_sync_moves_data_both_ways),
	KTEST_CASE(coherency_attribute_and_protections),
	{},
};

} // namespace

KTEST_SUITE(cache, KTEST_LATE, cache_cases);
