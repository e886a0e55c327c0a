/*
 * Open files without a file system for the descriptor and open-file
 * suites: counted files from alloc_empty_file with an empty operations
 * table, and a private descriptor table for the case's thread, so that
 * the table the start-up tasks share is left alone.
 */
#pragma once

#include <vorix/cred.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/sched.h>
#include <vorix/sched/task.h>

#include "../../kernel/sched/tests/sched_fixture.h"

namespace files_fixture {

inline constexpr struct file_operations empty_fops = {};

/* A counted file that was never opened: its release only frees it. */
inline struct file *new_file(int flags = 2 /* O_RDWR */)
{
	struct file *f = alloc_empty_file(flags, current_cred());
	if (IS_ERR(f))
		return nullptr;
	f->f_op = &empty_fops;
	return f;
}

/* Runs body() on a kernel thread with a private, empty descriptor table of
 * its own, which is dropped (closing what is left) when body returns. */
template <typename F> void with_private_files(F body)
{
	sched_test::on_thread([&] {
		struct task_struct *me = current;
		struct files_struct *old = me->files;
		struct fd_range all = {0, ~0u};
		struct files_struct *mine = dup_fd(old, &all);

		if (IS_ERR(mine))
			return;
		task_lock(me);
		me->files = mine;
		task_unlock(me);
		/* Whatever the shared table held is not the case's. */
		__close_range(0, ~0u, 0);
		body();
		task_lock(me);
		me->files = old;
		task_unlock(me);
		put_files_struct(mine);
		flush_delayed_fput();
	});
}

} // namespace files_fixture
