/* What time keeping uses of the NTP state machine. */
#pragma once

#include <vorix/ktime.h>

struct __kernel_timex;

void ntp_init(void);
void ntp_clear(void);
u64 ntp_tick_length(void);
ktime_t ntp_get_next_leap(void);
int second_overflow(time64_t secs);
int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai);
void ntp_notify_cmos_timer(void);
/* Permission and range checks of an adjtimex request: 0, -EPERM or -EINVAL. */
int ntp_validate_timex(const struct __kernel_timex *txc);
