/* The kernel's termios record and the settings helpers that need no
 * terminal record: line speeds, character and frame sizes. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>
#include <uapi/asm/termios.h>

/* Byte for byte the termios2 layout, so TCGETS2 copies it whole. */
struct ktermios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};
static_assert(sizeof(struct ktermios) == sizeof(struct termios2));
static_assert(__builtin_offsetof(struct ktermios, c_ispeed) == 40);

/* The system's default settings: 38400 8N1, canonical with echo. */
EXTERN_C const struct ktermios tty_std_termios;

EXTERN_C {
speed_t tty_termios_baud_rate(const struct ktermios *termios);
speed_t tty_termios_input_baud_rate(const struct ktermios *termios);
void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud);
void tty_termios_copy_hw(struct ktermios *new_, const struct ktermios *old);
bool tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b);
unsigned char tty_get_char_size(unsigned int cflag);
unsigned char tty_get_frame_size(unsigned int cflag);
}

/* Small helpers on a termios record. */
#define _I_FLAG(t, f) ((t)->c_iflag & (f))
#define _O_FLAG(t, f) ((t)->c_oflag & (f))
#define _C_FLAG(t, f) ((t)->c_cflag & (f))
#define _L_FLAG(t, f) ((t)->c_lflag & (f))
