/*
 * "bench_trap" on the test image's command line puts the bare trap of the
 * system-call figures in front of the system-call entry (see
 * trap_bench_stub.S); without it nothing changes.
 */
#include <asm/mipsregs.h>
#include <asm/traps.h>
#include <vorix/init.h>
#include <vorix/printk.h>

extern "C" void bench_trap_stub(void);

namespace {

bool bench_trap_requested;

int __init bench_trap_setup(char *)
{
	bench_trap_requested = true;
	return 1;
}

int __init bench_trap_install(void)
{
	if (bench_trap_requested) {
		set_except_vector(EXCCODE_SYS, reinterpret_cast<void *>(bench_trap_stub));
		pr_info("bench: call 4999 returns from a bare trap\n");
	}
	return 0;
}

} // namespace

__setup("bench_trap", bench_trap_setup);
late_initcall(bench_trap_install);
