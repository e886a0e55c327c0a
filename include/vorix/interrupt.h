/*
 * What drivers use of interrupts: installing and removing handlers on a
 * line, disabling and enabling it, and the deferred work that runs after
 * hard-interrupt handling (softirqs).
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/bitops.h>
#include <vorix/bottom_half.h>
#include <vorix/compiler.h>
#include <vorix/cpumask.h>
#include <vorix/hardirq.h>
#include <vorix/irq.h>
#include <vorix/irqreturn.h>
#include <vorix/kref.h>
#include <vorix/percpu-defs.h>
#include <vorix/types.h>
#include <vorix/workqueue.h>

struct task_struct;
struct proc_dir_entry;

/* Request flags (irqaction.flags). */
enum : unsigned int {
	IRQRF_TRIGGER_NONE = 0x00000000,
	IRQRF_TRIGGER_RISING = 0x00000001,
	IRQRF_TRIGGER_FALLING = 0x00000002,
	IRQRF_TRIGGER_HIGH = 0x00000004,
	IRQRF_TRIGGER_LOW = 0x00000008,
	IRQRF_TRIGGER_MASK = 0x0000000f,
	IRQRF_SHARED = 0x00000080,
	IRQRF_PROBE_SHARED = 0x00000100,
	__IRQRF_TIMER = 0x00000200,
	IRQRF_PERCPU = 0x00000400,
	IRQRF_NOBALANCING = 0x00000800,
	IRQRF_IRQPOLL = 0x00001000,
	IRQRF_ONESHOT = 0x00002000,
	IRQRF_NO_SUSPEND = 0x00004000,
	IRQRF_NO_THREAD = 0x00010000,
	IRQRF_COND_SUSPEND = 0x00040000,
	IRQRF_NO_AUTOEN = 0x00080000,
	IRQRF_NO_DEBUG = 0x00100000,
	IRQRF_TIMER = __IRQRF_TIMER | IRQRF_NO_SUSPEND | IRQRF_NO_THREAD,
};
#define IRQRF_TIMER_BIT __IRQRF_TIMER
static_assert(IRQRF_TIMER == 0x14200);

/* Marks an interrupt that is not connected to anything. */
#define IRQ_NOTCONNECTED (1U << 31)

/* request_any_context_irq results. */
enum {
	IRQC_IS_HARDIRQ = 0,
	IRQC_IS_NESTED,
};

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

/* Thread flags (irqaction.thread_flags), changed by atomic bit operations. */
enum {
	IRQTF_RUNTHREAD,
	IRQTF_WARNED,
	IRQTF_AFFINITY,
	IRQTF_FORCED_THREAD,
	IRQTF_READY,
};

/* One installed handler on a line. */
struct irqaction {
	irq_handler_t handler;    /* run in hard-interrupt context */
	void *dev_id;             /* identifies the action on a shared line */
	void __percpu *percpu_dev_id;
	struct irqaction *next;
	irq_handler_t thread_fn;  /* run in the action's thread, or null */
	struct task_struct *thread;
	struct irqaction *secondary;
	unsigned int irq;
	unsigned int flags;       /* IRQRF_* */
	unsigned long thread_flags;
	unsigned long thread_mask; /* the one-shot bit this action owns */
	const char *name;
	struct proc_dir_entry *dir;
};

/* A handler that does nothing, for lines requested only to be reserved. */
EXTERN_C irqreturn_t no_action(int cpl, void *dev_id);

[[nodiscard]] EXTERN_C int request_threaded_irq(unsigned int irq, irq_handler_t handler,
						irq_handler_t thread_fn, unsigned long flags,
						const char *name, void *dev);
[[nodiscard]] static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					    const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}
[[nodiscard]] EXTERN_C int request_any_context_irq(unsigned int irq, irq_handler_t handler,
						   unsigned long flags, const char *name, void *dev_id);
EXTERN_C int can_request_irq(unsigned int irq, unsigned long irqflags);
EXTERN_C const void *free_irq(unsigned int irq, void *dev_id);

[[nodiscard]] EXTERN_C int __request_percpu_irq(unsigned int irq, irq_handler_t handler,
						unsigned long flags, const char *devname,
						void __percpu *percpu_dev_id);
