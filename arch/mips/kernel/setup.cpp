/*
 * The architecture's part of start-up: the processor, the firmware's
 * arguments and environment, the board, the command line and the early
 * options, the physical memory map and the initial RAM image, the memory
 * resources; and the start-up state the reset entry saved.
 */
#include <asm/cacheflush.h>
#include <asm/pgtable-32.h>
#include <asm/asm-offsets.h>
#include <asm/bootinfo.h>
#include <asm/cpu-info.h>
#include <asm/fw/fw.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <asm/smp-ops.h>
#include <vorix/random.h>
#include <vorix/sections.h>
#include <vorix/cmdline.h>
#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/delay.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/initrd.h>
#include <vorix/ioport.h>
#include <vorix/kernel.h>
#include <vorix/memblock.h>
#include <vorix/of_fdt.h>
#include <vorix/pfn.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/root_dev.h>
#include <vorix/string_helpers.h>
#include <vorix/types.h>

EXTERN_C __noreturn __printf(1, 2) void panic(const char *fmt, ...);
EXTERN_C int syscon_reboot_init(void);

extern "C" {

unsigned long fw_arg0, fw_arg1, fw_arg2, fw_arg3;

/* Kernel stack top to load on exception entry, indexed by CPU number. */
unsigned long kernelsp[NR_CPUS];

int usermem;
unsigned long min_low_pfn, max_low_pfn, max_pfn;
unsigned long highstart_pfn, highend_pfn;

unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;
phys_addr_t phys_initrd_start;
unsigned long phys_initrd_size;

constinit char mips_machine_name[64] = "Unknown";
bool dma_default_coherent;

} // extern "C"

