/*
 * Counting semaphores with one running task: counts, the inverted
 * down_trylock, up with and without waiters, and the waits that end
 * before sleeping (a pending signal, a zero time-out). Waits that sleep
 * are tested once the scheduler exists.
 */
#include "../semaphore.h"
#include "fake_task.h"

#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/preempt.h>
#include <vorix/semaphore.h>
#include <vorix/string.h>

/* To the analysis a semaphore is a lock held once: a case that holds
 * several units opts out, and one that ups a unit it never took says so
 * with __acquire first. */
namespace {

alignas(8) struct task_struct waiter_task[2];

DEFINE_SEMAPHORE(static_sem, 2);

void down_and_up_move_the_count(ktest *t) NO_THREAD_SAFETY_ANALYSIS /* several units held at once */
{
	struct semaphore sem;
	int pc = preempt_count();

	sema_init(&sem, 3);
	KEXPECT_EQ(t, sem.count, 3u);
	down(&sem);
	KEXPECT_EQ(t, down_interruptible(&sem), 0);
	KEXPECT_EQ(t, down_killable(&sem), 0);
	KEXPECT_EQ(t, sem.count, 0u);
	up(&sem);
	KEXPECT_EQ(t, sem.count, 1u);
	KEXPECT_EQ(t, down_timeout(&sem, 5), 0);
	KEXPECT_EQ(t, sem.count, 0u);
	for (int i = 0; i < 3; i++)
		up(&sem);
	KEXPECT_EQ(t, sem.count, 3u);
	KEXPECT_TRUE(t, list_empty(&sem.wait_list));
	KEXPECT_EQ(t, preempt_count(), pc);

	KEXPECT_EQ(t, static_sem.count, 2u);
	KEXPECT_TRUE(t, list_empty(&static_sem.wait_list));
}

/* 0 means taken: the reverse of the other trylocks. */
void down_trylock_returns_0_when_it_took_a_unit(ktest *t)
{
	static const struct {
		int count;
		int ret;
		unsigned int count_after;
	} cases[] = {{0, 1, 0}, {1, 0, 0}, {2, 0, 1}};
	for (const auto &c : cases) {
		struct semaphore sem;
		sema_init(&sem, c.count);
		KEXPECT_EQ(t, down_trylock(&sem), c.ret);
		KEXPECT_EQ(t, sem.count, c.count_after);
	}
}

void zero_timeout_fails_without_sleeping(ktest *t)
{
	struct semaphore sem;
	int pc = preempt_count();

	sema_init(&sem, 0);
	KEXPECT_EQ(t, down_timeout(&sem, 0), -ETIME);
	KEXPECT_EQ(t, down_timeout(&sem, -1), -ETIME);
	KEXPECT_EQ(t, sem.count, 0u);
	KEXPECT_TRUE(t, list_empty(&sem.wait_list));
	KEXPECT_EQ(t, current->__state, static_cast<unsigned int>(TASK_RUNNING));
	KEXPECT_EQ(t, preempt_count(), pc);
}

void signal_ends_an_interruptible_wait(ktest *t)
{
	struct semaphore sem;
	sema_init(&sem, 0);
	{
		pending_signal sig;
		KEXPECT_EQ(t, down_interruptible(&sem), -EINTR);
	}
	KEXPECT_EQ(t, sem.count, 0u);
	KEXPECT_TRUE(t, list_empty(&sem.wait_list));

	/* With a unit available the signal does not matter. */
	sema_init(&sem, 1);
	pending_signal sig;
	KEXPECT_EQ(t, down_interruptible(&sem), 0);
	KEXPECT_EQ(t, sem.count, 0u);
}

/* up passes its unit to the first waiter only; the count stays 0. */
void up_hands_the_unit_to_the_first_waiter(ktest *t)
{
	struct semaphore sem;
	struct semaphore_waiter w[2];

	sema_init(&sem, 0);
	for (int i = 0; i < 2; i++) {
		fake_task_init(&waiter_task[i], "waiter");
		w[i].task = &waiter_task[i];
		w[i].up = false;
		list_add_tail(&w[i].list, &sem.wait_list);
	}

	__acquire(&sem); /* the units given here were never taken here */
	up(&sem);
	KEXPECT_TRUE(t, w[0].up);
	KEXPECT_FALSE(t, w[1].up);
	KEXPECT_EQ(t, sem.count, 0u);
	KEXPECT_EQ(t, sem.wait_list.next, &w[1].list);
	KEXPECT_EQ(t, w[1].list.next, &sem.wait_list);
	/* The wake-up's reference was dropped again. */
	KEXPECT_EQ(t, refcount_read(&waiter_task[0].usage), 1u);

	__acquire(&sem);
	up(&sem);
	KEXPECT_TRUE(t, w[1].up);
	KEXPECT_TRUE(t, list_empty(&sem.wait_list));
	KEXPECT_EQ(t, sem.count, 0u);

	/* No waiters left: the next unit is counted. */
	__acquire(&sem);
	up(&sem);
	KEXPECT_EQ(t, sem.count, 1u);
}

const ktest_case semaphore_cases[] = {
	KTEST_CASE(down_and_up_move_the_count),
	KTEST_CASE(down_trylock_returns_0_when_it_took_a_unit),
	KTEST_CASE(zero_timeout_fails_without_sleeping),
	KTEST_CASE(signal_ends_an_interruptible_wait),
	KTEST_CASE(up_hands_the_unit_to_the_first_waiter),
	{},
};

} // namespace

KTEST_SUITE(semaphore, KTEST_EARLY, semaphore_cases);
