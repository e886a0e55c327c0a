/*
 * Completion of the built-in device tree: the tree knows the board's fixed
 * devices but not how much memory it has, nor whether the core has a GIC.
 * A copy gets a memory node from the firmware's "memsize"/"ememsize" and the
 * command line, loses the GIC when there is none (the i8259 pair then hangs
 * off CPU interrupt line 2), and is packed.
 */
#include <asm/addrspace.h>
#include <asm/fw/fw.h>
#include <asm/io.h>
#include <asm/page.h>
#include <vorix/cmdline.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <libfdt.h>

EXTERN_C __noreturn __printf(1, 2) void panic(const char *fmt, ...);

extern "C" {
/* The board's physical memory size in bytes, as the firmware and the
 * command line gave it. */
unsigned long physical_memsize;
int malta_scon(void);
void *malta_dt_shim(void *fdt);
}

namespace {

constexpr size_t FDT_BUF_SIZE = 16384;
constexpr unsigned long SZ_256M = 0x10000000;
constexpr phys_addr_t MIPS_REVISION_REG = 0x1fc00010;
constexpr phys_addr_t MSC01_BIU_REG = 0x1bc80000;
constexpr phys_addr_t MALTA_MEMMAP_REG = 0x1f403004;
constexpr int MIPS_REVISION_SCON_GT64120 = -2, MIPS_REVISION_SCON_BONITO = -3,
	      MIPS_REVISION_SCON_SOCIT = -5, MIPS_REVISION_SCON_ROCIT = -6;

__aligned(8) constinit u8 fdt_buf[FDT_BUF_SIZE] __initdata;

/* Memory ranges for size s on memory-map version v, as big-endian
 * (address, size) pairs; returns the number of cells. */
unsigned __init gen_fdt_mem_array(__be32 *mem_array, unsigned long size, unsigned mem_map)
{
	unsigned entries = 0;
	mem_array[entries++] = cpu_to_fdt32(0);
	mem_array[entries++] = cpu_to_fdt32(min(size, SZ_256M));
	if (size <= SZ_256M)
		return entries;
	size -= SZ_256M;
	if (mem_map == 0) {
		/* Memory above 256 MiB is addressed through its alias. */
		mem_array[entries++] = cpu_to_fdt32(0x90000000);
		mem_array[entries++] = cpu_to_fdt32(size);
	} else if (size > SZ_256M) {
		/* 256..512 MiB is not used; above it memory is at its own address. */
		mem_array[entries++] = cpu_to_fdt32(0x20000000);
		mem_array[entries++] = cpu_to_fdt32(size - SZ_256M);
	}
	return entries;
}

void __init append_memory(void *fdt, int root_off)
{
	static const char *const var_names[] = {"ememsize", "memsize"};
	for (const char *name : var_names) {
		char *var = fw_getenv(name);
		if (!var)
			continue;
		unsigned long v;
		if (!kstrtoul(var, 0, &v)) {
			physical_memsize = v;
			break;
		}
		pr_warn("Failed to read the '%s' env variable '%s'\n", name, var);
	}
	if (!physical_memsize) {
		pr_warn("The bootloader didn't provide memsize: defaulting to 32MB\n");
		physical_memsize = 32 << 20;
	}
	/* The last page is kept away from the kernel. */
	physical_memsize -= PAGE_SIZE;

	unsigned long memsize = physical_memsize;
	for (const char *name : var_names) {
		char param_name[10];
		snprintf(param_name, sizeof(param_name), "%s=", name);
		char *var = strstr(arcs_cmdline, param_name);
		if (!var)
			continue;
		memsize = memparse(var + strlen(param_name), nullptr);
	}
	/* A larger size on the command line is believed. */
	physical_memsize = max(physical_memsize, memsize);

	unsigned mem_map = 0;
	if (malta_scon() == MIPS_REVISION_SCON_ROCIT) {
		iobarrier();
		u32 config = __raw_readl(reinterpret_cast<void __iomem *>(CKSEG1ADDR(MALTA_MEMMAP_REG)));
		iobarrier();
		mem_map = (config >> 16) & 0xf;
		if (config & (0x7u << 17))
			panic("Unsupported physical memory map v%u detected", mem_map);
	}

	int mem_off = fdt_add_subnode(fdt, root_off, "memory");
	if (mem_off < 0)
		panic("Unable to add memory node to DT: %d", mem_off);
	int err = fdt_setprop_string(fdt, mem_off, "device_type", "memory");
	if (err)
		panic("Unable to set memory node device_type: %d", err);

	__be32 mem_array[4];
	unsigned cells = gen_fdt_mem_array(mem_array, physical_memsize, mem_map);
	err = fdt_setprop(fdt, mem_off, "reg", mem_array, cells * sizeof(mem_array[0]));
	if (err)
		panic("Unable to set memory regs property: %d", err);
	cells = gen_fdt_mem_array(mem_array, memsize, mem_map);
	err = fdt_setprop(fdt, mem_off, "vorix,usable-memory", mem_array,
			  cells * sizeof(mem_array[0]));
	if (err)
		panic("Unable to set vorix,usable-memory property: %d", err);
}

bool __init malta_has_gic(void)
{
	/* CALL SITE: a GIC reported by the coherence manager (mips_cm_probe() == 0 and
	 * bit 0 of its register at 0xd0), once the coherence-manager probe exists. */
	if (malta_scon() == MIPS_REVISION_SCON_ROCIT) {
		void __iomem *biu = ioremap(MSC01_BIU_REG, 0x40000);
		void __iomem *sc_cfg = static_cast<u8 __iomem *>(biu) + 0x110;
		u32 sc = __raw_readl(sc_cfg);
		if (sc & 0x4) {
			__raw_writel(sc | 0x8, sc_cfg);
			return true;
		}
	}
	return false;
}

void __init remove_gic(void *fdt)
{
	int gic_off = fdt_node_offset_by_compatible(fdt, -1, "mti,gic");
	if (gic_off < 0) {
		pr_warn("malta-dtshim: unable to find DT GIC node: %d\n", gic_off);
		return;
	}
	if (fdt_nop_node(fdt, gic_off))
		pr_warn("malta-dtshim: unable to nop GIC node\n");

	int i8259_off = fdt_node_offset_by_compatible(fdt, -1, "intel,i8259");
	if (i8259_off < 0) {
		pr_warn("malta-dtshim: unable to find DT i8259 node: %d\n", i8259_off);
		return;
	}
	int cpu_off = fdt_node_offset_by_compatible(fdt, -1, "mti,cpu-interrupt-controller");
	if (cpu_off < 0) {
		pr_warn("malta-dtshim: unable to find CPU intc node: %d\n", cpu_off);
		return;
	}
	u32 cpu_phandle = fdt_get_phandle(fdt, cpu_off);
	if (!cpu_phandle) {
		pr_warn("malta-dtshim: unable to get CPU intc phandle\n");
		return;
	}
	int err = fdt_setprop_u32(fdt, i8259_off, "interrupt-parent", cpu_phandle);
	if (err) {
		pr_warn("malta-dtshim: unable to set i8259 interrupt-parent: %d\n", err);
		return;
	}
	err = fdt_setprop_u32(fdt, i8259_off, "interrupts", 2);
	if (err)
		pr_warn("malta-dtshim: unable to set i8259 interrupts: %d\n", err);
}

} // namespace

