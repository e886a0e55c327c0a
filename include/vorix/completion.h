/*
 * Completions: a count of done events on a simple wait queue. complete()
 * adds one event and wakes one waiter; complete_all() makes every present
 * and future wait succeed; the waits consume one event or sleep until one
 * arrives, a time-out expires or (some variants) a signal arrives.
 */
#pragma once

#include <vorix/swait.h>

struct completion {
	unsigned int done; /* events not consumed; UINT_MAX: completed for all */
	struct swait_queue_head wait;
};

#define COMPLETION_INITIALIZER(work) {0, __SWAIT_QUEUE_HEAD_INITIALIZER((work).wait)}
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)
#define DECLARE_COMPLETION_ONSTACK(work) DECLARE_COMPLETION(work)

static inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_swait_queue_head(&x->wait);
}

/* Re-arms a completion for reuse. */
static inline void reinit_completion(struct completion *x)
{
	x->done = 0;
}

EXTERN_C void wait_for_completion(struct completion *x);
EXTERN_C void wait_for_completion_io(struct completion *x);
EXTERN_C int wait_for_completion_interruptible(struct completion *x);
EXTERN_C int wait_for_completion_killable(struct completion *x);
EXTERN_C int wait_for_completion_state(struct completion *x, unsigned int state);
EXTERN_C unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
EXTERN_C unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout);
EXTERN_C long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
EXTERN_C long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);
EXTERN_C bool try_wait_for_completion(struct completion *x);
EXTERN_C bool completion_done(struct completion *x);

EXTERN_C void complete(struct completion *x);
EXTERN_C void complete_on_current_cpu(struct completion *x);
EXTERN_C void complete_all(struct completion *x);
