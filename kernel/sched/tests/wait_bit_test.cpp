/*
 * Bit and variable waits on the shared hashed table: keys that share a
 * queue do not wake each other, a wake-up with the bit still set wakes
 * nobody, the time-out and lock-taking loops give their results.
 */
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/ktest.h>
#include <vorix/wait_bit.h>

#include "sched_fixture.h"

namespace {

using namespace sched_test;

unsigned long words[64];

/* Two bits whose keys hash to the same queue. */
bool find_collision(void **wa, int *ba, void **wb, int *bb)
{
	for (int i = 0; i < 64; i++) {
		for (int bit = 0; bit < 32; bit++) {
			struct wait_queue_head *q = bit_waitqueue(&words[i], bit);
			for (int j = 0; j <= i; j++) {
				for (int bit2 = 0; bit2 < 32; bit2++) {
					if (j == i && bit2 >= bit)
						break;
					if (bit_waitqueue(&words[j], bit2) == q) {
						*wa = &words[i];
						*ba = bit;
						*wb = &words[j];
						*bb = bit2;
						return true;
					}
				}
			}
		}
	}
	return false;
}

void hash_follows_the_golden_ratio_table(ktest *t)
{
	void *w = reinterpret_cast<void *>(0x80401000);
	/* A bit: (address << 5 | bit) x 0x61c88647, top 8 bits; a variable:
	 * address x 0x61c88647, top 8 bits. */
	long bit_idx = static_cast<long>(((0x80401000u << 5 | 7u) * 0x61c88647u) >> 24);
	long var_idx = static_cast<long>((0x80401000u * 0x61c88647u) >> 24);
	long bit0_idx = static_cast<long>(((0x80401000u << 5) * 0x61c88647u) >> 24);

	KEXPECT_EQ(t, static_cast<long>(__var_waitqueue(w) - bit_waitqueue(w, 7)), var_idx - bit_idx);
	KEXPECT_EQ(t, static_cast<long>(bit_waitqueue(w, 0) - bit_waitqueue(w, 7)), bit0_idx - bit_idx);
}

struct bit_waiter {
	unsigned long *word;
	int bit;
	volatile int done;
	int ret;
};

int wait_for_bit(void *data)
{
	struct bit_waiter *w = static_cast<struct bit_waiter *>(data);
	w->ret = wait_on_bit(w->word, w->bit, TASK_UNINTERRUPTIBLE);
	w->done = 1;
	return 0;
}

void colliding_keys_wake_only_their_own_waiter(ktest *t)
{
	quiet_irqs q;
	void *wa, *wb;
	int ba, bb;

	KASSERT_TRUE(t, find_collision(&wa, &ba, &wb, &bb));
	KASSERT_EQ(t, bit_waitqueue(wa, ba), bit_waitqueue(wb, bb));
	unsigned long *word_a = static_cast<unsigned long *>(wa);
	unsigned long *word_b = static_cast<unsigned long *>(wb);
	set_bit(static_cast<unsigned long>(ba), word_a);
	set_bit(static_cast<unsigned long>(bb), word_b);

	struct bit_waiter a = {word_a, ba, 0, -1}, b = {word_b, bb, 0, -1};
	struct thread ta, tb;
	KASSERT_TRUE(t, run(&ta, "ktest-bit-a", wait_for_bit, &a));
	KASSERT_TRUE(t, run(&tb, "ktest-bit-b", wait_for_bit, &b));
	struct task_struct *pa = ta.task, *pb = tb.task;
	run_until([pa, pb] { return !READ_ONCE(pa->on_rq) && !READ_ONCE(pb->on_rq); });

	/* Forgetting to clear the bit wakes nobody. */
	wake_up_bit(word_a, ba);
	KEXPECT_FALSE(t, READ_ONCE(pa->on_rq));

	clear_bit(static_cast<unsigned long>(ba), word_a);
	wake_up_bit(word_a, ba);
	run_until([&a] { return a.done; });
	KEXPECT_EQ(t, a.ret, 0);
	KEXPECT_FALSE(t, b.done);
	KEXPECT_FALSE(t, READ_ONCE(pb->on_rq));

	clear_bit(static_cast<unsigned long>(bb), word_b);
	wake_up_bit(word_b, bb);
	run_until([&b] { return b.done; });
	KEXPECT_EQ(t, b.ret, 0);
	reap(&ta);
	reap(&tb);
	words[0] = 0;
}

void var_and_bit_zero_of_one_address_are_different_keys(ktest *t)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct wait_bit_queue_entry var_w, bit_w;
	unsigned long word = 0;

