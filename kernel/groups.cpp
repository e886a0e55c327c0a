/*
 * Supplementary group lists: allocation, sorting, membership.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/slab.h>
#include <vorix/sort.h>
#include <vorix/user_namespace.h>
#include <vorix/vmalloc.h>
#include <vorix/security.h>

#include "cred_standin.h"

namespace {

int gid_cmp(const void *_a, const void *_b)
{
	kgid_t a = *static_cast<const kgid_t *>(_a);
	kgid_t b = *static_cast<const kgid_t *>(_b);

	return gid_gt(a, b) - gid_lt(a, b);
}

} // namespace

extern "C" struct group_info *groups_alloc(int gidsetsize)
{
	struct group_info *gi;
	size_t len;

	/* An overflowing count gives an impossible size, so the allocation
	 * fails instead of wrapping. */
	if (gidsetsize < 0 ||
	    static_cast<size_t>(gidsetsize) > (SIZE_MAX - sizeof(*gi)) / sizeof(kgid_t))
		len = SIZE_MAX;
	else
		len = sizeof(*gi) + sizeof(kgid_t) * static_cast<size_t>(gidsetsize);
	if (len == SIZE_MAX)
		return nullptr;

	/* CALL SITE: kvmalloc(len, GFP_KERNEL_ACCOUNT) once the address-space
	 * core provides it; a large list falls back to vmalloc here. */
	gi = static_cast<struct group_info *>(kmalloc(len, GFP_KERNEL_ACCOUNT | __GFP_NOWARN));
	if (!gi)
		gi = static_cast<struct group_info *>(__vmalloc(len, GFP_KERNEL_ACCOUNT));
	if (!gi)
		return nullptr;

	atomic_set(&gi->usage, 1);
	gi->ngroups = gidsetsize;
	return gi;
}

extern "C" void groups_free(struct group_info *group_info)
{
	if (is_vmalloc_addr(group_info))
		vfree(group_info);
	else
		kfree(group_info);
}

extern "C" void groups_sort(struct group_info *group_info)
{
	sort(group_info->gid, static_cast<size_t>(group_info->ngroups), sizeof(*group_info->gid),
	     gid_cmp, nullptr);
}

extern "C" int groups_search(const struct group_info *group_info, kgid_t grp)
{
	unsigned int left, right;

	if (!group_info)
		return 0;

	left = 0;
	right = static_cast<unsigned int>(group_info->ngroups);
	while (left < right) {
		unsigned int mid = (left + right) / 2;

		if (gid_gt(grp, group_info->gid[mid]))
			left = mid + 1;
		else if (gid_lt(grp, group_info->gid[mid]))
			right = mid;
		else
			return 1;
	}
	return 0;
}

extern "C" void set_groups(struct cred *new_cred, struct group_info *group_info)
{
	put_group_info(new_cred->group_info);
	get_group_info(group_info);
	new_cred->group_info = group_info;
}

extern "C" int set_current_groups(struct group_info *group_info)
{
	struct cred *new_cred;
	const struct cred *old;
	int retval;

	new_cred = prepare_creds();
	if (!new_cred)
		return -ENOMEM;

	old = current_cred();
	set_groups(new_cred, group_info);

	retval = security_task_fix_setgroups(new_cred, old);
	if (retval < 0) {
		abort_creds(new_cred);
		return retval;
	}
	return commit_creds(new_cred);
}

extern "C" int in_group_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->fsgid))
		return 1;
	return groups_search(cred->group_info, grp);
}

extern "C" int in_egroup_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->egid))
		return 1;
	return groups_search(cred->group_info, grp);
}

extern "C" bool may_setgroups(void)
{
	struct user_namespace *user_ns = current_user_ns();

	return ns_capable_setid(user_ns, CAP_SETGID) && userns_may_setgroups(user_ns);
}
