/*
 * Bit and variable waits on a shared hashed table of wait queues: waiting
 * until a bit of a flag word is clear, taking a bit as a lock, or waiting
 * for a variable to change. Unrelated keys share queues, so each waiter's
 * wake function ignores wake-ups meant for other keys.
 */
#pragma once

#include <vorix/bitops.h>
#include <vorix/sched.h>
#include <vorix/wait.h>

struct wait_bit_key {
	void *flags;           /* the flag word, or the variable */
	int bit_nr;            /* -1 for a variable wait */
	unsigned long timeout; /* absolute jiffies; 0 when none */
};

struct wait_bit_queue_entry {
	struct wait_bit_key key;
	struct wait_queue_entry wq_entry;
};

#define WAIT_ATOMIC_T_BIT_NR -1

#define DEFINE_WAIT_BIT(name, word, bit)                                               \
	struct wait_bit_queue_entry name = {                                           \
		.key = {.flags = (word), .bit_nr = (bit), .timeout = 0},                \
		.wq_entry = {.flags = 0, .private_ = current, .func = wake_bit_function, \
			     .entry = LIST_HEAD_INIT((name).wq_entry.entry)},            \
	}

typedef int wait_bit_action_f(struct wait_bit_key *key, int mode);

EXTERN_C void wait_bit_init(void);
EXTERN_C struct wait_queue_head *bit_waitqueue(void *word, int bit);
EXTERN_C struct wait_queue_head *__var_waitqueue(void *p);

EXTERN_C void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit);
EXTERN_C void wake_up_bit(void *word, int bit);
EXTERN_C void wake_up_var(void *var);

EXTERN_C int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
			   wait_bit_action_f *action, unsigned int mode);
EXTERN_C int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
				wait_bit_action_f *action, unsigned int mode);
EXTERN_C int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode);
EXTERN_C int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action,
					     unsigned int mode, unsigned long timeout);
EXTERN_C int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode);

EXTERN_C int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key);
EXTERN_C int var_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key);
EXTERN_C void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags);

/* The standard sleep actions: 0 to keep waiting, or an error to stop. */
EXTERN_C int bit_wait(struct wait_bit_key *key, int mode);
EXTERN_C int bit_wait_io(struct wait_bit_key *key, int mode);
EXTERN_C int bit_wait_timeout(struct wait_bit_key *key, int mode);
EXTERN_C int bit_wait_io_timeout(struct wait_bit_key *key, int mode);

/* Bit bit_nr of the words at `word`, counting from bit 0 of the first. */
static inline bool wait_bit_test(const void *word, int bit_nr)
{
	const unsigned long *w = static_cast<const unsigned long *>(word) + bit_nr / 32;
	return (READ_ONCE(*w) >> (bit_nr % 32)) & 1;
}

/* Waits until the bit is clear: 0, or -EINTR for a signal in an
 * interruptible mode. */
static inline int wait_on_bit(unsigned long *word, int bit, unsigned mode)
{
	might_sleep();
	if (!wait_bit_test(word, bit))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait, mode);
}

static inline int wait_on_bit_io(unsigned long *word, int bit, unsigned mode)
{
	might_sleep();
	if (!wait_bit_test(word, bit))
		return 0;
	return out_of_line_wait_on_bit(word, bit, bit_wait_io, mode);
}

static inline int wait_on_bit_timeout(unsigned long *word, int bit, unsigned mode, unsigned long timeout)
{
	might_sleep();
	if (!wait_bit_test(word, bit))
		return 0;
	return out_of_line_wait_on_bit_timeout(word, bit, bit_wait_timeout, mode, timeout);
}

/* Takes the bit as a lock: 0 once the caller set it. */
static inline int wait_on_bit_lock(unsigned long *word, int bit, unsigned mode)
{
	might_sleep();
	if (!test_and_set_bit(bit, word))
		return 0;
	return out_of_line_wait_on_bit_lock(word, bit, bit_wait, mode);
}

/* Clears a bit taken with wait_on_bit_lock and wakes its next waiter. */
static inline void clear_and_wake_up_bit(int bit, void *word)
{
	clear_bit(bit, static_cast<unsigned long *>(word));
	smp_mb__after_atomic();
	wake_up_bit(word, bit);
}

/* Sleeps until `condition` (about `var`) holds; wake_up_var(var) wakes. */
#define wait_var_event(var, condition)                                                   \
	do {                                                                             \
		might_sleep();                                                           \
		if (condition)                                                           \
			break;                                                           \
		struct wait_queue_head *__wq_head = __var_waitqueue(var);               \
		struct wait_bit_queue_entry __wbq_entry;                                 \
		init_wait_var_entry(&__wbq_entry, var, 0);                               \
		for (;;) {                                                               \
			prepare_to_wait_event(__wq_head, &__wbq_entry.wq_entry,          \
					      TASK_UNINTERRUPTIBLE);                     \
			if (condition)                                                   \
				break;                                                   \
			schedule();                                                      \
		}                                                                        \
		finish_wait(__wq_head, &__wbq_entry.wq_entry);                           \
	} while (0)
