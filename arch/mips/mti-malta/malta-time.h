/* The arithmetic of the board's time measurement, apart for its tests. */
#pragma once

#include <vorix/types.h>

/* A battery-clock field in BCD. */
unsigned int bcd2bin(u8 val);
/* Seconds between two readings of the seconds register, 1 to 60. */
unsigned int rtc_seconds_between(unsigned int s1, unsigned int s2);
/* The year of the two-digit year register. */
unsigned int rtc_full_year(unsigned int two_digits);
/* The processor frequency reported for a Count frequency, in Hz, rounded
 * to 10 kHz. */
unsigned int cpu_frequency_report(unsigned int count_hz, u32 prid);
