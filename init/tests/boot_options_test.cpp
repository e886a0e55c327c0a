/*
 * Boot options, each driven through the two passes start_kernel makes over
 * the command line: the early pass, then the main pass over the parameter
 * table with the boot-option rows behind it. An option is consumed (nothing
 * reaches the first program), sets what it names, and logs what it should.
 */
#include <asm/smp-ops.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/ioport.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/moduleparam.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>
#include <vorix/sections.h>
#include <vorix/string.h>

#include "../../kernel/printk/internal.h"
#include "../../mm/slab.h"

extern const char *argv_init[];
extern const char *envp_init[];
extern const char *panic_later;
extern const char *panic_param;
extern "C" int unknown_bootoption(char *param, char *val, const char *, void *);
extern "C" {
extern int mminit_loglevel;
extern int memblock_debug;
extern int cca;
extern int usermem;
extern bool dma_default_coherent;
extern bool _init_on_alloc_enabled_early;
extern bool initcall_debug;
extern int default_relax_domain_level;
extern bool sched_debug_verbose;
extern int cpu_idle_force_poll;
extern int sysctl_resched_latency_warn_ms;
extern int sched_thermal_decay_shift;
}

namespace {

/* A variable an option sets, read and written by its size. */
struct var {
	void *p;
	size_t size;

	long long get() const
	{
		switch (size) {
		case 1:
			return *static_cast<u8 *>(p);
		case 4:
			return *static_cast<s32 *>(p);
		default:
			return *static_cast<s64 *>(p);
		}
	}
	void set(long long v) const
	{
		switch (size) {
		case 1:
			*static_cast<u8 *>(p) = static_cast<u8>(v);
			break;
		case 4:
			*static_cast<s32 *>(p) = static_cast<s32>(v);
			break;
		default:
			*static_cast<s64 *>(p) = v;
			break;
		}
	}
};

#define VAR(v) var{&(v), sizeof(v)}

/* Every variable a row below may change, saved before and restored after
 * each row, whatever the row did. */
const var touched[] = {
	VAR(printk_time), VAR(ignore_loglevel), VAR(always_kmsg_dump),
	VAR(console_suspend_enabled), VAR(printk_console_no_auto_verbose), VAR(devkmsg_log),
	VAR(console_msg_format), VAR(console_printk[0]), VAR(slab_nomerge),
	VAR(strict_iomem_checks), VAR(clear_warn_once), VAR(reboot_mode),
	VAR(panic_reboot_mode), VAR(reboot_default), VAR(reboot_cpu), VAR(reboot_type),
	VAR(reboot_force), VAR(smp_max_threads), VAR(mminit_loglevel), VAR(memblock_debug),
	VAR(cca), VAR(usermem), VAR(dma_default_coherent), VAR(_init_on_alloc_enabled_early),
	VAR(initcall_debug), VAR(panic_timeout), VAR(panic_print), VAR(pause_on_oops),
	VAR(panic_on_warn), VAR(crash_kexec_post_notifiers), VAR(panic_on_oops),
	VAR(default_relax_domain_level), VAR(sched_debug_verbose), VAR(cpu_idle_force_poll),
	VAR(sysctl_resched_latency_warn_ms), VAR(sched_thermal_decay_shift),
};

struct saved_state {
	long long values[ARRAY_SIZE(touched)];
	char devkmsg_str[sizeof(devkmsg_log_str)];
	const char *argv[34], *envp[34];
	const char *later, *param;

