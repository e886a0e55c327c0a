/*
 * The architecture side of multiprocessing: the registered back end and
 * the boot processor's place in the processor masks.
 *
 * Secondary bring-up, the topology maps, the inter-processor interrupts and
 * the cross-processor TLB flushes come with the second processor.
 */
#include <asm/smp-ops.h>
#include <vorix/cmdline.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/smp.h>

extern "C" {

constinit const struct plat_smp_ops *mp_ops;
constinit int smp_max_threads = -1;

} // extern "C"

extern "C" void register_smp_ops(const struct plat_smp_ops *ops)
{
	if (mp_ops)
		pr_warn("Overriding previously set SMP ops\n");
	mp_ops = ops;
}

extern "C" void __init smp_prepare_boot_cpu(void)
{
	if (mp_ops && mp_ops->prepare_boot_cpu)
		mp_ops->prepare_boot_cpu();
	set_cpu_possible(0, true);
	set_cpu_online(0, true);
}

/* "nosmt": one thread per core. */
extern "C" int __init early_nosmt(char *)
{
	smp_max_threads = 1;
	return 0;
}
early_param("nosmt", early_nosmt);

/* "smt=N": at most N threads per core, and never fewer than one. */
extern "C" int __init early_smt(char *s)
{
	int threads;
	if (get_option(&s, &threads) == 0)
		return -EINVAL;
	smp_max_threads = max(threads, 1);
	return 0;
}
early_param("smt", early_smt);

/* The call-function interrupt, through the back end; the receiving CPU's
 * handler drains its call list. */
extern "C" void arch_send_call_function_single_ipi(int cpu)
{
	mp_ops->send_ipi_single(cpu, SMP_CALL_FUNCTION);
}

extern "C" void arch_send_call_function_ipi_mask(const struct cpumask *mask)
{
	mp_ops->send_ipi_mask(mask, SMP_CALL_FUNCTION);
}
