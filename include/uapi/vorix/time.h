/* POSIX clock ids and timer flags as user space passes them. */
#pragma once

#define CLOCK_REALTIME           0
#define CLOCK_MONOTONIC          1
#define CLOCK_PROCESS_CPUTIME_ID 2
#define CLOCK_THREAD_CPUTIME_ID  3
#define CLOCK_MONOTONIC_RAW      4
#define CLOCK_REALTIME_COARSE    5
#define CLOCK_MONOTONIC_COARSE   6
#define CLOCK_BOOTTIME           7
#define CLOCK_REALTIME_ALARM     8
#define CLOCK_BOOTTIME_ALARM     9
#define CLOCK_SGI_CYCLE          10 /* no longer served */
#define CLOCK_TAI                11
#define MAX_CLOCKS               16

/* timer_settime and clock_nanosleep: the time is absolute. */
#define TIMER_ABSTIME 0x01
