/* The Malta firmware interface and the completion of the built-in device
 * tree, driven with stand-in environments. */
#include <asm/fw/fw.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/string.h>
#include <libfdt.h>

extern "C" {
extern const char __dtb_malta_begin[];
extern unsigned long physical_memsize;
void *malta_dt_shim(void *fdt);
void console_config(void);
}

namespace {

/* Swaps in a stand-in environment and command line for one case. */
struct fw_state {
	int *envp;
	char cmdline[COMMAND_LINE_SIZE];
	unsigned long memsize;

	void enter(const char *const *env, const char *cmd)
	{
		envp = _fw_envp;
		memcpy(cmdline, arcs_cmdline, sizeof(cmdline));
		memsize = physical_memsize;
		_fw_envp = reinterpret_cast<int *>(const_cast<char **>(env));
		strscpy(arcs_cmdline, cmd, COMMAND_LINE_SIZE);
		physical_memsize = 0;
	}
	void leave()
	{
		_fw_envp = envp;
		memcpy(arcs_cmdline, cmdline, sizeof(cmdline));
		physical_memsize = memsize;
	}
};

constinit fw_state fw = {};

const char *const env_pairs[] = {"memsize", "0x08000000", "modetty0", "115200,n,8", "junk", "abc", nullptr};
const char *const env_combined[] = {"memsizeplus=5", "memsize=0x08000000", "modetty0=115200,n,8", nullptr};
const char *const env_empty[] = {nullptr};

void fw_getenv_reads_both_layouts(ktest *t)
{
	static constexpr struct {
		const char *const *env;
		const char *name;
		const char *value;
		unsigned long number;
	} cases[] = {
		{env_pairs, "memsize", "0x08000000", 0x08000000},
		{env_pairs, "modetty0", "115200,n,8", 0},
		{env_pairs, "junk", "abc", 0},
		{env_pairs, "rngseed", nullptr, 0},
		{env_combined, "memsize", "0x08000000", 0x08000000},
		{env_combined, "memsizeplus", "5", 5},
		{env_combined, "modetty0", "115200,n,8", 0},
		{env_combined, "mem", nullptr, 0},
		{env_empty, "memsize", nullptr, 0},
		{nullptr, "memsize", nullptr, 0},
	};
	for (const auto &c : cases) {
		fw.enter(c.env, "");
		const char *v = fw_getenv(c.name);
		unsigned long n = fw_getenvl(c.name);
		fw.leave();
		if (!ktest_detail::streq(v, c.value) || n != c.number)
			ktest_fail(t, __FILE__, __LINE__, "%s: \"%s\"/%lu", c.name, v ?: "(null)", n);
	}
}

void modetty0_gives_the_serial_console(ktest *t)
{
	static const char *const env_9600x[] = {"modetty0", "9600,x", nullptr};
	static const char *const env_odd7[] = {"modetty0=57600,o,7", nullptr};
	static constexpr struct {
		const char *const *env;
		const char *cmdline;
		const char *result;
	} cases[] = {
		{env_pairs, "", " console=ttyS0,115200n8r"},
		{env_combined, "", " console=ttyS0,115200n8r"},
		{env_9600x, "", " console=ttyS0,9600n8r"},
		{env_odd7, "x", "x console=ttyS0,57600o7r"},
		{env_empty, "", " console=ttyS0,38400n8r"},
		{env_pairs, "console=ttyS1", "console=ttyS1"},
	};
	for (const auto &c : cases) {
		fw.enter(c.env, c.cmdline);
		console_config();
		bool ok = !strcmp(arcs_cmdline, c.result);
		static char got[64];
		strscpy(got, arcs_cmdline, sizeof(got));
		fw.leave();
		if (!ok)
			ktest_fail(t, __FILE__, __LINE__, "got \"%s\", expected \"%s\"", got, c.result);
	}
}

/* The (address, size) cells of a property of /memory, as one number list. */
bool mem_cells(const void *fdt, const char *prop, const u32 *want, int n)
{
	int off = fdt_path_offset(fdt, "/memory");
	int len;
	auto *cells = static_cast<const fdt32_t *>(fdt_getprop(fdt, off, prop, &len));
	if (!cells || len != n * 4)
		return false;
	for (int i = 0; i < n; i++)
		if (fdt32_to_cpu(cells[i]) != want[i])
			return false;
	return true;
}

void device_tree_gets_memory_and_loses_the_gic(ktest *t)
{
	static const char *const env_128m[] = {"memsize", "0x08000000", nullptr};
	static const char *const env_bad[] = {"memsize", "lots", nullptr};
	static constexpr struct {
		const char *const *env;
		const char *cmdline;
		u32 reg[4];
		int reg_cells;
		u32 usable[4];
		int usable_cells;
	} cases[] = {
		{env_128m, "", {0, 0x07fff000}, 2, {0, 0x07fff000}, 2},
		{env_128m, "memsize=64M", {0, 0x07fff000}, 2, {0, 0x04000000}, 2},
		{env_128m, "memsize=512M", {0, 0x10000000, 0x90000000, 0x10000000}, 4,
		 {0, 0x10000000, 0x90000000, 0x10000000}, 4},
		{env_bad, "", {0, 0x01fff000}, 2, {0, 0x01fff000}, 2},
	};
	for (const auto &c : cases) {
		fw.enter(c.env, c.cmdline);
		void *fdt = malta_dt_shim(const_cast<char *>(__dtb_malta_begin));
		fw.leave();
		KASSERT_TRUE(t, fdt != __dtb_malta_begin);
		if (!mem_cells(fdt, "reg", c.reg, c.reg_cells) ||
		    !mem_cells(fdt, "vorix,usable-memory", c.usable, c.usable_cells))
			ktest_fail(t, __FILE__, __LINE__, "memory for \"%s\"", c.cmdline);
		int mem = fdt_path_offset(fdt, "/memory");
		KEXPECT_STREQ(t, static_cast<const char *>(fdt_getprop(fdt, mem, "device_type", nullptr)),
			      "memory");

		/* No GIC on this core: the i8259 pair hangs off CPU line 2. */
		KEXPECT_LT(t, fdt_node_offset_by_compatible(fdt, -1, "mti,gic"), 0);
		int i8259 = fdt_node_offset_by_compatible(fdt, -1, "intel,i8259");
		int cpu = fdt_node_offset_by_compatible(fdt, -1, "mti,cpu-interrupt-controller");
		KASSERT_TRUE(t, i8259 >= 0 && cpu >= 0);
		int len;
		auto *parent = static_cast<const fdt32_t *>(fdt_getprop(fdt, i8259, "interrupt-parent", &len));
		KASSERT_TRUE(t, parent && len == 4);
		KEXPECT_EQ(t, fdt32_to_cpu(*parent), fdt_get_phandle(fdt, cpu));
		auto *irq = static_cast<const fdt32_t *>(fdt_getprop(fdt, i8259, "interrupts", &len));
		KASSERT_TRUE(t, irq && len == 4);
		KEXPECT_EQ(t, fdt32_to_cpu(*irq), 2u);
	}
}

void device_tree_of_another_board_is_left_alone(ktest *t)
{
	static __aligned(8) u8 blob[256];
	KASSERT_EQ(t, fdt_create_empty_tree(blob, sizeof(blob)), 0);
	KASSERT_EQ(t, fdt_setprop_string(blob, 0, "compatible", "mti,maltax"), 0);
	fw.enter(env_pairs, "");
	void *fdt = malta_dt_shim(blob);
	fw.leave();
	KEXPECT_EQ(t, fdt, static_cast<void *>(blob));
	KEXPECT_LT(t, fdt_path_offset(blob, "/memory"), 0);
}

const ktest_case cases[] = {
	KTEST_CASE(fw_getenv_reads_both_layouts),
	KTEST_CASE(modetty0_gives_the_serial_console),
	KTEST_CASE(device_tree_gets_memory_and_loses_the_gic),
	KTEST_CASE(device_tree_of_another_board_is_left_alone),
	{},
};

} // namespace

KTEST_SUITE(malta, KTEST_EARLY, cases);
