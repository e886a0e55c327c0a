/*
 * Processor masks and the marking of the boot processor.
 *
 * Bringing processors up and down (the hot-plug states) comes later; until
 * then only the processor running start-up is online.
 */
#include <vorix/cpumask.h>
#include <vorix/init.h>
#include <vorix/smp.h>

extern "C" {

/* Filled by boot_cpu_init and the architecture's SMP set-up. */
constinit struct cpumask __cpu_possible_mask = {};
constinit struct cpumask __cpu_present_mask = {};
constinit struct cpumask __cpu_online_mask = {};
constinit struct cpumask __cpu_active_mask = {};
constinit unsigned int __boot_cpu_id;

} // extern "C"

extern "C" void __init boot_cpu_init(void)
{
	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}
