/*
 * The uniprocessor back end: the boot processor is the only one, so there
 * is nothing to start and no one to interrupt.
 */
#include <asm/smp-ops.h>
#include <vorix/panic.h>

namespace {

/* Nothing can ask for another processor: a caller that does is broken. */
void up_send_ipi_single(int, unsigned int)
{
	panic("%s called", __func__);
}

void up_send_ipi_mask(const struct cpumask *, unsigned int)
{
	panic("%s called", __func__);
}

void up_init_secondary(void) {}

void up_smp_finish(void) {}

int up_boot_secondary(int, struct task_struct *)
{
	return 0;
}

void up_smp_setup(void) {}

void up_prepare_cpus(unsigned int) {}

} // namespace

extern "C" const struct plat_smp_ops up_smp_ops = {
	.send_ipi_single = up_send_ipi_single,
	.send_ipi_mask = up_send_ipi_mask,
	.init_secondary = up_init_secondary,
	.smp_finish = up_smp_finish,
	.boot_secondary = up_boot_secondary,
	.smp_setup = up_smp_setup,
	.prepare_cpus = up_prepare_cpus,
	.prepare_boot_cpu = nullptr,
};