[[nodiscard]] static inline int request_percpu_irq(unsigned int irq, irq_handler_t handler,
						   const char *devname, void __percpu *percpu_dev_id)
{
	return __request_percpu_irq(irq, handler, 0, devname, percpu_dev_id);
}
[[nodiscard]] EXTERN_C int setup_percpu_irq(unsigned int irq, struct irqaction *new_action);
EXTERN_C void free_percpu_irq(unsigned int irq, void __percpu *percpu_dev_id);
EXTERN_C void remove_percpu_irq(unsigned int irq, struct irqaction *act);

[[nodiscard]] EXTERN_C int request_nmi(unsigned int irq, irq_handler_t handler, unsigned long flags,
				       const char *name, void *dev);
EXTERN_C const void *free_nmi(unsigned int irq, void *dev_id);
[[nodiscard]] EXTERN_C int request_percpu_nmi(unsigned int irq, irq_handler_t handler, const char *devname,
					      void __percpu *dev);
EXTERN_C void free_percpu_nmi(unsigned int irq, void __percpu *percpu_dev_id);
EXTERN_C int prepare_percpu_nmi(unsigned int irq);
EXTERN_C void teardown_percpu_nmi(unsigned int irq);

/* Line control. */
EXTERN_C void disable_irq_nosync(unsigned int irq);
EXTERN_C bool disable_hardirq(unsigned int irq);
EXTERN_C void disable_irq(unsigned int irq);
EXTERN_C void enable_irq(unsigned int irq);
EXTERN_C void disable_percpu_irq(unsigned int irq);
EXTERN_C void enable_percpu_irq(unsigned int irq, unsigned int type);
EXTERN_C bool irq_percpu_is_enabled(unsigned int irq);
EXTERN_C void disable_nmi_nosync(unsigned int irq);
EXTERN_C void enable_nmi(unsigned int irq);
EXTERN_C void enable_percpu_nmi(unsigned int irq, unsigned int type);
EXTERN_C void disable_percpu_nmi(unsigned int irq);
EXTERN_C bool synchronize_hardirq(unsigned int irq);
EXTERN_C void synchronize_irq(unsigned int irq);
/* Wakes the thread of the action with this dev_id as the hard path would. */
EXTERN_C void irq_wake_thread(unsigned int irq, void *dev_id);
EXTERN_C int irq_set_irq_wake(unsigned int irq, unsigned int on);
EXTERN_C int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask);
EXTERN_C int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask);
EXTERN_C bool irq_can_set_affinity(unsigned int irq);
EXTERN_C bool irq_has_action(unsigned int irq);
EXTERN_C bool irq_check_status_bit(unsigned int irq, unsigned int bitmask);
EXTERN_C int irq_get_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool *state);
EXTERN_C int irq_set_irqchip_state(unsigned int irq, enum irqchip_irq_state which, bool val);

/* A CPU mask a device asks for, and whether the core manages the line. */
struct irq_affinity_desc {
	struct cpumask mask;
	unsigned int is_managed : 1;
};

/*
 * Told of every affinity change of a line, from a work item on the system
 * queue. Counted: the registration holds one reference, a queued
 * notification another; release runs at zero.
 */
struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	struct work_struct work;
	void (*notify)(struct irq_affinity_notify *notify, const struct cpumask *mask);
	void (*release)(struct kref *ref);
};

EXTERN_C bool irq_can_set_affinity_usr(unsigned int irq);
EXTERN_C int __irq_apply_affinity_hint(unsigned int irq, const struct cpumask *m, bool setaffinity);
EXTERN_C int irq_update_affinity_desc(unsigned int irq, struct irq_affinity_desc *affinity);
EXTERN_C int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);
EXTERN_C int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info);

static inline int irq_update_affinity_hint(unsigned int irq, const struct cpumask *m)
{
	return __irq_apply_affinity_hint(irq, m, false);
}

static inline int irq_set_affinity_and_hint(unsigned int irq, const struct cpumask *m)
{
	return __irq_apply_affinity_hint(irq, m, true);
}

static inline int enable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 1); }
static inline int disable_irq_wake(unsigned int irq) { return irq_set_irq_wake(irq, 0); }

