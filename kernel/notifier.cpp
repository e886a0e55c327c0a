/*
 * Notifier chains: the ordered insert, the removal and the walk shared by
 * every chain kind, and the per-kind wrappers that add the locking.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/kdebug.h>
#include <vorix/notifier.h>

/*
 * Trace events notifier_register, notifier_unregister and notifier_run have
 * their call sites marked below; the event machinery is not built yet.
 */

extern "C" int notifier_chain_register(notifier_block **nl, notifier_block *n, bool unique_priority)
{
	for (notifier_block *p = *nl; p; p = p->next) {
		if (unlikely(p == n)) {
			WARN(1, "notifier callback %ps already registered\n",
			     reinterpret_cast<void *>(n->notifier_call));
			return -EEXIST;
		}
	}
	while (*nl) {
		if (n->priority > (*nl)->priority)
			break;
		if (n->priority == (*nl)->priority && unique_priority)
			return -EBUSY;
		nl = &((*nl)->next);
	}
	/* The block is complete before it becomes reachable from the chain. */
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	/* trace_notifier_register(n->notifier_call) */
	return 0;
}

extern "C" int notifier_chain_unregister(notifier_block **nl, notifier_block *n)
{
	while (*nl) {
		if (*nl == n) {
			/* n->next stays: a walker standing on n can still move on. */
			rcu_assign_pointer(*nl, n->next);
			/* trace_notifier_unregister(n->notifier_call) */
			return 0;
		}
		nl = &((*nl)->next);
	}
	return -ENOENT;
}

extern "C" int notifier_call_chain(notifier_block **nl, unsigned long val, void *v, int nr_to_call,
				   int *nr_calls)
{
	int ret = NOTIFIER_DONE;
	notifier_block *nb = rcu_dereference_raw(*nl);

	while (nb && nr_to_call) {
		/* Read before the call: the callback may unregister itself. */
		notifier_block *next_nb = rcu_dereference_raw(nb->next);

		/* trace_notifier_run(nb->notifier_call) */
		ret = nb->notifier_call(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFIER_STOP_BIT)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

/*
 * Runs val_up on every block; when one refuses, runs val_down on those that
 * already accepted (not on the refusing one) so the change is rolled back.
 */
extern "C" int notifier_call_chain_robust(notifier_block **nl, unsigned long val_up,
					  unsigned long val_down, void *v)
{
	int nr = 0;
	int ret = notifier_call_chain(nl, val_up, v, -1, &nr);
	if (ret & NOTIFIER_STOP_BIT)
		notifier_call_chain(nl, val_down, v, nr - 1, nullptr);
	return ret;
}

/* Atomic chains. */

static int __atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *n, bool unique)
{
	unsigned long flags;
	spin_lock_irqsave(&nh->lock, flags);
	int ret = notifier_chain_register(&nh->head, n, unique);
	spin_unlock_irqrestore(&nh->lock, flags);
	return ret;
}

extern "C" int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *n)
{
	return __atomic_notifier_chain_register(nh, n, false);
}

extern "C" int atomic_notifier_chain_register_unique_prio(atomic_notifier_head *nh, notifier_block *n)
{
	return __atomic_notifier_chain_register(nh, n, true);
}

extern "C" int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *n)
{
	unsigned long flags;
	spin_lock_irqsave(&nh->lock, flags);
	int ret = notifier_chain_unregister(&nh->head, n);
	spin_unlock_irqrestore(&nh->lock, flags);
	/* The owner may free the block once no walker can still be inside it. */
	synchronize_rcu();
	return ret;
}

extern "C" int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v)
{
	rcu_read_lock();
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	rcu_read_unlock();
	return ret;
}

extern "C" bool atomic_notifier_call_chain_is_empty(atomic_notifier_head *nh)
{
	return !rcu_dereference_raw(nh->head);
}

/*
 * Blocking chains. While the system is still booting the chain may be
 * changed without the semaphore (one thread exists); the system state is
 * not kept yet, and the start-up semaphore is always usable, so the
 * semaphore is always taken here.
 */

static int __blocking_notifier_chain_register(blocking_notifier_head *nh, notifier_block *n, bool unique)
{
	/* if (system_state == SYSTEM_BOOTING) return notifier_chain_register(...) */
	down_write(&nh->rwsem);
	int ret = notifier_chain_register(&nh->head, n, unique);
	up_write(&nh->rwsem);
	return ret;
}

extern "C" int blocking_notifier_chain_register(blocking_notifier_head *nh, notifier_block *n)
{
	return __blocking_notifier_chain_register(nh, n, false);
}

extern "C" int blocking_notifier_chain_register_unique_prio(blocking_notifier_head *nh, notifier_block *n)
{
	return __blocking_notifier_chain_register(nh, n, true);
}

extern "C" int blocking_notifier_chain_unregister(blocking_notifier_head *nh, notifier_block *n)
{
	/* if (system_state == SYSTEM_BOOTING) return notifier_chain_unregister(...) */
	down_write(&nh->rwsem);
	int ret = notifier_chain_unregister(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

extern "C" int blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFIER_DONE;

	/* An empty chain costs no semaphore; a racing registration may be missed. */
	if (rcu_access_pointer(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
		up_read(&nh->rwsem);
	}
	return ret;
}

extern "C" int blocking_notifier_call_chain_robust(blocking_notifier_head *nh, unsigned long val_up,
						   unsigned long val_down, void *v)
{
	int ret = NOTIFIER_DONE;

	if (rcu_access_pointer(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain_robust(&nh->head, val_up, val_down, v);
		up_read(&nh->rwsem);
	}
	return ret;
}

/* Raw chains: the caller serialises everything. */

extern "C" int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_register(&nh->head, n, false);
}

extern "C" int raw_notifier_chain_unregister(raw_notifier_head *nh, notifier_block *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

extern "C" int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

extern "C" int raw_notifier_call_chain_robust(raw_notifier_head *nh, unsigned long val_up,
					      unsigned long val_down, void *v)
{
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

/* The die chain: walked from exception entry, so it is an atomic chain. */

static constinit ATOMIC_NOTIFIER_HEAD(die_chain);

extern "C" int notify_die(enum die_val val, const char *str, pt_regs *regs, long err, int trap, int sig)
{
	die_args args = {
		.regs = regs,
		.str = str,
		.err = err,
		.trapnr = trap,
		.signr = sig,
	};
	return atomic_notifier_call_chain(&die_chain, val, &args);
}

extern "C" int register_die_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&die_chain, nb);
}

extern "C" int unregister_die_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}
