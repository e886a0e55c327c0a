/* Hazard barriers. On Release 1 cores EHB is a harmless NOP encoding
 * (sll $0,$0,3), so it is written as that and works on every core. */
#pragma once

#ifdef __ASSEMBLER__
#define _ssnop sll $0, $0, 1
#define _ehb   sll $0, $0, 3
#else
#define __ehb_str "sll $0, $0, 3"
static inline void ehb() { __asm__ __volatile__(__ehb_str ::: "memory"); }
/* After a Status write that changes interrupt enables or masks: three
 * superscalar no-ops and EHB. */
static inline void irq_enable_hazard()
{
	__asm__ __volatile__("sll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 1\n\t" __ehb_str ::: "memory");
}
#endif
