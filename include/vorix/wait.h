/* Wait queue heads: a lock and the list of waiting entries. Sleeping and
 * waking come with the scheduler. */
#pragma once

#include <vorix/list.h>
#include <vorix/spinlock_types.h>

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;
