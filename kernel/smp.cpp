/* The number of processor ids, fixed once the possible set is known. */
#include <vorix/cpumask.h>
#include <vorix/find.h>
#include <vorix/init.h>

extern "C" {

/* Until the architecture set-up narrows it: every processor the board
 * can carry. */
constinit unsigned int nr_cpu_ids = NR_CPUS;

} // extern "C"

extern "C" void __init setup_nr_cpu_ids(void)
{
	nr_cpu_ids = static_cast<unsigned int>(find_last_bit(cpumask_bits(cpu_possible_mask), NR_CPUS)) + 1;
}
