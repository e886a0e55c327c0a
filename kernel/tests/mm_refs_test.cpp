/* A task's address-space references: a new address space, the flags it
 * takes over from its creator's, the counter check when the last count
 * goes, and the release by a task that exits while it has one. */
#include <asm/mmu_context.h>
#include <asm/pgtable.h>
#include <vorix/bitops.h>
#include <vorix/bottom_half.h>
#include <vorix/completion.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqflags.h>
#include <vorix/ktest.h>
#include <vorix/kthread.h>
#include <vorix/mm.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/task.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>

#include "task_helpers.h"

namespace {

void new_space_has_one_user_and_the_default_filter(ktest *t)
{
	/* The namespace's count is shared: worker threads come and go and
	 * drop their credentials' references at any time. The space's own
	 * reference is checked where nothing else can run, as the one its
	 * final drop gives back. */
	struct user_namespace *ns = current_user_ns();

	KASSERT_TRUE(t, current->mm == nullptr);
	struct mm_struct *mm = mm_alloc();
	KASSERT_TRUE(t, mm != nullptr);
	KEXPECT_EQ(t, atomic_read(&mm->mm_users), 1);
	KEXPECT_EQ(t, atomic_read(&mm->mm_count), 1);
	KEXPECT_EQ(t, mm->owner, current);
	KEXPECT_EQ(t, mm->user_ns, current_user_ns());
	/* Without a creator's space to inherit from, the boot's filter. */
	KEXPECT_EQ(t, mm->flags, default_dump_filter);
	KEXPECT_EQ(t, mm->def_flags, 0ul);
	KEXPECT_EQ(t, mm->map_count, 0);
	KEXPECT_EQ(t, atomic_long_read(&mm->pgtables_bytes), 0l);
	KEXPECT_TRUE(t, mtree_empty(&mm->mm_mt));
	/* The user half of the directory is empty. */
	auto *pgd = reinterpret_cast<pgd_t *>(mm->pgd);
	KASSERT_TRUE(t, pgd != nullptr);
	bool user_half_empty = true;
	for (unsigned long i = 0; i < USER_PTRS_PER_PGD; i++)
		user_half_empty = user_half_empty && pgd_none(pgd[i]);
	KEXPECT_TRUE(t, user_half_empty);

	/* The last user goes first; the record stays while a count is held. */
	mmgrab(mm);
	mmput(mm);
	KEXPECT_EQ(t, atomic_read(&mm->mm_users), 0);
	KEXPECT_EQ(t, atomic_read(&mm->mm_count), 1);
	/* Softirqs off too: RCU callbacks free credentials there. */
	local_bh_disable();
	int ns_refs = refcount_read(&ns->ns.count);
	mmdrop(mm);
	int after = refcount_read(&ns->ns.count);
	local_bh_enable();
	KEXPECT_EQ(t, after, ns_refs - 1);
}

/* "coredump_filter=0x3f" gives new spaces filter bits 0 to 5. */
void boot_filter_follows_the_command_line(ktest *t)
{
	const char *p = strstr(boot_command_line, "coredump_filter=");

	if (!p) {
		KEXPECT_EQ(t, default_dump_filter, 0xccul);
		return;
	}
	KEXPECT_EQ(t, default_dump_filter, 0xfcul);
}

/* An address space made while the running task works in `from` takes
 * over only the inherited flags; a second process on `from` marks it as
 * shared by processes. */
struct inherit_case {
	const char *what;
	unsigned long flags, def_flags;
	unsigned long want_flags, want_def_flags;
};

struct inherit_run {
	const inherit_case *cases;
	size_t n;
	struct mm_struct *from;
	ktest *t;
	struct completion done;
};

int sharer_fn(void *)
{
	do_exit(0);
}

int inherit_fn(void *data)
{
	auto *run = static_cast<inherit_run *>(data);

	kthread_use_mm(run->from);
	for (size_t i = 0; i < run->n; i++) {
		const inherit_case &c = run->cases[i];

		run->from->flags = c.flags;
		run->from->def_flags = c.def_flags;
		struct mm_struct *mm = mm_alloc();
		if (!mm) {
			ktest_fail(run->t, __FILE__, __LINE__, "%s: no address space", c.what);
			continue;
		}
		if (mm->flags != c.want_flags || mm->def_flags != c.want_def_flags)
			ktest_fail(run->t, __FILE__, __LINE__, "%s: flags %#lx def_flags %#lx, want %#lx %#lx",
				   c.what, mm->flags, mm->def_flags, c.want_flags, c.want_def_flags);
		mmput(mm);
	}
	run->from->flags = 0;
	run->from->def_flags = 0;

	/* A second process on the space marks it shared by processes; a
	 * thread or a vfork child does not. */
	static const struct {
		unsigned long flags;
		bool multiprocess;
	} shares[] = {
		{CLONE_VFORK, false},
		{CLONE_THREAD | CLONE_SIGHAND, false},
		{0, true},
	};
	for (const auto &c : shares) {
		run->from->flags = 0;
		/* Reported with SIGCHLD, which the creator ignores: reaped at exit. */
		pid_t nr = kernel_thread(sharer_fn, nullptr, "ktest_sharer", c.flags | SIGCHLD);
		if (nr < 0 || test_bit(MMF_MULTIPROCESS, &run->from->flags) != c.multiprocess)
			ktest_fail(run->t, __FILE__, __LINE__, "clone flags %#lx: %d, space flags %#lx",
				   c.flags, nr, run->from->flags);
	}
	run->from->flags = 0;
	/* The sharers' exits must be over before the space goes. */
	KEXPECT_TRUE(run->t, ktest_tasks::wait_for_exiting_tasks());
	kthread_unuse_mm(run->from);
	complete(&run->done);
	return 0;
}

void space_flags_follow_the_creation_rules(ktest *t)
{
	constexpr unsigned long dump = 0x1, filter = 0x7fc, thp_off = 1ul << 24, multi = 1ul << 26,
				mdwe = 1ul << 28, mdwe_no_inherit = 1ul << 30, oom_skip = 1ul << 21;
	static const inherit_case cases[] = {
		{"dump mode and filter", dump | filter, 0, dump | filter, 0},
		{"huge pages off and MDWE", thp_off | mdwe, 0, thp_off | mdwe, 0},
		{"MDWE not to be inherited", mdwe | mdwe_no_inherit | dump, 0, dump, 0},
		{"multi-process and OOM bits stay behind", multi | oom_skip | 0x8, 0, 0x8, 0},
		{"only no-huge-page of the default flags", 0, VM_NOHUGEPAGE | VM_LOCKED, 0, VM_NOHUGEPAGE},
	};
	inherit_run run = {cases, ARRAY_SIZE(cases), mm_alloc(), t, {}};
	KASSERT_TRUE(t, run.from != nullptr);
	init_completion(&run.done);

	KEXPECT_EQ(t, ktest_tasks::run_kthread_until(inherit_fn, &run, "ktest_mm", &run.done), 0);
	mmput(run.from);
}

void lost_counters_are_reported_when_the_record_goes(ktest *t)
{
	struct mm_struct *mm = mm_alloc();
	KASSERT_TRUE(t, mm != nullptr);
	char want[96];

	snprintf(want, sizeof(want), "BUG: Bad rss-counter state mm:%p type:MM_ANONPAGES val:3", mm);
	add_mm_counter(mm, MM_ANONPAGES, 3);
	u64 mark = ktest_log_mark();
	mmput(mm);
	KEXPECT_EQ(t, ktest_logged_since(mark, want), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "type:MM_FILEPAGES"), 0);
}

