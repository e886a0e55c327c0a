/* Log dumpers: clients that receive the whole kernel log on panic, oops,
 * restart or power-off, and the iterators they read it with. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/types.h>

enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF = 0,
	KMSG_DUMP_PANIC = 1,
	KMSG_DUMP_OOPS = 2,
	KMSG_DUMP_EMERG = 3,
	KMSG_DUMP_SHUTDOWN = 4,
	KMSG_DUMP_MAX = 5,
};

struct kmsg_dump_iter {
	u64 cur_seq;  /* next record to return by line, oldest first */
	u64 next_seq; /* end of the window; buffer reads move it backwards */
};

struct kmsg_dumper {
	struct list_head list;
	void (*dump)(struct kmsg_dumper *dumper, enum kmsg_dump_reason reason);
	/* Highest reason wanted; UNDEF means oops and panic only. */
	enum kmsg_dump_reason max_reason;
	bool registered;
};

EXTERN_C void kmsg_dump(enum kmsg_dump_reason reason);
EXTERN_C int kmsg_dump_register(struct kmsg_dumper *dumper);
EXTERN_C int kmsg_dump_unregister(struct kmsg_dumper *dumper);
EXTERN_C const char *kmsg_dump_reason_str(enum kmsg_dump_reason reason);
EXTERN_C void kmsg_dump_rewind(struct kmsg_dump_iter *iter);
EXTERN_C bool kmsg_dump_get_line(struct kmsg_dump_iter *iter, bool syslog, char *line, size_t size,
				 size_t *len);
EXTERN_C bool kmsg_dump_get_buffer(struct kmsg_dump_iter *iter, bool syslog, char *buf, size_t size,
				   size_t *len_out);
