/*
 * Aligning the Count registers of the boot processor and a starting one:
 * three passes of a two-processor rendezvous, after which both load the
 * same value at the moment they leave the last barrier.
 */
#include <asm/barrier.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <vorix/atomic.h>
#include <vorix/irqflags.h>
#include <vorix/printk.h>

namespace {

constinit atomic_t count_count_start = ATOMIC_INIT(0);
constinit atomic_t count_count_stop = ATOMIC_INIT(0);
constinit u32 initcount;
constexpr int NR_LOOPS = 3;

} // namespace

extern "C" {

void synchronise_count_master(int cpu)
{
	unsigned long flags;

	pr_info("Synchronize counters for CPU %u: ", cpu);
	local_irq_save(flags);

	for (int i = 0; i < NR_LOOPS; i++) {
		/* Wait for the starting processor to arrive. */
		while (atomic_read(&count_count_start) != 1)
			smp_mb();
		atomic_set(&count_count_stop, 0);
		smp_wmb();
		/* Releases the other processor. */
		atomic_inc(&count_count_start);

		if (i == 1)
			initcount = read_c0_count();
		/* Both load the same value at the same moment. */
		if (i == NR_LOOPS - 1)
			write_c0_count(initcount);

		while (atomic_read(&count_count_stop) != 1)
			smp_mb();
		atomic_set(&count_count_start, 0);
		smp_wmb();
		atomic_inc(&count_count_stop);
	}
	/* Arm the timer a little ahead. */
	write_c0_compare(read_c0_count() + 100);

	local_irq_restore(flags);
	pr_cont("done.\n");
}

void synchronise_count_slave(int)
{
	unsigned long flags;

	local_irq_save(flags);
	for (int i = 0; i < NR_LOOPS; i++) {
		atomic_inc(&count_count_start);
		while (atomic_read(&count_count_start) != 2)
			smp_mb();

		if (i == NR_LOOPS - 1)
			write_c0_count(initcount);

		atomic_inc(&count_count_stop);
		while (atomic_read(&count_count_stop) != 2)
			smp_mb();
	}
	write_c0_compare(read_c0_count() + 100);
	local_irq_restore(flags);
}

} // extern "C"
