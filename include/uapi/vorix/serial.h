/* Serial-line records user space exchanges with terminal ioctls: the line
 * information (TIOCGSERIAL, TIOCSSERIAL) and the line counters
 * (TIOCGICOUNT). */
#pragma once

#include <vorix/types.h>

struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	unsigned short close_delay;
	char io_type;
	char reserved_char;
	int hub6;
	unsigned short closing_wait;
	unsigned short closing_wait2;
	u32 iomem_base; /* a user pointer's width on this ABI */
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	u32 iomap_base;
};
static_assert(sizeof(struct serial_struct) == 60);
static_assert(__builtin_offsetof(struct serial_struct, close_delay) == 32);
static_assert(__builtin_offsetof(struct serial_struct, hub6) == 36);
static_assert(__builtin_offsetof(struct serial_struct, closing_wait) == 40);
static_assert(__builtin_offsetof(struct serial_struct, iomem_base) == 44);
static_assert(__builtin_offsetof(struct serial_struct, iomem_reg_shift) == 48);
static_assert(__builtin_offsetof(struct serial_struct, port_high) == 52);

/* The flags bits of serial_struct that no longer have an effect. */
#define ASYNC_DEPRECATED 0x8708

struct serial_icounter_struct {
	int cts, dsr, rng, dcd;
	int rx, tx;
	int frame, overrun, parity, brk;
	int buf_overrun;
	int reserved[9];
};
static_assert(sizeof(struct serial_icounter_struct) == 80);
static_assert(__builtin_offsetof(struct serial_icounter_struct, buf_overrun) == 40);

/* Bits of a terminal port's user-visible flags. */
#define ASYNCB_HUP_NOTIFY 0 /* an interrupted blocking open fails with -EAGAIN */
#define ASYNCB_FOURPORT   1
#define ASYNCB_SAK        2
#define ASYNCB_SPLIT_TERMIOS 3
#define ASYNCB_SPD_HI     4
#define ASYNCB_SPD_VHI    5
#define ASYNCB_SKIP_TEST  6
#define ASYNCB_AUTO_IRQ   7
#define ASYNCB_SESSION_LOCKOUT 8
#define ASYNCB_PGRP_LOCKOUT 9
#define ASYNCB_CALLOUT_NOHUP 10
#define ASYNCB_HARDPPS_CD 11
#define ASYNCB_SPD_SHI    12
#define ASYNCB_LOW_LATENCY 13
#define ASYNCB_BUGGY_UART 14
#define ASYNCB_MAGIC_MULTIPLIER 15
#define ASYNC_HUP_NOTIFY  (1U << ASYNCB_HUP_NOTIFY)
#define ASYNC_SPD_HI      (1U << ASYNCB_SPD_HI)
#define ASYNC_SPD_VHI     (1U << ASYNCB_SPD_VHI)
#define ASYNC_SPD_SHI     (1U << ASYNCB_SPD_SHI)
#define ASYNC_SPD_WARP    (ASYNC_SPD_HI | ASYNC_SPD_SHI)
#define ASYNC_SPD_CUST    (ASYNC_SPD_HI | ASYNC_SPD_VHI)
#define ASYNC_SPD_MASK    (ASYNC_SPD_HI | ASYNC_SPD_VHI | ASYNC_SPD_SHI)
#define ASYNC_LOW_LATENCY (1U << ASYNCB_LOW_LATENCY)
