/* Processor-mask helpers that keep state. */
#include <vorix/cpumask.h>
#include <vorix/percpu.h>

static DEFINE_PER_CPU(unsigned int, distribute_cpu_mask_prev);

extern "C" unsigned int cpumask_any_and_distribute(const struct cpumask *a, const struct cpumask *b)
{
	unsigned long both = cpumask_bits(a)[0] & cpumask_bits(b)[0] & __cpumask_valid();
	if (!both)
		return nr_cpu_ids;

	unsigned int *prev = this_cpu_ptr(&distribute_cpu_mask_prev);
	unsigned int start = (*prev + 1) % nr_cpu_ids;
	unsigned int next = nr_cpu_ids;
	for (unsigned int i = 0; i < nr_cpu_ids; i++) {
		unsigned int cpu = (start + i) % nr_cpu_ids;
		if ((both >> cpu) & 1) {
			next = cpu;
			break;
		}
	}
	*prev = next;
	return next;
}
