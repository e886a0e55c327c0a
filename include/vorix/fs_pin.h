/* Pins: objects torn down before their super block may turn read-only or
 * their mount may go away. */
#pragma once

#include <vorix/list.h>
#include <vorix/wait.h>

struct vfsmount;

struct fs_pin {
	wait_queue_head_t wait; /* its lock also guards done */
	int done;               /* 0 alive, -1 being killed, 1 removed */
	struct hlist_node s_list; /* in the super block's s_pins; pin_lock */
	struct hlist_node m_list; /* in the mount's mnt_pins; pin_lock */
	void (*kill)(struct fs_pin *pin);
};

static inline void init_fs_pin(struct fs_pin *p, void (*kill)(struct fs_pin *))
{
	init_waitqueue_head(&p->wait);
	p->done = 0;
	INIT_HLIST_NODE(&p->s_list);
	INIT_HLIST_NODE(&p->m_list);
	p->kill = kill;
}

EXTERN_C {
void pin_remove(struct fs_pin *pin);
void pin_insert(struct fs_pin *pin, struct vfsmount *m);
void pin_kill(struct fs_pin *pin);
}