	init_wait_var_entry(&var_w, &word, 0);
	add_wait_queue(&wq, &var_w.wq_entry);
	/* The bit key for bit 0 of the same address. */
	struct wait_bit_key bit_key = {&word, 0, 0};
	KEXPECT_EQ(t, var_wake_function(&var_w.wq_entry, TASK_NORMAL, 0, &bit_key), 0);

	bit_w.key = bit_key;
	init_waitqueue_func_entry(&bit_w.wq_entry, wake_bit_function);
	struct wait_bit_key var_key = {&word, -1, 0};
	KEXPECT_EQ(t, wake_bit_function(&bit_w.wq_entry, TASK_NORMAL, 0, &var_key), 0);
	remove_wait_queue(&wq, &var_w.wq_entry);
}

void a_passed_time_out_ends_the_wait_with_eagain(ktest *t)
{
	on_thread([t] {
		unsigned long word = 1;
		KEXPECT_EQ(t, wait_on_bit_timeout(&word, 0, TASK_UNINTERRUPTIBLE, 0), -EAGAIN);
		KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
		KEXPECT_FALSE(t, waitqueue_active(bit_waitqueue(&word, 0)));
		word = 0;
		KEXPECT_EQ(t, wait_on_bit_timeout(&word, 0, TASK_UNINTERRUPTIBLE, 0), 0);
	});
}

/* An action that fails while the bit is released at the same moment. */
int fail_and_release(struct wait_bit_key *key, int)
{
	clear_bit(static_cast<unsigned long>(key->bit_nr), static_cast<unsigned long *>(key->flags));
	return -EINTR;
}

int fail_only(struct wait_bit_key *, int)
{
	return -EINTR;
}

void bit_lock_is_owned_even_when_the_action_failed_as_it_cleared(ktest *t)
{
	on_thread([t] {
		unsigned long word = 1UL << 3;

		KEXPECT_EQ(t, out_of_line_wait_on_bit_lock(&word, 3, fail_and_release, TASK_INTERRUPTIBLE), 0);
		KEXPECT_TRUE(t, test_bit(3, &word));
		KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
		KEXPECT_FALSE(t, waitqueue_active(bit_waitqueue(&word, 3)));

		/* Still held and the action fails: its error comes back. */
		KEXPECT_EQ(t, out_of_line_wait_on_bit_lock(&word, 3, fail_only, TASK_INTERRUPTIBLE), -EINTR);
		KEXPECT_FALSE(t, waitqueue_active(bit_waitqueue(&word, 3)));

		/* A free bit is taken at once. */
		word = 0;
		KEXPECT_EQ(t, wait_on_bit_lock(&word, 3, TASK_UNINTERRUPTIBLE), 0);
		KEXPECT_EQ(t, word, 1UL << 3);
	});
}

void an_interrupted_bit_wait_leaves_the_queue(ktest *t)
{
	on_thread([t] {
		unsigned long word = 1;

		set_thread_flag(TIF_SIGPENDING);
		/* The sleep returns at once with a signal pending. */
		KEXPECT_EQ(t, out_of_line_wait_on_bit(&word, 0, bit_wait, TASK_INTERRUPTIBLE), -EINTR);
		clear_thread_flag(TIF_SIGPENDING);
		KEXPECT_FALSE(t, waitqueue_active(bit_waitqueue(&word, 0)));
		KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
	});
}

const ktest_case cases[] = {
	KTEST_CASE(hash_follows_the_golden_ratio_table),
	KTEST_CASE(colliding_keys_wake_only_their_own_waiter),
	KTEST_CASE(var_and_bit_zero_of_one_address_are_different_keys),
	KTEST_CASE(a_passed_time_out_ends_the_wait_with_eagain),
	KTEST_CASE(bit_lock_is_owned_even_when_the_action_failed_as_it_cleared),
	KTEST_CASE(an_interrupted_bit_wait_leaves_the_queue),
	{},
};

} // namespace

KTEST_SUITE(wait_bit, KTEST_LATE, cases);
