/*
 * Bit and variable waits: 256 shared wait queues, chosen by hashing the
 * address of the word and the bit number (or the address of a variable).
 */
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/sched/signal.h>
#include <vorix/wait_bit.h>

#define WAIT_TABLE_BITS 8
#define WAIT_TABLE_SIZE (1 << WAIT_TABLE_BITS)
#define GOLDEN_RATIO_32 0x61c88647u

static struct wait_queue_head bit_wait_table[WAIT_TABLE_SIZE];

static inline u32 hash_32(u32 val, unsigned int bits)
{
	return (val * GOLDEN_RATIO_32) >> (32 - bits);
}

extern "C" struct wait_queue_head *bit_waitqueue(void *word, int bit)
{
	const int shift = 5; /* log2 of the bits in a word */
	unsigned long val = reinterpret_cast<unsigned long>(word) << shift | static_cast<unsigned long>(bit);

	return bit_wait_table + hash_32(static_cast<u32>(val), WAIT_TABLE_BITS);
}

extern "C" struct wait_queue_head *__var_waitqueue(void *p)
{
	return bit_wait_table + hash_32(static_cast<u32>(reinterpret_cast<unsigned long>(p)), WAIT_TABLE_BITS);
}

extern "C" int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *arg)
{
	struct wait_bit_key *key = static_cast<struct wait_bit_key *>(arg);
	struct wait_bit_queue_entry *wait_bit = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	/* Another key on the same queue, or the bit is still held. */
	if (wait_bit->key.flags != key->flags || wait_bit->key.bit_nr != key->bit_nr ||
	    wait_bit_test(key->flags, key->bit_nr))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" int var_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *arg)
{
	struct wait_bit_key *key = static_cast<struct wait_bit_key *>(arg);
	struct wait_bit_queue_entry *wbq_entry = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wbq_entry->key.flags != key->flags || wbq_entry->key.bit_nr != key->bit_nr)
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

static void init_wait_bit_entry(struct wait_bit_queue_entry *wbq, void *word, int bit, unsigned long timeout)
{
	wbq->key.flags = word;
	wbq->key.bit_nr = bit;
	wbq->key.timeout = timeout;
	wbq->wq_entry.flags = 0;
	wbq->wq_entry.private_ = current;
	wbq->wq_entry.func = wake_bit_function;
	INIT_LIST_HEAD(&wbq->wq_entry.entry);
}

extern "C" void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags)
{
	wbq_entry->key.flags = var;
	wbq_entry->key.bit_nr = -1;
	wbq_entry->key.timeout = 0;
	wbq_entry->wq_entry.flags = static_cast<unsigned int>(flags);
	wbq_entry->wq_entry.private_ = current;
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

extern "C" int __sched __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
				     wait_bit_action_f *action, unsigned int mode)
{
	int ret = 0;

	do {
		prepare_to_wait(wq_head, &wbq_entry->wq_entry, static_cast<int>(mode));
		if (wait_bit_test(wbq_entry->key.flags, wbq_entry->key.bit_nr))
			ret = (*action)(&wbq_entry->key, static_cast<int>(mode));
	} while (wait_bit_test(wbq_entry->key.flags, wbq_entry->key.bit_nr) && !ret);
	finish_wait(wq_head, &wbq_entry->wq_entry);
	return ret;
}

extern "C" int __sched out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	struct wait_bit_queue_entry wq_entry;

	init_wait_bit_entry(&wq_entry, word, bit, 0);
	return __wait_on_bit(wq_head, &wq_entry, action, mode);
}

extern "C" int __sched out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action,
						       unsigned int mode, unsigned long timeout)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	struct wait_bit_queue_entry wq_entry;

	init_wait_bit_entry(&wq_entry, word, bit, jiffies + timeout);
	return __wait_on_bit(wq_head, &wq_entry, action, mode);
}

extern "C" int __sched __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
					  wait_bit_action_f *action, unsigned int mode)
{
	int ret = 0;
	unsigned long *word = static_cast<unsigned long *>(wbq_entry->key.flags);
	int bit = wbq_entry->key.bit_nr;

	for (;;) {
		/* Exclusive at the tail: one clear wakes one contender. */
		prepare_to_wait_exclusive(wq_head, &wbq_entry->wq_entry, static_cast<int>(mode));
		if (wait_bit_test(word, bit)) {
			ret = action(&wbq_entry->key, static_cast<int>(mode));
			/* The action failed: stop waiting, but still try once for
			 * the bit, which may have been cleared meanwhile. */
			if (ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
		}
		if (!test_and_set_bit(static_cast<unsigned long>(bit), word)) {
			if (!ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
			return 0;
		}
		if (ret)
			return ret;
	}
}

extern "C" int __sched out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action,
						    unsigned int mode)
{
	struct wait_queue_head *wq_head = bit_waitqueue(word, bit);
	struct wait_bit_queue_entry wq_entry;

	init_wait_bit_entry(&wq_entry, word, bit, 0);
	return __wait_on_bit_lock(wq_head, &wq_entry, action, mode);
}

extern "C" void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit)
{
	struct wait_bit_key key = {word, bit, 0};

	/* A waiter queues itself before it tests the bit again, so it sees
	 * the clear or is on the queue when this looks. */
	if (waitqueue_active(wq_head))
		__wake_up(wq_head, TASK_NORMAL, 1, &key);
}

extern "C" void wake_up_bit(void *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}

extern "C" void wake_up_var(void *var)
{
	__wake_up_bit(__var_waitqueue(var), var, -1);
}

extern "C" int __sched bit_wait(struct wait_bit_key *, int mode)
{
	schedule();
	if (signal_pending_state(static_cast<unsigned int>(mode), current))
		return -EINTR;
	return 0;
}

extern "C" int __sched bit_wait_io(struct wait_bit_key *, int mode)
{
	io_schedule();
	if (signal_pending_state(static_cast<unsigned int>(mode), current))
		return -EINTR;
	return 0;
}

extern "C" int __sched bit_wait_timeout(struct wait_bit_key *word, int mode)
{
	unsigned long now = READ_ONCE(jiffies);

	if (time_after_eq(now, word->timeout))
		return -EAGAIN;
	schedule_timeout(static_cast<long>(word->timeout - now));
	if (signal_pending_state(static_cast<unsigned int>(mode), current))
		return -EINTR;
	return 0;
}

extern "C" int __sched bit_wait_io_timeout(struct wait_bit_key *word, int mode)
{
	unsigned long now = READ_ONCE(jiffies);

	if (time_after_eq(now, word->timeout))
		return -EAGAIN;
	io_schedule_timeout(static_cast<long>(word->timeout - now));
	if (signal_pending_state(static_cast<unsigned int>(mode), current))
		return -EINTR;
	return 0;
}

extern "C" void __init wait_bit_init(void)
{
	for (int i = 0; i < WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(bit_wait_table + i);
}
