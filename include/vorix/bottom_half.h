/*
 * Disabling and re-enabling bottom halves (softirqs) on this processor.
 *
 * Disabling adds to the softirq field of the preemption count (0x200 per
 * level; the lock forms add 0x201, one preemption level included); the
 * count is what says "bottom halves off". Re-enabling the last level runs
 * the softirqs raised meanwhile.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/instruction_pointer.h>
#include <vorix/preempt.h>

static __always_inline void __local_bh_disable_ip(unsigned long ip, unsigned int cnt)
{
	preempt_count_add(cnt);
	barrier();
}

/* Drops cnt from the count, runs pending softirqs once bottom halves are
 * on again, and only then drops the last preemption level, so a due
 * reschedule comes after them. */
EXTERN_C void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);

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

/* Re-enables without looking for pending softirqs or a due reschedule;
 * warns in hard-interrupt context. */
EXTERN_C void _local_bh_enable(void);
