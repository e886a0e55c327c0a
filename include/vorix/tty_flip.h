/*
 * What drivers call to hand received characters to a terminal: append to the
 * port's flip buffers (from any context, interrupt handlers included), then
 * push, which commits the characters and queues their delivery.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/tty_buffer.h>
#include <vorix/tty_port.h>
#include <vorix/types.h>

EXTERN_C {
unsigned int tty_buffer_request_room(struct tty_port *port, size_t size);
size_t __tty_insert_flip_string_flags(struct tty_port *port, const u8 *chars, const u8 *flags, bool mutable_flags,
				      size_t size);
size_t tty_prepare_flip_string(struct tty_port *port, u8 **chars, size_t size);
void tty_flip_buffer_push(struct tty_port *port);
size_t tty_insert_flip_string_and_push_buffer(struct tty_port *port, const u8 *chars, size_t cnt);
unsigned int tty_buffer_space_avail(struct tty_port *port);
}

/* Characters that all carry one flag. */
static inline size_t tty_insert_flip_string_fixed_flag(struct tty_port *port, const u8 *chars, u8 flag, size_t size)
{
	return __tty_insert_flip_string_flags(port, chars, &flag, false, size);
}

/* Characters with one flag byte each. */
static inline size_t tty_insert_flip_string_flags(struct tty_port *port, const u8 *chars, const u8 *flags,
						  size_t size)
{
	return __tty_insert_flip_string_flags(port, chars, flags, true, size);
}

/* One character with its flag: stored in place when the tail buffer has
 * room (and a flag area, unless the flag is normal). */
static inline size_t tty_insert_flip_char(struct tty_port *port, u8 ch, u8 flag)
{
	struct tty_buffer *tb = port->buf.tail;
	bool change = !tb->flags && (flag != TTY_NORMAL);

	if (!change && tb->used < tb->size) {
		if (tb->flags)
			*flag_buf_ptr(tb, tb->used) = flag;
		*char_buf_ptr(tb, tb->used++) = ch;
		return 1;
	}
	return __tty_insert_flip_string_flags(port, &ch, &flag, false, 1);
}

static inline size_t tty_insert_flip_string(struct tty_port *port, const u8 *chars, size_t size)
{
	return tty_insert_flip_string_fixed_flag(port, chars, TTY_NORMAL, size);
}