/*
 * Softirqs: ten fixed kinds of deferred work, run on the CPU that raised
 * them, lowest number first, at hard-interrupt exit, when bottom halves are
 * enabled again, or in that CPU's "ksoftirqd/%u".
 */
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS,
};

EXTERN_C const char *const softirq_to_name[NR_SOFTIRQS];

struct softirq_action {
	void (*action)(struct softirq_action *);
};

/* The softirq part of the per-CPU interrupt statistics. */
struct irq_cpustat_t {
	unsigned int __softirq_pending; /* changed only by its CPU, interrupts off */
};
DECLARE_PER_CPU_ALIGNED(irq_cpustat_t, irq_stat);
DECLARE_PER_CPU(struct task_struct *, ksoftirqd);

#define local_softirq_pending()        (__this_cpu_read(irq_stat.__softirq_pending))
#define set_softirq_pending(x)         __this_cpu_write(irq_stat.__softirq_pending, (x))
#define or_softirq_pending(x)          __this_cpu_or(irq_stat.__softirq_pending, (x))

static inline struct task_struct *this_cpu_ksoftirqd(void) { return __this_cpu_read(ksoftirqd); }

EXTERN_C void open_softirq(int nr, void (*action)(struct softirq_action *));
EXTERN_C void softirq_init(void);
EXTERN_C void __raise_softirq_irqoff(unsigned int nr);
EXTERN_C void raise_softirq_irqoff(unsigned int nr);
EXTERN_C void raise_softirq(unsigned int nr);
EXTERN_C void do_softirq(void);
EXTERN_C void __do_softirq(void);
EXTERN_C int ksoftirqd_should_run(unsigned int cpu);
EXTERN_C void run_ksoftirqd(unsigned int cpu);

/* Forced threading of interrupt handlers ("threadirqs"). */
EXTERN_C int force_irqthreads_key;
static inline bool force_irqthreads(void) { return READ_ONCE(force_irqthreads_key) > 0; }

/*
 * Tasklets: a function scheduled (usually from an interrupt handler) to run
 * soon in softirq context on the scheduling CPU, never on two CPUs at once
 * and at most once per scheduling. Normal ones ride on TASKLET_SOFTIRQ,
 * high-priority ones on HI_SOFTIRQ.
 */
struct tasklet_struct {
	struct tasklet_struct *next; /* per-CPU list, touched by its CPU with interrupts off */
	unsigned long state;         /* TASKLET_STATE_*, atomic bit operations only */
	atomic_t count;              /* disable count: runs only at 0 */
	bool use_callback;
	union {
		void (*func)(unsigned long data);
		void (*callback)(struct tasklet_struct *t);
	};
	unsigned long data;
};

enum {
	TASKLET_STATE_SCHED, /* scheduled and not yet started */
	TASKLET_STATE_RUN,   /* its function runs */
};

EXTERN_C void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *));
EXTERN_C void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
EXTERN_C void __tasklet_schedule(struct tasklet_struct *t);
EXTERN_C void __tasklet_hi_schedule(struct tasklet_struct *t);
EXTERN_C void tasklet_kill(struct tasklet_struct *t);
EXTERN_C void tasklet_unlock(struct tasklet_struct *t);
EXTERN_C void tasklet_unlock_wait(struct tasklet_struct *t);
EXTERN_C void tasklet_unlock_spin_wait(struct tasklet_struct *t);

static inline void tasklet_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}

static inline void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}

static inline bool tasklet_trylock(struct tasklet_struct *t)
{
	return !test_and_set_bit(TASKLET_STATE_RUN, &t->state);
}

static inline void tasklet_disable_nosync(struct tasklet_struct *t)
{
	atomic_inc(&t->count);
	smp_mb__after_atomic();
}

/* Disables and waits for a running function to finish (spinning). */
static inline void tasklet_disable_in_atomic(struct tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_spin_wait(t);
	smp_mb();
}

/* Disables and waits for a running function to finish (sleeping). */
static inline void tasklet_disable(struct tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_wait(t);
	smp_mb();
}

static inline void tasklet_enable(struct tasklet_struct *t)
{
	smp_mb__before_atomic();
	atomic_dec(&t->count);
}
