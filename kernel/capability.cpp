/*
 * Capability tests: the checks the kernel makes before a privileged
 * operation, and the capability module's rule behind them.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/mnt_idmapping.h>
#include <vorix/init.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/user_namespace.h>

extern "C" {

int file_caps_enabled = 1;

} // extern "C"

namespace {

int __init file_caps_disable(char *)
{
	file_caps_enabled = 0;
	return 1;
}
__setup("no_file_caps", file_caps_disable);

bool ns_capable_common(struct user_namespace *ns, int cap, unsigned int opts)
{
	if (unlikely(!cap_valid(cap))) {
		pr_crit("capable() called with invalid cap=%u\n", cap);
		BUG();
	}

	if (security_capable(current_cred(), ns, cap, opts) == 0) {
		current->flags |= PF_SUPERPRIV;
		return true;
	}
	return false;
}

bool has_ns_capability_common(struct task_struct *t, struct user_namespace *ns, int cap,
			      unsigned int opts)
{
	int ret;

	rcu_read_lock();
	ret = security_capable(__task_cred(t), ns, cap, opts);
	rcu_read_unlock();
	return ret == 0;
}

} // namespace

extern "C" bool ns_capable(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NONE);
}

extern "C" bool ns_capable_noaudit(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NOAUDIT);
}

extern "C" bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_INSETID);
}

extern "C" bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}

extern "C" bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_common(t, ns, cap, CAP_OPT_NONE);
}

extern "C" bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap)
{
	return has_ns_capability_common(t, ns, cap, CAP_OPT_NOAUDIT);
}

extern "C" bool has_capability(struct task_struct *t, int cap)
{
	return has_ns_capability(t, &init_user_ns, cap);
}

extern "C" bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return has_ns_capability_noaudit(t, &init_user_ns, cap);
}

extern "C" bool ptracer_capable(struct task_struct *, struct user_namespace *)
{
	/* CALL SITE: the tracer's recorded credentials (ptracer_cred) once
	 * process tracing exists; until then no task has a tracer. */
	return true;
}

/* The inode's owner and group, as the mount presents them, both have a
 * mapping in ns. */
bool privileged_wrt_inode_uidgid(struct user_namespace *ns, struct mnt_idmap *idmap, const struct inode *inode)
{
	return kuid_has_mapping(ns, vfsuid_into_kuid(i_uid_into_vfsuid(idmap, inode))) &&
	       kgid_has_mapping(ns, vfsgid_into_kgid(i_gid_into_vfsgid(idmap, inode)));
}

bool capable_wrt_inode_uidgid(struct mnt_idmap *idmap, const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_user_ns();

	return ns_capable(ns, cap) && privileged_wrt_inode_uidgid(ns, idmap, inode);
}
