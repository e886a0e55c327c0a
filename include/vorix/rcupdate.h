/*
 * Read-copy update: read-side sections, pointer publication and grace
 * periods.
 *
 * The flavour is preemptible tree RCU ("rcu_preempt"): a reader only
 * counts its nesting in its task and may be preempted; a task preempted
 * inside a section is queued on its CPU's rcu_node, and grace periods wait
 * for it as well as for every CPU to pass a quiescent state. The
 * scheduler-flavour sections (rcu_read_lock_sched, _bh) disable preemption
 * or bottom halves, which a grace period also waits for.
 */
#pragma once

#include <vorix/bottom_half.h>
#include <vorix/compiler.h>
#include <vorix/completion.h>
#include <vorix/list.h>
#include <vorix/preempt.h>
#include <vorix/sched.h>
#include <vorix/types.h>

#ifndef __rcu
#define __rcu
#endif

typedef void (*rcu_callback_t)(struct rcu_head *head);
typedef void (*call_rcu_func_t)(struct rcu_head *head, rcu_callback_t func);

/* The special path of the outermost unlock (the task was preempted inside
 * its section, or a quiescent state is wanted of it). */
EXTERN_C void rcu_read_unlock_special(struct task_struct *t);

/* A counter increment; nothing else. */
static __always_inline void __rcu_read_lock(void)
{
	current->rcu_read_lock_nesting++;
	barrier();
}

/* A decrement and test; the special path only when the section ends with
 * work owed. */
static __always_inline void __rcu_read_unlock(void)
{
	struct task_struct *t = current;

	barrier();
	if (--t->rcu_read_lock_nesting == 0) {
		barrier();
		if (unlikely(READ_ONCE(t->rcu_read_unlock_special.s)))
			rcu_read_unlock_special(t);
	}
}

static __always_inline void rcu_read_lock(void) { __rcu_read_lock(); }
static __always_inline void rcu_read_unlock(void) { __rcu_read_unlock(); }
static inline void rcu_read_lock_sched(void) { preempt_disable(); }
static inline void rcu_read_unlock_sched(void) { preempt_enable(); }
static inline void rcu_read_lock_sched_notrace(void) { preempt_disable_notrace(); }
static inline void rcu_read_unlock_sched_notrace(void) { preempt_enable_notrace(); }
static inline void rcu_read_lock_bh(void) { local_bh_disable(); }
static inline void rcu_read_unlock_bh(void) { local_bh_enable(); }

static inline int rcu_preempt_depth(void) { return current->rcu_read_lock_nesting; }

/* MIPS32 keeps dependent loads in order, so a plain single load suffices. */
#define rcu_dereference(p)                  READ_ONCE(p)
#define rcu_dereference_raw(p)              READ_ONCE(p)
#define rcu_dereference_check(p, c)         READ_ONCE(p)
#define rcu_dereference_sched(p)            READ_ONCE(p)
#define rcu_dereference_bh(p)               READ_ONCE(p)
#define rcu_access_pointer(p)               READ_ONCE(p)
#define rcu_dereference_protected(p, cond)  (p)

#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (__typeof__(p))(v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v)   WRITE_ONCE(p, (__typeof__(p))(v))
#define rcu_replace_pointer(rcu_ptr, ptr, c)                \
	({                                                  \
		__typeof__(ptr) __tmp = (rcu_ptr);          \
		rcu_assign_pointer((rcu_ptr), (ptr));       \
		__tmp;                                      \
	})

/* Runs func(head) after a grace period; any context. */
EXTERN_C void call_rcu(struct rcu_head *head, rcu_callback_t func);
/* The same: there is no lazy queueing to hurry past. */
EXTERN_C void call_rcu_hurry(struct rcu_head *head, rcu_callback_t func);
/* Blocks until a full grace period has elapsed. */
EXTERN_C void synchronize_rcu(void);
/* The same, driving the grace period at once (interrupting CPUs). */
EXTERN_C void synchronize_rcu_expedited(void);
/* Every grace period expedited; none expedited. */
EXTERN_C int rcu_expedited;
EXTERN_C int rcu_normal;
/* Blocks until every callback queued before the call has run. */
EXTERN_C void rcu_barrier(void);

