/*
 * Pins: a pinned object is killed (torn down by its own callback) before a
 * read-only remount of its super block or the release of its mount.
 */
#include <vorix/fs.h>
#include <vorix/fs_pin.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/spinlock.h>
#include <vorix/wait.h>

#include "internal.h"
#include "mount.h"

static DEFINE_SPINLOCK(pin_lock);

extern "C" {

void pin_remove(struct fs_pin *pin)
{
	spin_lock(&pin_lock);
	hlist_del_init(&pin->m_list);
	hlist_del_init(&pin->s_list);
	spin_unlock(&pin_lock);
	spin_lock_irq(&pin->wait.lock);
	pin->done = 1;
	__wake_up_locked_key(&pin->wait, TASK_NORMAL, nullptr);
	spin_unlock_irq(&pin->wait.lock);
}

void pin_insert(struct fs_pin *pin, struct vfsmount *m)
{
	spin_lock(&pin_lock);
	hlist_add_head(&pin->s_list, &m->mnt_sb->s_pins);
	hlist_add_head(&pin->m_list, &real_mount(m)->mnt_pins);
	spin_unlock(&pin_lock);
}

/* Called inside an RCU read-side section, which it ends. */
void pin_kill(struct fs_pin *p)
{
	wait_queue_entry_t wait;

	if (!p) {
		rcu_read_unlock();
		return;
	}
	init_wait(&wait);
	spin_lock_irq(&p->wait.lock);
	if (likely(!p->done)) {
		p->done = -1;
		spin_unlock_irq(&p->wait.lock);
		rcu_read_unlock();
		p->kill(p);
		return;
	}
	if (p->done > 0) {
		spin_unlock_irq(&p->wait.lock);
		rcu_read_unlock();
		return;
	}
	__add_wait_queue(&p->wait, &wait);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		spin_unlock_irq(&p->wait.lock);
		rcu_read_unlock();
		schedule();
		rcu_read_lock();
		if (likely(list_empty(&wait.entry)))
			break;
		/* The wake-up came from someone else; look again. */
		spin_lock_irq(&p->wait.lock);
		if (p->done > 0) {
			spin_unlock_irq(&p->wait.lock);
			break;
		}
	}
	rcu_read_unlock();
}

} // extern "C"

static void kill_first_pin(struct hlist_head *head)
{
	rcu_read_lock();
	struct hlist_node *q = READ_ONCE(head->first);

	pin_kill(q ? hlist_entry(q, struct fs_pin, s_list) : nullptr);
}

void mnt_pin_kill(struct mount *m)
{
	while (!hlist_empty(&m->mnt_pins)) {
		rcu_read_lock();
		struct hlist_node *q = READ_ONCE(m->mnt_pins.first);

		if (!q) {
			rcu_read_unlock();
			break;
		}
		pin_kill(hlist_entry(q, struct fs_pin, m_list));
	}
}

void group_pin_kill(struct hlist_head *p)
{
	while (!hlist_empty(p))
		kill_first_pin(p);
}
