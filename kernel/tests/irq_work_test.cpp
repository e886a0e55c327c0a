/*
 * irq_work: claiming, running order, re-queueing from the callback, lazy
 * items and waiting for an item. Each case keeps interrupts off while
 * items wait, so no tick runs them early.
 */
#include <vorix/irq_work.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/smp.h>
#include <vorix/string.h>

namespace {

constinit char order[8];
constinit unsigned int norder;
constinit int requeues;

void note(struct irq_work *w);

struct irq_work item_a = IRQ_WORK_INIT(note);
struct irq_work item_b = IRQ_WORK_INIT(note);
struct irq_work item_lazy = IRQ_WORK_INIT_LAZY(note);

void note(struct irq_work *w)
{
	char c = w == &item_a ? 'a' : w == &item_b ? 'b' : 'l';
	if (norder < sizeof(order) - 1)
		order[norder++] = c;
	if (requeues > 0) {
		requeues--;
		irq_work_queue(w);
	}
}

void reset(void)
{
	memset(order, 0, sizeof(order));
	norder = 0;
	requeues = 0;
}

void a_second_queueing_before_the_run_is_refused(ktest *t)
{
	reset();
	unsigned long flags;
	local_irq_save(flags);
	bool first = irq_work_queue(&item_a);
	bool second = irq_work_queue(&item_a);
	bool pending = irq_work_is_pending(&item_a);
	bool needs = irq_work_needs_cpu();
	irq_work_run();
	local_irq_restore(flags);

	KEXPECT_TRUE(t, first);
	KEXPECT_FALSE(t, second);
	KEXPECT_TRUE(t, pending);
	KEXPECT_TRUE(t, needs);
	KEXPECT_STREQ(t, order, "a");
	KEXPECT_FALSE(t, irq_work_is_busy(&item_a));
}

void items_run_newest_first(ktest *t)
{
	reset();
	unsigned long flags;
	local_irq_save(flags);
	irq_work_queue(&item_a);
	irq_work_queue_on(&item_b, smp_processor_id());
	irq_work_run();
	local_irq_restore(flags);
	KEXPECT_STREQ(t, order, "ba");
}

void an_item_queued_from_its_callback_runs_again(ktest *t)
{
	reset();
	requeues = 1;
	unsigned long flags;
	local_irq_save(flags);
	irq_work_queue(&item_a);
	irq_work_run();
	bool again = irq_work_is_pending(&item_a);
	irq_work_run();
	local_irq_restore(flags);
	KEXPECT_TRUE(t, again);
	KEXPECT_STREQ(t, order, "aa");
	KEXPECT_FALSE(t, irq_work_is_busy(&item_a));
}

void a_lazy_item_waits_for_the_tick(ktest *t)
{
	reset();
	unsigned long flags;
	local_irq_save(flags);
	KEXPECT_TRUE(t, irq_work_queue(&item_lazy));
	unsigned int before_tick = norder;
	irq_work_tick();
	local_irq_restore(flags);
	KEXPECT_EQ(t, before_tick, 0u);
	KEXPECT_STREQ(t, order, "l");
}

void sync_on_a_free_item_returns(ktest *t)
{
	reset();
	irq_work_sync(&item_a);
	KEXPECT_FALSE(t, irq_work_is_busy(&item_a));
	KEXPECT_TRUE(t, item_a.irqwait == nullptr);
	KEXPECT_EQ(t, norder, 0u);
}

const ktest_case cases[] = {
	KTEST_CASE(a_second_queueing_before_the_run_is_refused),
	KTEST_CASE(items_run_newest_first),
	KTEST_CASE(an_item_queued_from_its_callback_runs_again),
	KTEST_CASE(a_lazy_item_waits_for_the_tick),
	KTEST_CASE(sync_on_a_free_item_returns),
	{},
};

} // namespace

KTEST_SUITE(irq_work, KTEST_LATE, cases);