/* Polled grace periods: a cookie now, a test later. */
struct rcu_gp_oldstate {
	unsigned long rgos_norm;
	unsigned long rgos_exp;
};
EXTERN_C unsigned long get_state_synchronize_rcu(void);
EXTERN_C unsigned long start_poll_synchronize_rcu(void);
EXTERN_C unsigned long start_poll_synchronize_rcu_expedited(void);
EXTERN_C bool poll_state_synchronize_rcu(unsigned long oldstate);
EXTERN_C void cond_synchronize_rcu(unsigned long oldstate);
EXTERN_C void cond_synchronize_rcu_expedited(unsigned long oldstate);
EXTERN_C unsigned long get_completed_synchronize_rcu(void);
EXTERN_C void get_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
EXTERN_C void get_completed_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
EXTERN_C void start_poll_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
EXTERN_C void start_poll_synchronize_rcu_expedited_full(struct rcu_gp_oldstate *rgosp);
EXTERN_C bool poll_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
EXTERN_C void cond_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
EXTERN_C void cond_synchronize_rcu_expedited_full(struct rcu_gp_oldstate *rgosp);

/* Waiting for several flavours at once. */
struct rcu_synchronize {
	struct rcu_head head;
	struct completion completion;
};
EXTERN_C void wakeme_after_rcu(struct rcu_head *head);
EXTERN_C void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array,
			    struct rcu_synchronize *rs_array);

/* Boot and run-time modes. */
EXTERN_C bool rcu_gp_is_normal(void);
EXTERN_C bool rcu_gp_is_expedited(void);
EXTERN_C void rcu_expedite_gp(void);
EXTERN_C void rcu_unexpedite_gp(void);
EXTERN_C void rcu_end_inkernel_boot(void);
EXTERN_C bool rcu_inkernel_boot_has_ended(void);
EXTERN_C int rcu_scheduler_active;

/* Hooks of the scheduler, the tick, idle and start-up. */
EXTERN_C void rcu_init(void);
EXTERN_C void rcu_scheduler_starting(void);
EXTERN_C void rcu_note_context_switch(bool preempt);
EXTERN_C void rcu_sched_clock_irq(int user);
EXTERN_C void rcu_softirq_qs(void);
EXTERN_C void rcu_momentary_eqs(void);
EXTERN_C bool rcu_is_watching(void);
EXTERN_C void exit_rcu(void);
EXTERN_C void rcu_force_quiescent_state(void);

/* A new task starts outside every section, queued nowhere. */
static inline void rcu_copy_process(struct task_struct *p)
{
	p->rcu_read_lock_nesting = 0;
	p->rcu_read_unlock_special.s = 0;
	p->rcu_blocked_node = nullptr;
	INIT_LIST_HEAD(&p->rcu_node_entry);
}

/* Frees the object holding `head` (its member `rhf`) after a grace period,
 * in batches; kvfree_rcu_mightsleep takes objects without an rcu_head. */
EXTERN_C void kvfree_call_rcu(struct rcu_head *head, void *ptr);
#define kvfree_rcu(ptr, rhf)                                                              \
	do {                                                                              \
		__typeof__(ptr) ___p = (ptr);                                             \
		if (___p)                                                                 \
			kvfree_call_rcu(&___p->rhf, static_cast<void *>(___p));           \
	} while (0)
#define kfree_rcu(ptr, rhf) kvfree_rcu(ptr, rhf)
#define kvfree_rcu_mightsleep(ptr) kvfree_call_rcu(nullptr, static_cast<void *>(ptr))
#define kfree_rcu_mightsleep(ptr) kvfree_rcu_mightsleep(ptr)
