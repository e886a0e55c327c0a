/* Flip buffers: the chain of received characters (with a flag byte each)
 * between a driver and its terminal's line discipline. */
#pragma once

#include <vorix/atomic.h>
#include <vorix/llist.h>
#include <vorix/mutex.h>
#include <vorix/types.h>
#include <vorix/workqueue.h>

struct tty_buffer {
	union {
		struct tty_buffer *next;
		struct llist_node free;
	};
	unsigned int used;
	unsigned int size;      /* a multiple of 256; 0 for the sentinel */
	unsigned int commit;    /* published to the consumer (store-release) */
	unsigned int lookahead; /* already shown to the client's lookahead */
	unsigned int read;      /* consumed by the client */
	bool flags;             /* has a flag area after the characters */
	/* The storage follows the header: size characters, then size flag
	 * bytes (the sentinel, embedded in the head, has none). */
};

static inline u8 *char_buf_ptr(struct tty_buffer *b, unsigned int ofs)
{
	return reinterpret_cast<u8 *>(b + 1) + ofs;
}
static inline u8 *flag_buf_ptr(struct tty_buffer *b, unsigned int ofs) { return char_buf_ptr(b, ofs) + b->size; }

struct tty_bufhead {
	struct tty_buffer *head; /* being consumed */
	struct work_struct work;
	struct mutex lock;  /* held by the consumer while it delivers */
	atomic_t priority;  /* parties waiting for exclusive use */
	struct tty_buffer sentinel;
	struct llist_head free; /* recycled 256-byte buffers */
	atomic_t mem_used;
	int mem_limit;
	struct tty_buffer *tail; /* being filled by the producer */
};

/* Flag bytes of received characters. */
enum : u8 {
	TTY_NORMAL = 0,
	TTY_BREAK = 1,
	TTY_FRAME = 2,
	TTY_PARITY = 3,
	TTY_OVERRUN = 4,
};

#define TTY_BUFFER_PAGE 1792 /* largest step: header, characters and flags fit a page */
#define TTYB_ALIGN_MASK 0xff
#define TTYB_DEFAULT_MEM_LIMIT (640 * 1024)
