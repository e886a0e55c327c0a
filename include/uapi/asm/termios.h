/* The older terminal records (termio, sgttyb, ltchars), the window size,
 * modem-line bits and line-discipline numbers. */
#pragma once

#include <uapi/asm/ioctls.h>
#include <uapi/asm/termbits.h>

struct winsize {
	unsigned short ws_row;
	unsigned short ws_col;
	unsigned short ws_xpixel;
	unsigned short ws_ypixel;
};
static_assert(sizeof(struct winsize) == 8);

#define NCC 8
struct termio {
	unsigned short c_iflag;
	unsigned short c_oflag;
	unsigned short c_cflag;
	unsigned short c_lflag;
	char c_line;
	unsigned char c_cc[NCCS];
};
static_assert(sizeof(struct termio) == 32);
static_assert(__builtin_offsetof(struct termio, c_line) == 8);
static_assert(__builtin_offsetof(struct termio, c_cc) == 9);

struct sgttyb {
	char sg_ispeed;
	char sg_ospeed;
	char sg_erase;
	char sg_kill;
	int sg_flags;
};
static_assert(sizeof(struct sgttyb) == 8);
static_assert(__builtin_offsetof(struct sgttyb, sg_flags) == 4);

struct ltchars {
	char t_suspc;
	char t_dsuspc;
	char t_rprntc;
	char t_flushc;
	char t_werasc;
	char t_lnextc;
};
static_assert(sizeof(struct ltchars) == 6);

/* Modem lines (TIOCMGET and friends). */
#define TIOCM_LE   0x001
#define TIOCM_DTR  0x002
#define TIOCM_RTS  0x004
#define TIOCM_ST   0x010
#define TIOCM_SR   0x020
#define TIOCM_CTS  0x040
#define TIOCM_CAR  0x100
#define TIOCM_CD   TIOCM_CAR
#define TIOCM_RNG  0x200
#define TIOCM_RI   TIOCM_RNG
#define TIOCM_DSR  0x400
#define TIOCM_OUT1 0x2000
#define TIOCM_OUT2 0x4000
#define TIOCM_LOOP 0x8000

/* Line disciplines. */
#define N_TTY  0
#define N_NULL 27
#define NR_LDISCS 31