namespace {

/* Low memory ends at 512 MiB: above it the kernel segments map nothing. */
constexpr unsigned long HIGHMEM_START_PFN = 0x20000;

constinit char command_line[COMMAND_LINE_SIZE];

constinit resource code_resource = {0, 0, "Kernel code", IORES_SYSTEM_RAM | IORES_FLAG_BUSY, 0, nullptr, nullptr, nullptr};
constinit resource data_resource = {0, 0, "Kernel data", IORES_SYSTEM_RAM | IORES_FLAG_BUSY, 0, nullptr, nullptr, nullptr};
constinit resource bss_resource = {0, 0, "Kernel bss", IORES_SYSTEM_RAM | IORES_FLAG_BUSY, 0, nullptr, nullptr, nullptr};

/* ---- Memory options ----------------------------------------------------- */

int __init early_parse_mem(char *p)
{
	if (!p || !*p) {
		pr_err("mem parameter is empty, do nothing\n");
		return -EINVAL;
	}
	/* A value that is no size would wipe the memory map and stop the
	 * boot: refuse it before anything is removed. */
	char *end;
	phys_addr_t size = memparse(p, &end);
	if (end == p)
		return -EINVAL;
	p = end;
	/* The first "mem=" replaces the firmware's map; later ones add. */
	if (!usermem) {
		usermem = 1;
		memblock_remove(memblock_start_of_DRAM(),
				memblock_end_of_DRAM() - memblock_start_of_DRAM());
	}
	phys_addr_t start = 0;
	if (*p == '@')
		start = memparse(p + 1, &p);
	memblock_add(start, size);
	return 0;
}
early_param("mem", early_parse_mem);

int __init early_parse_memmap(char *p)
{
	if (!p)
		return -EINVAL;
	if (!strncmp(p, "exactmap", 8)) {
		pr_err("\"memmap=exactmap\" invalid on MIPS\n");
		return 0;
	}

	char *oldp = p;
	u64 mem_size = memparse(p, &p);
	if (p == oldp) {
		pr_err("\"memmap\" invalid format!\n");
		return -EINVAL;
	}

	u64 start_at;
	if (*p == '@') {
		start_at = memparse(p + 1, &p);
		memblock_add(start_at, mem_size);
	} else if (*p == '#') {
		pr_err("\"memmap=nn#ss\" (force ACPI data) invalid on MIPS\n");
		return -EINVAL;
	} else if (*p == '$') {
		start_at = memparse(p + 1, &p);
		memblock_add(start_at, mem_size);
		memblock_reserve(start_at, mem_size);
	} else {
		pr_err("\"memmap\" invalid format!\n");
		return -EINVAL;
	}

	if (*p != '\0')
		return -EINVAL;
	usermem = 1;
	return 0;
}
early_param("memmap", early_parse_memmap);

/* The firmware passes a 64-bit address, sign-extended from the 32-bit
 * kernel segment ("rd_start=0xffffffff87fa0000"). Anything that is not a
 * 32-bit address, zero- or sign-extended, is refused rather than cut. */
int __init parse_rd_address(char *p, unsigned long *out)
{
	if (!p)
		return -EINVAL;
	u64 v = memparse(p, &p);
	u32 high = static_cast<u32>(v >> 32);
	if (high != 0 && !(high == 0xffffffff && (v & 0x80000000)))
		return -EINVAL;
	*out = static_cast<unsigned long>(v);
	return 0;
}

int __init rd_start_early(char *p)
{
	unsigned long start;
	int err = parse_rd_address(p, &start);
	if (err)
		return err;
	/* "rd_size" may come first: move the end along. */
	initrd_end += start - initrd_start;
	initrd_start = start;
	return 0;
}
early_param("rd_start", rd_start_early);

int __init rd_size_early(char *p)
{
	unsigned long size;
	int err = parse_rd_address(p, &size);
	if (err)
		return err;
	initrd_end += size;
	return 0;
}
early_param("rd_size", rd_size_early);

int __init setcoherentio(char *)
{
	dma_default_coherent = true;
	pr_info("Hardware DMA cache coherency (command line)\n");
	return 0;
}
early_param("coherentio", setcoherentio);

int __init setnocoherentio(char *)
{
	dma_default_coherent = false;
	pr_info("Software DMA cache coherency (command line)\n");
	return 0;
}
early_param("nocoherentio", setnocoherentio);

/* ---- The firmware's block ------------------------------------------------ */

/* Widens [*lo, *hi) to cover a kernel-segment object the firmware left. */
void __init cover_fw_object(const void *p, size_t len, phys_addr_t *lo, phys_addr_t *hi)
{
	unsigned long v = reinterpret_cast<unsigned long>(p);
	if (static_cast<long>(v) >= 0)
		return;
	phys_addr_t pa = __pa(p);
	*lo = min(*lo, pa);
	*hi = max(*hi, static_cast<phys_addr_t>(pa + len));
}

/*
 * The firmware's argument vector, environment and their strings sit in low
 * RAM (QEMU puts them at physical 0x2000) that nothing else claims. They are
 * read again later (the environment's "rngseed" after paging is set up), so
 * they are reserved before the first boot-memory allocation can reuse them.
 */
void __init reserve_fw_block(void)
{
	phys_addr_t lo = ~static_cast<phys_addr_t>(0), hi = 0;
	if (_fw_argv) {
		cover_fw_object(_fw_argv, (fw_argc + 1) * sizeof(int), &lo, &hi);
		for (int i = 0; i < fw_argc; i++) {
			const char *s = reinterpret_cast<const char *>(_fw_argv[i]);
			if (s)
				cover_fw_object(s, strlen(s) + 1, &lo, &hi);
		}
	}
	if (_fw_envp) {
		int i = 0;
		for (; _fw_envp[i]; i++) {
			const char *s = reinterpret_cast<const char *>(_fw_envp[i]);
			cover_fw_object(s, strlen(s) + 1, &lo, &hi);
		}
		cover_fw_object(_fw_envp, (i + 1) * sizeof(int), &lo, &hi);
	}
	if (lo < hi)
		memblock_reserve(lo, hi - lo);
}

/* ---- Memory -------------------------------------------------------------- */

void __init check_kernel_sections_mem(void)
{
	phys_addr_t start = __pa(_text);
	phys_addr_t size = __pa(_end) - start;
	if (!memblock_is_region_memory(start, size)) {
		pr_info("Kernel sections are not in the memory maps\n");
		memblock_add(start, size);
	}
}

void __init init_initrd(void)
{
	if (!initrd_start || initrd_start >= initrd_end)
		goto disable;
	if (initrd_start & ~PAGE_MASK) {
		pr_err("initrd start must be page aligned\n");
		goto disable;
	}
	/* The image is used through the direct map of its physical pages. */
	initrd_end = reinterpret_cast<unsigned long>(__va(__pa(reinterpret_cast<void *>(initrd_end))));
	initrd_start = reinterpret_cast<unsigned long>(__va(__pa(reinterpret_cast<void *>(initrd_start))));
	/* The boot loader's image is the default root if it is no archive. */
	ROOT_DEV = Root_RAM0;
	return;
disable:
	initrd_start = 0;
	initrd_end = 0;
}

void __init finalize_initrd(void)
{
	unsigned long size = initrd_end - initrd_start;
	if (size == 0) {
		pr_info("Initrd not found or empty");
		goto disable;
	}
	if (__pa(reinterpret_cast<void *>(initrd_end - 1)) >= PFN_PHYS(max_low_pfn)) {
		pr_err("Initrd extends beyond end of memory");
		goto disable;
	}
	memblock_reserve(__pa(reinterpret_cast<void *>(initrd_start)), size);
	initrd_below_start_ok = 1;
	pr_info("Initial ramdisk at: 0x%lx (%lu bytes)\n", initrd_start, size);
	return;
disable:
	pr_cont(" - disabling initrd\n");
	initrd_start = 0;
	initrd_end = 0;
}

void __init bootmem_init(void)
{
	phys_addr_t ramstart = memblock_start_of_DRAM();
	phys_addr_t ramend = memblock_end_of_DRAM();

	init_initrd();

	memblock_reserve(__pa(_text), __pa(_end) - __pa(_text));
	if (ramstart > 0) {
		memblock_reserve(0, ramstart);
		if (ramstart >= PAGE_SIZE) {
			unsigned long pages = ramstart >> PAGE_SHIFT;
			pr_info("Wasting %lu bytes for tracking %lu unused pages\n", pages * 36, pages);
		}
	}

	max_pfn = PFN_DOWN(ramend);
	min_low_pfn = 0;
	max_low_pfn = 0;
	for (const memblock_region *mem = memblock.memory.regions;
	     mem < memblock.memory.regions + memblock.memory.cnt; mem++) {
		unsigned long start = memblock_region_memory_base_pfn(mem);
		unsigned long end = memblock_region_memory_end_pfn(mem);
		if (start >= HIGHMEM_START_PFN)
			continue;
		max_low_pfn = max(max_low_pfn, min(end, HIGHMEM_START_PFN));
	}
	if (min_low_pfn >= max_low_pfn)
		panic("Incorrect memory mapping !!!");

	if (max_pfn > HIGHMEM_START_PFN) {
		max_low_pfn = HIGHMEM_START_PFN;
		highstart_pfn = HIGHMEM_START_PFN;
		highend_pfn = max_pfn;
	}

	finalize_initrd();
}

void __init arch_mem_init(char **cmdline_p)
{
	plat_mem_setup();
	memblock_set_bottom_up(true);

	boot_command_line[0] = '\0';
	if (arcs_cmdline[0])
		strlcat(boot_command_line, arcs_cmdline, COMMAND_LINE_SIZE);
	strscpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	parse_early_param();
	if (usermem)
		pr_info("User-defined physical RAM map overwrite\n");

	check_kernel_sections_mem();
	early_init_fdt_reserve_self();
	early_init_fdt_scan_reserved_mem();
	memblock_set_node(0, ~static_cast<phys_addr_t>(0), &memblock.memory, 0);

	bootmem_init();
	memblock_set_current_limit(PFN_PHYS(max_low_pfn));
	device_tree_init();
}

void __init resource_init(void)
{
	code_resource.start = __pa(_text);
	code_resource.end = __pa(_etext) - 1;
	data_resource.start = __pa(_etext);
	data_resource.end = __pa(_edata) - 1;
	bss_resource.start = __pa(__bss_start);
	bss_resource.end = __pa(__bss_stop) - 1;

	u64 i;
	phys_addr_t start, end;
	for_each_mem_range(i, &start, &end) {
		auto *res = static_cast<resource *>(memblock_alloc(sizeof(resource), SMP_CACHE_BYTES));
		if (!res)
			panic("%s: Failed to allocate %zu bytes\n", __func__, sizeof(resource));
		res->start = start;
		res->end = end - 1;
		res->flags = IORES_SYSTEM_RAM | IORES_FLAG_BUSY;
		res->name = "System RAM";
		request_resource(&iomem_resource, res);
		/* The kernel's own ranges lie inside the RAM that holds them. */
		request_resource(res, &code_resource);
		request_resource(res, &data_resource);
		request_resource(res, &bss_resource);
	}
}

void __init setup_rng_seed(void)
{
	char *rng_seed_hex = fw_getenv("rngseed");
	if (!rng_seed_hex)
		return;
	u8 rng_seed[512];
	size_t len = min(sizeof(rng_seed), strlen(rng_seed_hex) / 2);
	if (hex2bin(rng_seed, rng_seed_hex, len))
		return;
	add_bootloader_randomness(rng_seed, len);
	memset(rng_seed, 0, len);
	barrier();
	memset(rng_seed_hex, 0, len * 2);
	barrier();
}

} // namespace

