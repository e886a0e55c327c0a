/* What programs see of serial lines: the line information of TIOCGSERIAL and
 * TIOCSSERIAL, the line counters, RS-485 and ISO 7816 settings (o32 layouts,
 * big-endian words). */
#pragma once

#include <stdint.h>

struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	unsigned short close_delay; /* 10 ms units */
	char io_type;
	char reserved_char[1];
	int hub6;
	unsigned short closing_wait; /* 10 ms units; 65535: do not wait */
	unsigned short closing_wait2;
	uint32_t iomem_base; /* a user pointer's width on this ABI */
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	uint32_t iomap_base;
};
#ifdef __cplusplus
static_assert(sizeof(struct serial_struct) == 60);
static_assert(__builtin_offsetof(struct serial_struct, baud_base) == 28);
static_assert(__builtin_offsetof(struct serial_struct, close_delay) == 32);
static_assert(__builtin_offsetof(struct serial_struct, io_type) == 34);
static_assert(__builtin_offsetof(struct serial_struct, hub6) == 36);
static_assert(__builtin_offsetof(struct serial_struct, closing_wait) == 40);
static_assert(__builtin_offsetof(struct serial_struct, iomem_base) == 44);
static_assert(__builtin_offsetof(struct serial_struct, iomem_reg_shift) == 48);
static_assert(__builtin_offsetof(struct serial_struct, port_high) == 52);
static_assert(__builtin_offsetof(struct serial_struct, iomap_base) == 56);
#endif

#define ASYNC_CLOSING_WAIT_NONE 65535

/* Line counters of TIOCGICOUNT. */
struct serial_icounter_struct {
	int cts, dsr, rng, dcd;
	int rx, tx;
	int frame, overrun, parity, brk;
	int buf_overrun;
	int reserved[9];
};
#ifdef __cplusplus
static_assert(sizeof(struct serial_icounter_struct) == 80);
static_assert(__builtin_offsetof(struct serial_icounter_struct, buf_overrun) == 40);
#endif

/* RS-485 half-duplex settings (TIOCGRS485 / TIOCSRS485). */
#define RS485_ENABLED        0x1
#define RS485_RTS_ON_SEND    0x2
#define RS485_RTS_AFTER_SEND 0x4
#define RS485_RX_DURING_TX   0x10
#define RS485_TERMINATE_BUS  0x20
#define RS485_ADDRESSING     0x40
#define RS485_ADDR_RECV      0x80
#define RS485_ADDR_DEST      0x100

struct serial_rs485 {
	uint32_t flags;
	uint32_t delay_rts_before_send; /* ms */
	uint32_t delay_rts_after_send;  /* ms */
	uint8_t addr_recv;
	uint8_t addr_dest;
	uint8_t padding0[2];
	uint32_t padding1[4];
};
#ifdef __cplusplus
static_assert(sizeof(struct serial_rs485) == 32);
static_assert(__builtin_offsetof(struct serial_rs485, addr_recv) == 12);
static_assert(__builtin_offsetof(struct serial_rs485, padding1) == 16);
#endif

struct serial_iso7816 {
	uint32_t flags;
	uint32_t tg;
	uint32_t sc_fi;
	uint32_t sc_di;
	uint32_t clk;
	uint32_t reserved[5];
};
#ifdef __cplusplus
static_assert(sizeof(struct serial_iso7816) == 40);
static_assert(__builtin_offsetof(struct serial_iso7816, reserved) == 20);
#endif

/* TIOCSERGETLSR: the transmitter is empty. */
#define TIOCSER_TEMT 0x01

/* The flags bits of serial_struct that no longer have an effect. */
#define ASYNC_DEPRECATED 0x8708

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
