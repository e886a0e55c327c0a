/*
 * The processor timer and the board's time: the Count/Compare clock-event
 * device and clock source, the measured Count frequency, and the board's
 * answers about which interrupts the timer and counters use.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/spinlock_types.h>
#include <vorix/types.h>

/* Count's frequency in Hz; 0 until the board has measured it. */
EXTERN_C unsigned int mips_hpt_frequency;
/* The GIC counter's frequency, when there is a GIC. */
EXTERN_C unsigned int gic_frequency;

/* Serialises every access to the battery clock's index and data ports. */
EXTERN_C raw_spinlock_t rtc_lock;

EXTERN_C void time_init(void);
EXTERN_C void plat_time_init(void);

/* The interrupt numbers of the timer, the performance counters and the
 * fast debug channel (-1 when none), chosen by the board. */
EXTERN_C int get_c0_compare_int(void);
EXTERN_C int get_c0_perfcount_int(void);
EXTERN_C int get_c0_fdc_int(void);
EXTERN_C int mips_cpu_timer_irq;
EXTERN_C int mips_cpu_perf_irq;

/* The performance-counter overflow routine when the counters share the
 * timer's line; returns 1 when it handled the interrupt. */
EXTERN_C int (*perf_irq)(void);

/* The Count/Compare pair as this processor's clock-event device, and as
 * clock source and scheduler clock. */
EXTERN_C int r4k_clockevent_init(void);
EXTERN_C int init_r4k_clocksource(void);
EXTERN_C int c0_compare_int_usable(void);
struct clocksource;
EXTERN_C u64 c0_hpt_read(struct clocksource *cs);

/* The alignment of two processors' Count registers at bring-up. */
EXTERN_C void synchronise_count_master(int cpu);
EXTERN_C void synchronise_count_slave(int cpu);
