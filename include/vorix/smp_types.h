/*
 * The link shared by everything queued on a CPU's call-function list:
 * cross-CPU function calls, irq_work items and remote task wake-ups, told
 * apart by the type bits of their flags word.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/llist.h>
#include <vorix/types.h>

enum : unsigned int {
	CSD_FLAG_LOCK = 0x01,

	IRQ_WORK_PENDING = 0x01,
	IRQ_WORK_BUSY = 0x02,
	IRQ_WORK_LAZY = 0x04,
	IRQ_WORK_HARD_IRQ = 0x08,
	IRQ_WORK_CLAIMED = IRQ_WORK_PENDING | IRQ_WORK_BUSY,

	CSD_TYPE_ASYNC = 0x00,
	CSD_TYPE_SYNC = 0x10,
	CSD_TYPE_IRQ_WORK = 0x20,
	CSD_TYPE_TTWU = 0x30,
	CSD_FLAG_TYPE_MASK = 0xf0,
};

struct __call_single_node {
	struct llist_node llist;
	/* Seen as a plain word and as an atomic one; changed with atomic
	 * operations once the node may be on a list. */
	union {
		unsigned int u_flags;
		atomic_t a_flags;
	};
};
static_assert(sizeof(struct __call_single_node) == 8);

#define CSD_INIT_NODE(flags) {.llist = {nullptr}, .u_flags = (flags)}