extern "C" void mips_set_machine_name(const char *name)
{
	if (!name)
		return;
	strscpy(mips_machine_name, name, sizeof(mips_machine_name));
	pr_info("MIPS: machine is %s\n", mips_get_machine_name());
}

extern "C" const char *mips_get_machine_name(void)
{
	return mips_machine_name;
}

extern "C" void __init __dt_setup_arch(void *bph)
{
	if (!early_init_dt_scan(bph, __pa(bph)))
		return;
	mips_set_machine_name(of_flat_dt_get_machine_name());
}

extern "C" void __init device_tree_init(void)
{
	unflatten_and_copy_device_tree();
}

/* The possible set is what the board's SMP set-up left, capped at the ids
 * there are room for, and always processors 0 .. n - 1. */
extern "C" void __init prefill_possible_map(void)
{
	unsigned int possible = min(num_possible_cpus(), nr_cpu_ids);
	unsigned int i;

	for (i = 0; i < possible; i++)
		set_cpu_possible(i, true);
	for (; i < NR_CPUS; i++)
		set_cpu_possible(i, false);
	nr_cpu_ids = possible;
}

extern "C" void __init setup_arch(char **cmdline_p)
{
	cpu_probe();
	/* CALL SITE: mips_cm_probe(); once the coherence-manager probe exists. */
	prom_init();
	/* Before anything can be allocated over it. */
	reserve_fw_block();
	cpu_report();
	/* CALL SITE: conswitchp = &vga_con; once the VGA text console exists. */

	arch_mem_init(cmdline_p);
	/* The board's restart handler comes from the unflattened tree's
	 * "syscon-reboot" node; registered now, so that every later restart (a
	 * test run's end, a panic with a restart time-out) resets the board. */
	syscon_reboot_init();
	resource_init();
	plat_smp_setup();
	prefill_possible_map();
	cpu_cache_init();
	paging_init();
	memblock_dump_all();
	setup_rng_seed();
}

extern "C" void __init arch_cpu_finalize_init(void)
{
	boot_cpu_data.udelay_val = loops_per_jiffy;
	check_bugs32();
}