/* A task that makes an address space of its own and runs on it, as exec
 * leaves it, then exits with it. */
struct own_mm_run {
	struct mm_struct *mm;
	struct task_struct *self, *owner;
	struct completion installed;
};

int own_mm_fn(void *data)
{
	auto *run = static_cast<own_mm_run *>(data);
	struct task_struct *tsk = current;
	unsigned long flags;

	run->self = tsk;
	run->mm = mm_alloc();
	if (!run->mm) {
		complete(&run->installed);
		return -ENOMEM;
	}
	run->owner = run->mm->owner;
	/* The test's, to look at the record after the task is gone. */
	mmgrab(run->mm);
	task_lock(tsk);
	local_irq_save(flags);
	struct mm_struct *borrowed = tsk->active_mm;
	tsk->mm = run->mm;
	tsk->active_mm = run->mm;
	switch_mm_irqs_off(borrowed, run->mm, tsk);
	local_irq_restore(flags);
	task_unlock(tsk);
	/* The borrowed space was held lazily. */
	if (borrowed)
		mmdrop(borrowed);
	complete(&run->installed);
	return 0;
}

void exit_releases_the_space_and_keeps_the_counts_balanced(ktest *t)
{
	own_mm_run run = {};
	init_completion(&run.installed);

	KEXPECT_EQ(t, ktest_tasks::run_kthread_until(own_mm_fn, &run, "ktest_own_mm", &run.installed), 0);
	KASSERT_TRUE(t, run.mm != nullptr);
	KEXPECT_EQ(t, run.owner, run.self);

	/* The user went at exit. The dead task ran on the space to its last
	 * switch with a lazy count, which a kernel thread switched to takes
	 * over: only the running task can still hold it here. */
	unsigned long flags;
	local_irq_save(flags);
	bool lazy = current->active_mm == run.mm;
	int count = atomic_read(&run.mm->mm_count);
	if (lazy) {
		/* Back to the kernel's own space, as a task without one. */
		mmgrab(&init_mm);
		current->active_mm = &init_mm;
		switch_mm_irqs_off(run.mm, &init_mm, current);
	}
	local_irq_restore(flags);
	if (lazy)
		mmdrop(run.mm);

	KEXPECT_EQ(t, atomic_read(&run.mm->mm_users), 0);
	KEXPECT_EQ(t, count, lazy ? 2 : 1);
	KEXPECT_EQ(t, atomic_read(&run.mm->mm_count), 1);
	/* Nobody else uses it: no owner is left. */
	KEXPECT_EQ(t, run.mm->owner, static_cast<struct task_struct *>(nullptr));
	mmdrop(run.mm);
}

const ktest_case cases[] = {
	KTEST_CASE(new_space_has_one_user_and_the_default_filter),
	KTEST_CASE(boot_filter_follows_the_command_line),
	KTEST_CASE(space_flags_follow_the_creation_rules),
	KTEST_CASE(lost_counters_are_reported_when_the_record_goes),
	KTEST_CASE(exit_releases_the_space_and_keeps_the_counts_balanced),
	{},
};

} // namespace

KTEST_SUITE(mm_refs, KTEST_LATE, cases);