	void save()
	{
		for (size_t i = 0; i < ARRAY_SIZE(touched); i++)
			values[i] = touched[i].get();
		memcpy(devkmsg_str, devkmsg_log_str, sizeof(devkmsg_str));
		memcpy(argv, argv_init, sizeof(argv));
		memcpy(envp, envp_init, sizeof(envp));
		later = panic_later;
		param = panic_param;
	}
	void restore() const
	{
		for (size_t i = 0; i < ARRAY_SIZE(touched); i++)
			touched[i].set(values[i]);
		memcpy(devkmsg_log_str, devkmsg_str, sizeof(devkmsg_str));
		memcpy(argv_init, argv, sizeof(argv));
		memcpy(envp_init, envp, sizeof(envp));
		panic_later = later;
		panic_param = param;
	}
	/* Whether the first program's arrays gained a word. */
	bool passed_on() const
	{
		return memcmp(argv, argv_init, sizeof(argv)) || memcmp(envp, envp_init, sizeof(envp)) ||
		       later != panic_later;
	}
};

constinit saved_state saved = {};
/* The words handed on would point into the parsed text: one buffer per
 * pass, kept until the row is judged. */
constinit char early_line[256], main_line[256];

/* The early pass and the main pass of start_kernel over one line. */
void boot_parse(const char *text)
{
	strscpy(early_line, text, sizeof(early_line));
	parse_early_options(early_line);
	strscpy(main_line, text, sizeof(main_line));
	parse_args("Booting kernel", main_line, __start___param,
		   static_cast<unsigned>(__stop___param - __start___param), -1, -1, nullptr,
		   unknown_bootoption);
}

void options_are_consumed_and_set_what_they_name(ktest *t)
{
	static const struct {
		const char *line;
		var v;
		long long before, want;
		const char *logged; /* a line the option logs, or null */
	} cases[] = {
		/* The log's parameters and options. */
		{"printk.time=0", VAR(printk_time), 1, 0, nullptr},
		{"printk.ignore_loglevel=1", VAR(ignore_loglevel), 0, 1, nullptr},
		{"ignore_loglevel", VAR(ignore_loglevel), 0, 1, "printk: debug: ignoring loglevel setting."},
		{"printk.always_kmsg_dump=y", VAR(always_kmsg_dump), 0, 1, nullptr},
		{"printk.console_suspend=n", VAR(console_suspend_enabled), 1, 0, nullptr},
		{"no_console_suspend", VAR(console_suspend_enabled), 1, 0, nullptr},
		{"printk.console_no_auto_verbose", VAR(printk_console_no_auto_verbose), 0, 1, nullptr},
		{"printk.devkmsg=off", VAR(devkmsg_log), 0, DEVKMSG_LOG_MASK_OFF | DEVKMSG_LOG_MASK_LOCK,
		 nullptr},
		{"printk.devkmsg=bogus", VAR(devkmsg_log), 0, 0,
		 "printk: printk.devkmsg: bad option string 'bogus'"},
		{"console_msg_format=syslog", VAR(console_msg_format), MSG_FORMAT_DEFAULT,
		 MSG_FORMAT_SYSLOG, nullptr},
		{"loglevel=3", VAR(console_printk[0]), 7, 3, nullptr},
		{"loglevel=x", VAR(console_printk[0]), 7, 7, "Malformed early option 'loglevel'"},
		{"quiet", VAR(console_printk[0]), 7, 4, nullptr},
		{"debug", VAR(console_printk[0]), 7, 10, nullptr},
		/* Panic, oops and warnings. */
		{"panic=7", VAR(panic_timeout), 0, 7, nullptr},
		{"panic_print=0x21", VAR(panic_print), 0, 0x21, nullptr},
		{"pause_on_oops=2", VAR(pause_on_oops), 0, 2, nullptr},
		{"panic_on_warn=1", VAR(panic_on_warn), 0, 1, nullptr},
		{"crash_kexec_post_notifiers", VAR(crash_kexec_post_notifiers), 0, 1, nullptr},
		{"oops=panic", VAR(panic_on_oops), 0, 1, nullptr},
		{"oops=other", VAR(panic_on_oops), 0, 0, nullptr},
		{"clear_warn_once=0x10", VAR(clear_warn_once), 0, 16, nullptr},
		{"clear_warn_once=soon", VAR(clear_warn_once), 3, 3, nullptr},
		/* Restart. */
		{"reboot=w", VAR(reboot_mode), REBOOT_COLD, REBOOT_WARM, nullptr},
		{"reboot=w", VAR(reboot_default), 1, 0, nullptr},
		{"reboot=panic_h,c", VAR(panic_reboot_mode), REBOOT_UNDEFINED, REBOOT_HARD, nullptr},
		{"reboot=panic_h,c", VAR(reboot_mode), REBOOT_WARM, REBOOT_COLD, nullptr},
		{"reboot=smp", VAR(reboot_mode), REBOOT_COLD, REBOOT_SOFT, nullptr},
		{"reboot=g", VAR(reboot_mode), REBOOT_COLD, REBOOT_GPIO, nullptr},
		{"reboot=s0", VAR(reboot_cpu), 3, 0, nullptr},
		{"reboot=smp1", VAR(reboot_cpu), 0, 0,
		 "reboot: Ignoring the CPU number in reboot= option. CPU 1 exceeds possible cpu number 1"},
		{"reboot=k,f", VAR(reboot_type), BOOT_ACPI, BOOT_KBD, nullptr},
		{"reboot=k,f", VAR(reboot_force), 0, 1, nullptr},
		{"reboot=q,d", VAR(reboot_type), BOOT_ACPI, BOOT_ACPI, nullptr},
		/* Processors and memory. */
		{"smt=2", VAR(smp_max_threads), -1, 2, nullptr},
		{"nosmt", VAR(smp_max_threads), -1, 1, nullptr},
		{"slab_nomerge", VAR(slab_nomerge), 0, 1, nullptr},
		{"slub_nomerge", VAR(slab_nomerge), 0, 1, nullptr},
		{"slab_merge", VAR(slab_nomerge), 1, 0, nullptr},
		{"slub_merge", VAR(slab_nomerge), 1, 0, nullptr},
		{"iomem=relaxed", VAR(strict_iomem_checks), 1, 0, nullptr},
		{"iomem=strict", VAR(strict_iomem_checks), 0, 1, nullptr},
		{"iomem=relaxed,strict", VAR(strict_iomem_checks), 0, 1, nullptr},
		{"mminit_loglevel=4", VAR(mminit_loglevel), 0, 4, nullptr},
		{"memblock=debug", VAR(memblock_debug), 0, 1, nullptr},
		{"init_on_alloc=on", VAR(_init_on_alloc_enabled_early), 0, 1, nullptr},
		{"initcall_debug", VAR(initcall_debug), 0, 1, nullptr},
		{"cca=3", VAR(cca), -1, 3, nullptr},
		{"cca", VAR(cca), -1, -1, "Malformed early option 'cca'"},
		{"coherentio", VAR(dma_default_coherent), 0, 1,
		 "Hardware DMA cache coherency (command line)"},
		{"nocoherentio", VAR(dma_default_coherent), 1, 0,
		 "Software DMA cache coherency (command line)"},
		/* Malformed memory maps are refused before anything changes. */
		{"mem=", VAR(usermem), 0, 0, "mem parameter is empty, do nothing"},
		{"mem=lots", VAR(usermem), 0, 0, "Malformed early option 'mem'"},
		{"memmap=foo", VAR(usermem), 0, 0, "\"memmap\" invalid format!"},
		{"memmap=@1M", VAR(usermem), 0, 0, "\"memmap\" invalid format!"},
		{"memmap=exactmap", VAR(usermem), 0, 0, "\"memmap=exactmap\" invalid on MIPS"},
		{"memmap=1M#16M", VAR(usermem), 0, 0,
		 "\"memmap=nn#ss\" (force ACPI data) invalid on MIPS"},
		{"percpu_alloc=page", VAR(usermem), 0, 0, "percpu: unknown allocator page specified"},
		/* The scheduler. */
		{"relax_domain_level=0", VAR(default_relax_domain_level), -1, 0, nullptr},
		{"relax_domain_level=0x1", VAR(default_relax_domain_level), -1, 1, nullptr},
		{"relax_domain_level=two", VAR(default_relax_domain_level), -1, -1,
		 "Unable to set relax_domain_level"},
		{"sched_verbose", VAR(sched_debug_verbose), 0, 1, nullptr},
		{"nohlt", VAR(cpu_idle_force_poll), 0, 1, nullptr},
		{"hlt", VAR(cpu_idle_force_poll), 1, 0, nullptr},
		{"resched_latency_warn_ms=250", VAR(sysctl_resched_latency_warn_ms), 100, 250, nullptr},
		{"resched_latency_warn_ms=soon", VAR(sysctl_resched_latency_warn_ms), 100, 100,
		 "Unable to set resched_latency_warn_ms"},
		{"sched_thermal_decay_shift=3", VAR(sched_thermal_decay_shift), 0, 3, nullptr},
		{"sched_thermal_decay_shift=99", VAR(sched_thermal_decay_shift), 0, 10, nullptr},
		{"sched_thermal_decay_shift=x", VAR(sched_thermal_decay_shift), 5, 0,
		 "Unable to set scheduler thermal pressure decay shift parameter"},
	};
	for (const auto &c : cases) {
		saved.save();
		c.v.set(c.before);
		u64 mark = ktest_log_mark();
		boot_parse(c.line);
		long long got = c.v.get();
		bool passed_on = saved.passed_on();
		saved.restore();

		if (got != c.want)
			ktest_fail(t, __FILE__, __LINE__, "\"%s\": %lld, expected %lld", c.line, got, c.want);
		if (passed_on)
			ktest_fail(t, __FILE__, __LINE__, "\"%s\" was passed to user space", c.line);
		if (c.logged && ktest_logged_since(mark, c.logged) != 1)
			ktest_fail(t, __FILE__, __LINE__, "\"%s\" did not log \"%s\"", c.line, c.logged);
	}
}

/* "reserve=": start,count pairs become busy ranges named "reserved", in the
 * port tree below 64 KiB and the memory tree above; at most the table's
 * size of them, and only those that link count. */
void reserved_ranges_are_claimed(ktest *t)
{
	char text[] = "0x100,16,0x30000000,4096,0x100,8,0x200,0,0x300,1,0x400,1";
	struct resource table[3] = {};
	int reserved = 0;

	KEXPECT_EQ(t, reserve_ranges(text, table, ARRAY_SIZE(table), &reserved), 1);
	KEXPECT_EQ(t, reserved, 3);
	KEXPECT_EQ(t, table[0].start, 0x100u);
	KEXPECT_EQ(t, table[0].end, 0x10fu);
	KEXPECT_EQ(t, table[0].flags, IORES_TYPE_IO | IORES_FLAG_BUSY);
	KEXPECT_STREQ(t, table[0].name, "reserved");
	KEXPECT_EQ(t, table[0].parent, &ioport_resource);
	KEXPECT_EQ(t, table[1].start, 0x30000000u);
	KEXPECT_EQ(t, table[1].end, 0x30000fffu);
	KEXPECT_EQ(t, table[1].flags, IORES_TYPE_MEM | IORES_FLAG_BUSY);
	KEXPECT_EQ(t, table[1].parent, &iomem_resource);
	/* The overlapping 0x100 and the empty 0x200 take no slot; 0x300 does,
	 * and 0x400 finds the table full. */
	KEXPECT_EQ(t, table[2].start, 0x300u);
	KEXPECT_EQ(t, table[2].end, 0x300u);
	KEXPECT_EQ(t, lookup_resource(&ioport_resource, 0x400), nullptr);

	for (int i = 0; i < reserved; i++)
		KEXPECT_EQ(t, release_resource(&table[i]), 0);
}

void reserve_parsing_stops_at_an_incomplete_pair(ktest *t)
{
	static const struct {
		const char *text;
		int reserved;
	} cases[] = {
		{"", 0},
		{"0x500", 0},    /* a start without a comma */
		{"0x500,", 0},   /* a start without a count */
		{"x,4", 0},      /* no start */
		{"0x500,4,0x600", 1},
		{"0x500,4 0x600,4", 1},
	};
	for (const auto &c : cases) {
		char text[32];
		struct resource table[4] = {};
		int reserved = 0;
		strscpy(text, c.text, sizeof(text));
		KEXPECT_EQ(t, reserve_ranges(text, table, ARRAY_SIZE(table), &reserved), 1);
		KEXPECT_EQ(t, reserved, c.reserved);
		for (int i = 0; i < reserved; i++)
			release_resource(&table[i]);
	}
}

/* Once-flags: value 1 clears them all now, a period keeps them. */
bool once_fired(void)
{
	return printk_once(KERN_DEBUG "boot_options: once\n");
}

void clearing_once_flags_lets_them_fire_again(ktest *t)
{
	/* Clearing reaches every once-flag of the system: they are put back. */
	static char flags[1024];
	size_t size = static_cast<size_t>(__end_once - __start_once);
	KASSERT_TRUE(t, size <= sizeof(flags));
	memcpy(flags, __start_once, size);
	u64 saved_value = clear_warn_once;

	once_fired();
	KEXPECT_FALSE(t, once_fired());

	warn_once_set(5);
	KEXPECT_EQ(t, clear_warn_once, 5u);
	KEXPECT_FALSE(t, once_fired());

	warn_once_set(1);
	KEXPECT_EQ(t, clear_warn_once, 0u);
	KEXPECT_TRUE(t, once_fired());
	KEXPECT_FALSE(t, once_fired());

	warn_once_set(0);
	KEXPECT_EQ(t, clear_warn_once, 0u);
	KEXPECT_FALSE(t, once_fired());

	clear_warn_once = saved_value;
	memcpy(__start_once, flags, size);
}

const ktest_case cases[] = {
	KTEST_CASE(options_are_consumed_and_set_what_they_name),
	KTEST_CASE(reserved_ranges_are_claimed),
	KTEST_CASE(reserve_parsing_stops_at_an_incomplete_pair),
	KTEST_CASE(clearing_once_flags_lets_them_fire_again),
	{},
};

} // namespace

KTEST_SUITE(boot_options, KTEST_LATE, cases);
