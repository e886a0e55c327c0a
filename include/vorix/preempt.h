/*
 * The preemption count and the context it encodes.
 *
 * Each task's thread_info holds one count that only its own processor
 * changes:
 *   bits  0-7   preemption depth (1 per preempt_disable and per spinlock held)
 *   bits  8-15  softirq: 0x100 while softirqs are served, 0x200 per
 *               bottom-half disable
 *   bits 16-19  hard-interrupt nesting
 *   bits 20-23  non-maskable-interrupt nesting
 * The task can be preempted only while the whole count is 0; when it drops
 * to 0 with a reschedule pending, preempt_schedule runs.
 */
#pragma once

#include <asm/thread_info.h>
#include <vorix/compiler.h>
#include <vorix/irqflags.h>

#define PREEMPT_BITS 8
#define SOFTIRQ_BITS 8
#define HARDIRQ_BITS 4
#define NMI_BITS     4

#define PREEMPT_SHIFT 0
#define SOFTIRQ_SHIFT (PREEMPT_SHIFT + PREEMPT_BITS)
#define HARDIRQ_SHIFT (SOFTIRQ_SHIFT + SOFTIRQ_BITS)
#define NMI_SHIFT     (HARDIRQ_SHIFT + HARDIRQ_BITS)

#define __IRQ_MASK(x) ((1UL << (x)) - 1)

#define PREEMPT_MASK (__IRQ_MASK(PREEMPT_BITS) << PREEMPT_SHIFT) /* 0x000000ff */
#define SOFTIRQ_MASK (__IRQ_MASK(SOFTIRQ_BITS) << SOFTIRQ_SHIFT) /* 0x0000ff00 */
#define HARDIRQ_MASK (__IRQ_MASK(HARDIRQ_BITS) << HARDIRQ_SHIFT) /* 0x000f0000 */
#define NMI_MASK     (__IRQ_MASK(NMI_BITS) << NMI_SHIFT)         /* 0x00f00000 */

#define PREEMPT_OFFSET (1UL << PREEMPT_SHIFT)
#define SOFTIRQ_OFFSET (1UL << SOFTIRQ_SHIFT)
#define HARDIRQ_OFFSET (1UL << HARDIRQ_SHIFT)
#define NMI_OFFSET     (1UL << NMI_SHIFT)

#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET) /* 0x200 */

#define PREEMPT_DISABLE_OFFSET PREEMPT_OFFSET
#define PREEMPT_LOCK_OFFSET    PREEMPT_DISABLE_OFFSET
/* What the bottom-half lock forms add: bottom halves off and one lock held. */
#define SOFTIRQ_LOCK_OFFSET (SOFTIRQ_DISABLE_OFFSET + PREEMPT_LOCK_OFFSET) /* 0x201 */

static_assert(PREEMPT_MASK == 0xff && SOFTIRQ_MASK == 0xff00 && HARDIRQ_MASK == 0xf0000 &&
	      NMI_MASK == 0xf00000 && SOFTIRQ_LOCK_OFFSET == 0x201);

static __always_inline int preempt_count(void)
{
	return READ_ONCE(current_thread_info()->preempt_count);
}

static __always_inline int *preempt_count_ptr(void)
{
	return &current_thread_info()->preempt_count;
}

static __always_inline void preempt_count_set(int pc)
{
	WRITE_ONCE(*preempt_count_ptr(), pc);
}

/* Only this processor changes the count, and an interrupt restores what it
 * changed before returning, so a plain read-modify-write is enough. */
static __always_inline void preempt_count_add(int val)
{
	int *pc = preempt_count_ptr();
	WRITE_ONCE(*pc, READ_ONCE(*pc) + val);
}

static __always_inline void preempt_count_sub(int val)
{
	int *pc = preempt_count_ptr();
	WRITE_ONCE(*pc, READ_ONCE(*pc) - val);
}

#define preempt_count_inc() preempt_count_add(1)
#define preempt_count_dec() preempt_count_sub(1)

static __always_inline bool tif_need_resched(void)
{
	return test_thread_flag(TIF_NEED_RESCHED);
}

/* True when dropping `offset` from the count would leave it 0 with a
 * reschedule due. */
static __always_inline bool should_resched(int preempt_offset)
{
	return unlikely(preempt_count() == preempt_offset && tif_need_resched());
}

static __always_inline bool __preempt_count_dec_and_test(void)
{
	int *pc = preempt_count_ptr();
	int left = READ_ONCE(*pc) - 1;
	WRITE_ONCE(*pc, left);
	return left == 0 && tif_need_resched();
}

#define hardirq_count() (preempt_count() & HARDIRQ_MASK)
#define softirq_count() (preempt_count() & SOFTIRQ_MASK)
#define irq_count()     (preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK))

#define in_nmi()               (preempt_count() & NMI_MASK)
#define in_hardirq()           (hardirq_count())
#define in_irq()               in_hardirq()
#define in_serving_softirq()   (softirq_count() & SOFTIRQ_OFFSET)
#define in_softirq()           (softirq_count())
#define in_interrupt()         (irq_count())
#define in_task()              (!in_interrupt())

/* Preemption is allowed: no count and interrupts on. */
#define preemptible() (preempt_count() == 0 && !irqs_disabled())

/* Scheduler entry point: switch tasks now if a reschedule is due. */
EXTERN_C void preempt_schedule(void);
EXTERN_C void preempt_schedule_notrace(void);

#define __preempt_schedule() preempt_schedule()

#define preempt_disable()            \
	do {                         \
		preempt_count_inc(); \
		barrier();           \
	} while (0)

#define sched_preempt_enable_no_resched() \
	do {                              \
		barrier();                \
		preempt_count_dec();      \
	} while (0)

#define preempt_enable_no_resched() sched_preempt_enable_no_resched()

#define preempt_enable()                                        \
	do {                                                    \
		barrier();                                      \
		if (unlikely(__preempt_count_dec_and_test()))   \
			__preempt_schedule();                   \
	} while (0)

#define preempt_check_resched()                 \
	do {                                    \
		if (should_resched(0))          \
			__preempt_schedule();   \
	} while (0)

#define preempt_disable_notrace() preempt_disable()
#define preempt_enable_notrace()                               \
	do {                                                   \
		barrier();                                     \
		if (unlikely(__preempt_count_dec_and_test()))  \
			preempt_schedule_notrace();            \
	} while (0)

#ifdef __cplusplus
/* Scoped form: preemption is off for the guard's lifetime. */
struct preempt_guard {
	preempt_guard() { preempt_disable(); }
	~preempt_guard() { preempt_enable(); }
	preempt_guard(const preempt_guard &) = delete;
	preempt_guard &operator=(const preempt_guard &) = delete;
};
#endif
