/*
 * The start function: from the reset entry to the point where the core
 * services take over. It grows step by step into the full start-up order.
 */
#include <asm/cpu-info.h>
#include <asm/fw/fw.h>
#include <asm/mipsregs.h>
#include <vorix/init.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/utsname.h>

extern "C" void prom_init(void);

extern "C" {
char boot_command_line[COMMAND_LINE_SIZE];
bool early_boot_irqs_disabled;
}

extern "C" void __init __noreturn start_kernel(void)
{
	early_boot_irqs_disabled = true;
	printk(KERN_NOTICE "%s", vorix_banner);

	/* The architecture set-up starts by identifying the processor. */
	cpu_probe();
	cpu_report();

	prom_init();
	strlcpy(boot_command_line, arcs_cmdline, COMMAND_LINE_SIZE);
	printk(KERN_NOTICE "Kernel command line: %s\n", boot_command_line);

	ktest_parse_cmdline(boot_command_line);
	ktest_run_stage(KTEST_EARLY);
	ktest_run_stage(KTEST_LATE);

	for (;;)
		__asm__ __volatile__("wait");
}
