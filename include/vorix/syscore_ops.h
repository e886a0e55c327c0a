/*
 * System-core operations: callbacks of core pieces of the machine that are
 * not devices (interrupt chips, time keeping), run after every device at
 * shutdown.
 */
#pragma once

#include <vorix/list.h>

struct syscore_ops {
	struct list_head node; /* in syscore_ops_list, under syscore_ops_lock */
	int (*suspend)(void);
	void (*resume)(void);
	void (*shutdown)(void);
};

extern "C" {
void register_syscore_ops(struct syscore_ops *ops);
void unregister_syscore_ops(struct syscore_ops *ops);
void syscore_shutdown(void);
}
