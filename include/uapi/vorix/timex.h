/* The clock-adjustment record of adjtimex and clock_adjtime, and its bits. */
#pragma once

#include <stdint.h>

struct __kernel_timex_timeval {
	long long tv_sec;
	long long tv_usec;
};

struct __kernel_timex {
	unsigned int modes;
	int : 32; /* alignment gap */
	long long offset;
	long long freq;
	long long maxerror;
	long long esterror;
	int status;
	int : 32;
	long long constant;
	long long precision;
	long long tolerance;
	struct __kernel_timex_timeval time;
	long long tick;
	long long ppsfreq;
	long long jitter;
	int shift;
	int : 32;
	long long stabil;
	long long jitcnt;
	long long calcnt;
	long long errcnt;
	long long stbcnt;
	int tai;
	int : 32; int : 32; int : 32; int : 32;
	int : 32; int : 32; int : 32; int : 32;
	int : 32; int : 32; int : 32;
};

/* modes */
#define NTP_MOD_OFFSET    0x0001
#define NTP_MOD_FREQUENCY 0x0002
#define NTP_MOD_MAXERROR  0x0004
#define NTP_MOD_ESTERROR  0x0008
#define NTP_MOD_STATUS    0x0010
#define NTP_MOD_TIMECONST 0x0020
#define NTP_MOD_TAI       0x0080
#define NTP_MOD_SETOFFSET 0x0100
#define NTP_MOD_MICRO     0x1000
#define NTP_MOD_NANO      0x2000
#define NTP_MOD_TICK      0x4000
#define NTP_MOD_ADJTIME   0x8000 /* old-style adjtime; with NTP_MOD_OFFSET */

/* status */
#define NTP_STA_PLL       0x0001
#define NTP_STA_PPSFREQ   0x0002
#define NTP_STA_PPSTIME   0x0004
#define NTP_STA_FLL       0x0008
#define NTP_STA_INS       0x0010
#define NTP_STA_DEL       0x0020
#define NTP_STA_UNSYNC    0x0040
#define NTP_STA_FREQHOLD  0x0080
#define NTP_STA_PPSSIGNAL 0x0100
#define NTP_STA_PPSJITTER 0x0200
#define NTP_STA_PPSWANDER 0x0400
#define NTP_STA_PPSERROR  0x0800
#define NTP_STA_CLOCKERR  0x1000
#define NTP_STA_NANO      0x2000
#define NTP_STA_MODE      0x4000
#define NTP_STA_CLK       0x8000
#define NTP_STA_RONLY     0xff00

/* Leap states, the result of adjtimex. */
#define NTP_TIME_OK    0
#define NTP_TIME_INS   1
#define NTP_TIME_DEL   2
#define NTP_TIME_OOP   3
#define NTP_TIME_WAIT  4
#define NTP_TIME_ERROR 5

#ifdef __cplusplus
#include <stddef.h>
static_assert(sizeof(struct __kernel_timex) == 208);
static_assert(offsetof(struct __kernel_timex, offset) == 8);
static_assert(offsetof(struct __kernel_timex, status) == 40);
static_assert(offsetof(struct __kernel_timex, constant) == 48);
static_assert(offsetof(struct __kernel_timex, time) == 72);
static_assert(offsetof(struct __kernel_timex, tick) == 88);
static_assert(offsetof(struct __kernel_timex, shift) == 112);
static_assert(offsetof(struct __kernel_timex, stabil) == 120);
static_assert(offsetof(struct __kernel_timex, stbcnt) == 152);
static_assert(offsetof(struct __kernel_timex, tai) == 160);
#endif

/* The 32-bit-time form of adjtimex: every field a 32-bit word. */
struct old_timex32 {
	uint32_t modes;
	int32_t offset;
	int32_t freq;
	int32_t maxerror;
	int32_t esterror;
	int32_t status;
	int32_t constant;
	int32_t precision;
	int32_t tolerance;
	int32_t time_sec;
	int32_t time_usec;
	int32_t tick;
	int32_t ppsfreq;
	int32_t jitter;
	int32_t shift;
	int32_t stabil;
	int32_t jitcnt;
	int32_t calcnt;
	int32_t errcnt;
	int32_t stbcnt;
	int32_t tai;
	int32_t reserved[11];
};

#ifdef __cplusplus
static_assert(sizeof(struct old_timex32) == 128);
static_assert(__builtin_offsetof(struct old_timex32, time_sec) == 36);
static_assert(__builtin_offsetof(struct old_timex32, tai) == 80);
#endif
