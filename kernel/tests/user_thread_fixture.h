/*
 * A kernel thread that stands in for a user task in the signal suites: it
 * adopts an address space with a few user pages for the records the calls
 * read and write, and drops its kernel-thread mark while the case runs, so
 * that it is sent signals with their information. Its signal actions,
 * masks and alternate stack are its own.
 */
#pragma once

#include <vorix/completion.h>
#include <vorix/kthread.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/signal.h>
#include <vorix/ktest.h>

#include "../../mm/tests/fault_fixture.h"

namespace user_thread_fixture {

constexpr unsigned long USER_BASE = 0x00400000;
constexpr unsigned long USER_PAGES = 4;

template <typename T> inline T __user *uptr(unsigned long off)
{
	return reinterpret_cast<T __user *>(USER_BASE + off);
}

/* Any user address serves as a handler: the thread never returns to user
 * mode, but the signal is neither ignored nor fatal by default. */
inline const __sighandler_t FAKE_HANDLER = reinterpret_cast<__sighandler_t>(USER_BASE);

struct user_thread {
	void (*body)(ktest *t, void *arg);
	void *arg;
	ktest *t;
	struct mm_struct *mm;
	struct task_struct *task;
	struct completion started;
	struct completion done;
};

inline int user_thread_fn(void *data)
{
	auto *u = static_cast<user_thread *>(data);

	u->task = current;
	complete(&u->started);
	fault_fixture::adopt_mm(u->mm);
	/* As a user task it is sent signals with their information; kernel
	 * threads get the bare numbers. */
	current->flags &= ~PF_KTHREAD;
	u->body(u->t, u->arg);
	/* Nothing it was sent or asked for outlives the case. */
	flush_signals(current);
	clear_thread_flag(TIF_RESTORE_SIGMASK);
	current->flags |= PF_KTHREAD;
	fault_fixture::release_mm(u->mm);
	complete(&u->done);
	return 0;
}

/* Starts body on its own thread; finish() waits for it. */
inline bool start_user_thread(ktest *t, user_thread *u, void (*body)(ktest *, void *), void *arg)
{
	u->body = body;
	u->arg = arg;
	u->t = t;
	init_completion(&u->started);
	init_completion(&u->done);
	u->mm = fault_fixture::create_mm();
	if (!u->mm)
		return false;
	if (!fault_fixture::add_anon(u->mm, USER_BASE, USER_BASE + USER_PAGES * PAGE_SIZE)) {
		fault_fixture::destroy_mm(u->mm);
		return false;
	}
	struct task_struct *k = kthread_run(user_thread_fn, u, "ktest_user");
	if (IS_ERR(k)) {
		fault_fixture::destroy_mm(u->mm);
		return false;
	}
	wait_for_completion(&u->started);
	return true;
}

inline void finish(user_thread *u)
{
	wait_for_completion(&u->done);
	fault_fixture::destroy_mm(u->mm);
}

inline void run_user(ktest *t, void (*body)(ktest *, void *), void *arg = nullptr)
{
	user_thread u;

	KASSERT_TRUE(t, start_user_thread(t, &u, body, arg));
	finish(&u);
}

template <typename... S> inline sigset_t set_of(S... sigs)
{
	sigset_t s;

	sigemptyset(&s);
	(sigaddset(&s, sigs), ...);
	return s;
}

} // namespace user_thread_fixture
