/*
 * Resource-usage reports: getrusage and times. The scheduler and the tick
 * keep the times; these calls gather them over a thread group and its
 * reaped children and convert the units.
 */
#include <vorix/errno.h>
#include <vorix/jiffies.h>
#include <vorix/math64.h>
#include <vorix/mm.h>
#include <vorix/resource.h>
#include <vorix/sched.h>
#include <vorix/sched/cputime.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/signal.h>
#include <vorix/string.h>
#include <vorix/syscalls.h>
#include <vorix/uaccess.h>
#include <uapi/vorix/times.h>

namespace {

void accumulate_thread_rusage(struct task_struct *t, struct rusage *r)
{
	r->ru_nvcsw += static_cast<s32>(t->nvcsw);
	r->ru_nivcsw += static_cast<s32>(t->nivcsw);
	r->ru_minflt += static_cast<s32>(t->min_flt);
	r->ru_majflt += static_cast<s32>(t->maj_flt);
	/* Blocks read and written come from block I/O, which has no counts
	 * here yet: they stay 0. */
}

struct rusage_timeval ns_to_rusage_timeval(u64 ns)
{
	u32 rem;
	u64 sec = div_u64_rem(ns, 1000000000u, &rem);

	return {static_cast<s32>(sec), static_cast<s32>(rem / 1000)};
}

} // namespace

extern "C" void getrusage(struct task_struct *p, int who, struct rusage *r)
{
	struct signal_struct *sig = p->signal;
	unsigned long flags;
	u64 tgutime, tgstime, utime = 0, stime = 0;
	unsigned long maxrss = 0;
	struct task_struct *t;
	struct mm_struct *mm;

	memset(r, 0, sizeof(*r));

	if (who == RUSAGE_THREAD) {
		task_cputime_adjusted(current, &utime, &stime);
		accumulate_thread_rusage(p, r);
		maxrss = sig->maxrss;
		goto out_thread;
	}

	if (!lock_task_sighand(p, &flags))
		return;

	switch (who) {
	case RUSAGE_BOTH:
	case RUSAGE_CHILDREN:
		utime = sig->cutime;
		stime = sig->cstime;
		r->ru_nvcsw = static_cast<s32>(sig->cnvcsw);
		r->ru_nivcsw = static_cast<s32>(sig->cnivcsw);
		r->ru_minflt = static_cast<s32>(sig->cmin_flt);
		r->ru_majflt = static_cast<s32>(sig->cmaj_flt);
		r->ru_inblock = static_cast<s32>(sig->cinblock);
		r->ru_oublock = static_cast<s32>(sig->coublock);
		maxrss = sig->cmaxrss;
		if (who == RUSAGE_CHILDREN)
			break;
		[[fallthrough]];
	case RUSAGE_SELF:
		thread_group_cputime_adjusted(p, &tgutime, &tgstime);
		utime += tgutime;
		stime += tgstime;
		r->ru_nvcsw += static_cast<s32>(sig->nvcsw);
		r->ru_nivcsw += static_cast<s32>(sig->nivcsw);
		r->ru_minflt += static_cast<s32>(sig->min_flt);
		r->ru_majflt += static_cast<s32>(sig->maj_flt);
		r->ru_inblock += static_cast<s32>(sig->inblock);
		r->ru_oublock += static_cast<s32>(sig->oublock);
		if (maxrss < sig->maxrss)
			maxrss = sig->maxrss;
		for_each_thread(p, t)
			accumulate_thread_rusage(t, r);
		break;
	default:
		break;
	}
	unlock_task_sighand(p, &flags);

out_thread:
	if (who != RUSAGE_CHILDREN) {
		mm = get_task_mm(p);
		if (mm) {
			unsigned long hiwater = get_mm_hiwater_rss(mm);

			if (maxrss < hiwater)
				maxrss = hiwater;
			mmput(mm);
		}
	}
	r->ru_utime = ns_to_rusage_timeval(utime);
	r->ru_stime = ns_to_rusage_timeval(stime);
	r->ru_maxrss = static_cast<s32>(maxrss * (PAGE_SIZE / 1024));
}

extern "C" long sys_getrusage(int who, struct rusage __user *ru)
{
	struct rusage r;

	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	getrusage(current, who, &r);
	return copy_to_user(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

extern "C" long sys_times(struct tms __user *tbuf)
{
	if (tbuf) {
		struct signal_struct *sig = current->signal;
		u64 tgutime, tgstime, cutime, cstime;
		struct tms tmp;

		thread_group_cputime_adjusted(current, &tgutime, &tgstime);
		spin_lock_irq(&current->sighand->siglock);
		cutime = sig->cutime;
		cstime = sig->cstime;
		spin_unlock_irq(&current->sighand->siglock);

		tmp.tms_utime = static_cast<s32>(nsec_to_clock_t(tgutime));
		tmp.tms_stime = static_cast<s32>(nsec_to_clock_t(tgstime));
		tmp.tms_cutime = static_cast<s32>(nsec_to_clock_t(cutime));
		tmp.tms_cstime = static_cast<s32>(nsec_to_clock_t(cstime));
		if (copy_to_user(tbuf, &tmp, sizeof(tmp)))
			return -EFAULT;
	}
	/* The o32 return value is the low word; a "negative" tick count is
	 * not an error to user space, which sees a3 clear. */
	return static_cast<long>(jiffies_64_to_clock_t(get_jiffies_64()));
}
