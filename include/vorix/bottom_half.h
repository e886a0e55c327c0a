/*
 * Disabling and re-enabling bottom halves (softirqs) on this processor.
 *
 * Disabling adds to the softirq field of the preemption count (0x200 per
 * level; the lock forms add 0x201, one preemption level included); the
 * count is what says "bottom halves off".
 *
 * Start-up form of the enable path: softirqs do not exist yet, so nothing
 * can be pending when the last level goes. The softirq core replaces this
 * body with the out-of-line one that runs pending softirqs there.
 */
#pragma once

#include <vorix/instruction_pointer.h>
#include <vorix/preempt.h>

static __always_inline void __local_bh_disable_ip(unsigned long ip, unsigned int cnt)
{
	preempt_count_add(cnt);
	barrier();
}

/* Drops cnt from the count; the last preemption level goes separately so a
 * due reschedule happens only once bottom halves are on again. */
static inline void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	barrier();
	preempt_count_sub(cnt - 1);
	/* CALL SITE: if (!in_interrupt() && local_softirq_pending()) do_softirq(); */
	preempt_count_dec();
	preempt_check_resched();
}

static inline void local_bh_disable(void)
{
	__local_bh_disable_ip(_THIS_IP_, SOFTIRQ_DISABLE_OFFSET);
}

static inline void local_bh_enable_ip(unsigned long ip)
{
	__local_bh_enable_ip(ip, SOFTIRQ_DISABLE_OFFSET);
}

static inline void local_bh_enable(void)
{
	__local_bh_enable_ip(_THIS_IP_, SOFTIRQ_DISABLE_OFFSET);
}

/* Re-enables without looking for pending softirqs or a due reschedule. */
static inline void _local_bh_enable(void)
{
	barrier();
	preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}
