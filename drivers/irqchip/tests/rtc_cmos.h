/*
 * The RTC's registers for the interrupt tests and benchmarks: index and
 * data port as one access, so that an interrupt between them (the RTC's own
 * handler reads register C) cannot swap the register read.
 */
#pragma once

#include <asm/io.h>
#include <vorix/irqflags.h>

namespace rtc_cmos {

constexpr unsigned long RTC_PORT_INDEX = 0x70;
constexpr unsigned long RTC_PORT_DATA = 0x71;
constexpr u8 RTC_SECONDS = 0x00, RTC_REG_A = 0x0a, RTC_REG_B = 0x0b, RTC_REG_C = 0x0c;
constexpr u8 RTC_PIE = 0x40;

inline u8 cmos_read(u8 reg)
{
	unsigned long flags;
	local_irq_save(flags);
	outb(reg, RTC_PORT_INDEX);
	u8 v = inb(RTC_PORT_DATA);
	local_irq_restore(flags);
	return v;
}

inline void cmos_write(u8 reg, u8 val)
{
	unsigned long flags;
	local_irq_save(flags);
	outb(reg, RTC_PORT_INDEX);
	outb(val, RTC_PORT_DATA);
	local_irq_restore(flags);
}

/* Reading register C acknowledges the RTC's interrupt and re-arms the
 * periodic one; for its handlers, which run with interrupts off. */
inline void rtc_irq_ack()
{
	outb(RTC_REG_C, RTC_PORT_INDEX);
	inb(RTC_PORT_DATA);
}

} // namespace rtc_cmos