/* The system controller's kind, from the revision register. */
extern "C" int malta_scon(void)
{
	u32 rev = __raw_readl(reinterpret_cast<void __iomem *>(CKSEG1ADDR(MIPS_REVISION_REG)));
	int scon = (rev >> 24) & 0xff;
	if (scon)
		return scon;
	int corid = (rev >> 10) & 0x3f;
	switch (corid) {
	case 0: case 1: case 4: case 8:
		return MIPS_REVISION_SCON_GT64120;
	case 5: case 7: case 10:
		return MIPS_REVISION_SCON_SOCIT;
	case 2: case 3:
		return MIPS_REVISION_SCON_BONITO;
	default:
		return MIPS_REVISION_SCON_ROCIT;
	}
}

extern "C" void *__init malta_dt_shim(void *fdt)
{
	if (fdt_check_header(fdt))
		panic("Corrupt DT");
	int err = fdt_open_into(fdt, fdt_buf, sizeof(fdt_buf));
	if (err)
		panic("Unable to open FDT: %d", err);

	int root_off = fdt_path_offset(fdt_buf, "/");
	if (root_off < 0)
		panic("No / node in DT");
	int len;
	const void *compat = fdt_getprop(fdt_buf, root_off, "compatible", &len);
	if (!compat)
		panic("No root compatible property in DT: %d", len);
	/* Another board's tree is not ours to complete. */
	if (len != sizeof("mti,malta") || memcmp(compat, "mti,malta", len))
		return fdt;

	if (fdt_path_offset(fdt_buf, "/memory") < 0)
		append_memory(fdt_buf, root_off);
	if (!malta_has_gic())
		remove_gic(fdt_buf);

	err = fdt_pack(fdt_buf);
	if (err)
		panic("Unable to pack FDT: %d\n", err);
	return fdt_buf;
}
