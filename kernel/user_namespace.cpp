/*
 * User namespaces: creation, id maps and their lookups, the map and
 * setgroups writes, destruction.
 */
#include <limits.h>
#include <vorix/bsearch.h>
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/mutex.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/slab.h>
#include <vorix/sort.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>
#include <vorix/security.h>

#include "cred_standin.h"

extern "C" {

int overflowuid = DEFAULT_OVERFLOWUID;
int overflowgid = DEFAULT_OVERFLOWGID;

} // extern "C"

namespace {

constinit struct kmem_cache *user_ns_cachep;

/* Serialises map writes, setgroups writes and the reads of `flags` that
 * must agree with the gid map. */
DEFINE_MUTEX(userns_state_mutex);

/* Deeper than this below the initial namespace cannot be created. */
constexpr int USERNS_MAX_PARENT_LEVEL = 32;

/* A credential moved into `user_ns` has every capability there. */
void set_cred_user_ns(struct cred *cred, struct user_namespace *user_ns)
{
	cred->securebits = 0;
	cred->cap_inheritable = CAP_EMPTY_SET;
	cred->cap_permitted = CAP_FULL_SET;
	cred->cap_effective = CAP_FULL_SET;
	cred->cap_ambient = CAP_EMPTY_SET;
	cred->cap_bset = CAP_FULL_SET;
	key_put(cred->request_key_auth);
	cred->request_key_auth = nullptr;
	cred->user_ns = user_ns;
}

void free_user_ns(struct user_namespace *ns)
{
	struct user_namespace *parent;

	do {
		struct ucounts *ucounts = ns->ucounts;

		parent = ns->parent;
		if (ns->gid_map.nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
			kfree(ns->gid_map.forward);
			kfree(ns->gid_map.reverse);
		}
		if (ns->uid_map.nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
			kfree(ns->uid_map.forward);
			kfree(ns->uid_map.reverse);
		}
		if (ns->projid_map.nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
			kfree(ns->projid_map.forward);
			kfree(ns->projid_map.reverse);
		}
		/* CALL SITE: retire_userns_sysctls(ns) and ns_free_inum(&ns->ns)
		 * once per-namespace sysctl sets and /proc inode numbers exist. */
		key_free_user_ns(ns);
		kmem_cache_free(user_ns_cachep, ns);
		dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
		ns = parent;
	} while (refcount_dec_and_test(&parent->ns.count));
}

/* ---- lookups ---- */

struct idmap_key {
	bool map_up; /* match on lower_first rather than first */
	u32 id;
	u32 count;
};

int cmp_map_id(const void *k, const void *e)
{
	const auto *key = static_cast<const struct idmap_key *>(k);
	const auto *el = static_cast<const struct uid_gid_extent *>(e);
	u32 first = key->map_up ? el->lower_first : el->first;
	u32 id2 = key->id + key->count - 1;
	u32 last = first + el->count - 1;

	if (key->id >= first && key->id <= last && id2 >= first && id2 <= last)
		return 0;
	if (key->id < first || id2 < first)
		return -1;
	return 1;
}

struct uid_gid_extent *map_id_range_down_max(unsigned int extents, struct uid_gid_map *map, u32 id,
					     u32 count)
{
	struct idmap_key key = {.map_up = false, .id = id, .count = count};

	return static_cast<struct uid_gid_extent *>(
		bsearch(&key, map->forward, extents, sizeof(struct uid_gid_extent), cmp_map_id));
}

struct uid_gid_extent *map_id_range_down_base(unsigned int extents, struct uid_gid_map *map, u32 id,
					      u32 count)
{
	u32 id2 = id + count - 1;

	for (unsigned int idx = 0; idx < extents; idx++) {
		u32 first = map->extent[idx].first;
		u32 last = first + map->extent[idx].count - 1;

		if (id >= first && id <= last && id2 >= first && id2 <= last)
			return &map->extent[idx];
	}
	return nullptr;
}

struct uid_gid_extent *map_id_up_base(unsigned int extents, struct uid_gid_map *map, u32 id)
{
	for (unsigned int idx = 0; idx < extents; idx++) {
		u32 first = map->extent[idx].lower_first;
		u32 last = first + map->extent[idx].count - 1;

		if (id >= first && id <= last)
			return &map->extent[idx];
	}
	return nullptr;
}

struct uid_gid_extent *map_id_up_max(unsigned int extents, struct uid_gid_map *map, u32 id)
{
	struct idmap_key key = {.map_up = true, .id = id, .count = 1};

	return static_cast<struct uid_gid_extent *>(
		bsearch(&key, map->reverse, extents, sizeof(struct uid_gid_extent), cmp_map_id));
}

/* ---- map writes ---- */

int cmp_extents_forward(const void *a, const void *b)
{
	const auto *e1 = static_cast<const struct uid_gid_extent *>(a);
	const auto *e2 = static_cast<const struct uid_gid_extent *>(b);

	return (e1->first > e2->first) - (e1->first < e2->first);
}

int cmp_extents_reverse(const void *a, const void *b)
{
	const auto *e1 = static_cast<const struct uid_gid_extent *>(a);
	const auto *e2 = static_cast<const struct uid_gid_extent *>(b);

	return (e1->lower_first > e2->lower_first) - (e1->lower_first < e2->lower_first);
}

/* Sorted copies for the binary searches; only maps of more than five
 * extents use them. */
int sort_idmaps(struct uid_gid_map *map)
{
	if (map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		return 0;

	sort(map->forward, map->nr_extents, sizeof(struct uid_gid_extent), cmp_extents_forward,
	     nullptr);

	map->reverse = static_cast<struct uid_gid_extent *>(
		kmemdup(map->forward, map->nr_extents * sizeof(struct uid_gid_extent), GFP_KERNEL));
	if (!map->reverse)
		return -ENOMEM;

	sort(map->reverse, map->nr_extents, sizeof(struct uid_gid_extent), cmp_extents_reverse,
	     nullptr);
	return 0;
}

bool mappings_overlap(struct uid_gid_map *new_map, struct uid_gid_extent *extent)
{
	u32 upper_first = extent->first;
	u32 lower_first = extent->lower_first;
	u32 upper_last = upper_first + extent->count - 1;
	u32 lower_last = lower_first + extent->count - 1;

	for (u32 idx = 0; idx < new_map->nr_extents; idx++) {
		struct uid_gid_extent *prev;

		if (new_map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
			prev = &new_map->extent[idx];
		else
			prev = &new_map->forward[idx];

		u32 prev_upper_first = prev->first;
		u32 prev_lower_first = prev->lower_first;
		u32 prev_upper_last = prev_upper_first + prev->count - 1;
		u32 prev_lower_last = prev_lower_first + prev->count - 1;

		if (prev_upper_first <= upper_last && prev_upper_last >= upper_first)
			return true;
		if (prev_lower_first <= lower_last && prev_lower_last >= lower_first)
			return true;
	}
	return false;
}

int insert_extent(struct uid_gid_map *map, struct uid_gid_extent *extent)
{
	struct uid_gid_extent *dest;

	if (map->nr_extents == UID_GID_MAP_MAX_BASE_EXTENTS) {
		/* The sixth extent moves the map into an array for all 340. */
		auto *forward = static_cast<struct uid_gid_extent *>(
			kmalloc_array(UID_GID_MAP_MAX_EXTENTS, sizeof(struct uid_gid_extent), GFP_KERNEL));
		if (!forward)
			return -ENOMEM;

		memcpy(forward, map->extent, map->nr_extents * sizeof(map->extent[0]));
		map->forward = forward;
		map->reverse = nullptr;
	}

	if (map->nr_extents < UID_GID_MAP_MAX_BASE_EXTENTS)
		dest = &map->extent[map->nr_extents];
	else
		dest = &map->forward[map->nr_extents];

	*dest = *extent;
	map->nr_extents++;
	return 0;
}

/* A decimal number below 2^32; *pos moves past it. */
bool parse_u32(char **pos, u32 *val)
{
	char *p = *pos;
	u64 v = 0;

	if (!isdigit(*p))
		return false;
	while (isdigit(*p)) {
		v = v * 10 + static_cast<u64>(*p - '0');
		if (v > U32_MAX)
			return false;
		p++;
	}
	*val = static_cast<u32>(v);
	*pos = p;
	return true;
}

/* Skips spaces; false when there was none and one was required. */
bool skip_spaces_required(char **pos, bool required)
{
	char *p = *pos;

	while (*p == ' ')
		p++;
	if (required && p == *pos)
		return false;
	*pos = p;
	return true;
}

/* Did `cred` hold `cap` in `ns`? (The opener of a file is asked, not the
 * writer.) */
bool cred_ns_capable(const struct cred *cred, struct user_namespace *ns, int cap)
{
	return security_capable(cred, ns, cap, CAP_OPT_NONE) == 0;
}

/* A uid map that maps the parent's root needs CAP_SETFCAP: a namespace
 * root mapped onto the real root could otherwise write file capabilities
 * that hold outside. */
bool verify_root_map(const struct cred *opener, struct user_namespace *map_ns,
		     struct uid_gid_map *new_map)
{
	u32 i;

	for (i = 0; i < new_map->nr_extents; i++) {
		const struct uid_gid_extent *e = new_map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS
							 ? &new_map->extent[i]
							 : &new_map->forward[i];
		if (e->lower_first == 0)
			break;
	}
	if (i == new_map->nr_extents)
		return true;

	if (opener->user_ns == map_ns)
		return map_ns->parent_could_setfcap;
	return cred_ns_capable(opener, map_ns->parent, CAP_SETFCAP);
}

bool new_idmap_permitted(const struct cred *opener, struct user_namespace *ns, int cap_setid,
			 enum userns_map_kind kind, struct uid_gid_map *new_map)
{
	if (kind == USERNS_UID_MAP && !verify_root_map(opener, ns, new_map))
		return false;

	/* A creator may map its own id alone without privilege. */
	if (new_map->nr_extents == 1 && new_map->extent[0].count == 1 &&
	    uid_eq(ns->owner, opener->euid)) {
		u32 id = new_map->extent[0].lower_first;

		if (kind == USERNS_UID_MAP) {
			if (uid_eq(make_kuid(ns->parent, id), opener->euid))
				return true;
		} else if (kind == USERNS_GID_MAP) {
			if (!(ns->flags & USERNS_SETGROUPS_ALLOWED) &&
			    gid_eq(make_kgid(ns->parent, id), opener->egid))
				return true;
		}
	}

	if (!cap_valid(cap_setid))
		return true;

	/* Both the writer and the opener need the identity capability in the
	 * parent, so a privileged helper cannot be tricked into it. */
	return ns_capable(ns->parent, cap_setid) && cred_ns_capable(opener, ns->parent, cap_setid);
}

long map_write(struct user_namespace *map_ns, enum userns_map_kind kind, const struct cred *opener,
	       const char *text, size_t count, loff_t pos)
{
	struct uid_gid_map *map, *parent_map;
	struct uid_gid_map new_map;
	struct uid_gid_extent extent;
	char *kbuf, *line, *next_line;
	int cap_setid;
	long ret;

	switch (kind) {
	case USERNS_UID_MAP:
		map = &map_ns->uid_map;
		parent_map = &map_ns->parent->uid_map;
		cap_setid = CAP_SETUID;
		break;
	case USERNS_GID_MAP:
		map = &map_ns->gid_map;
		parent_map = &map_ns->parent->gid_map;
		cap_setid = CAP_SETGID;
		break;
	default:
		map = &map_ns->projid_map;
		parent_map = &map_ns->parent->projid_map;
		cap_setid = -1;
		break;
	}

	if (pos != 0 || count >= PAGE_SIZE)
		return -EINVAL;

	kbuf = static_cast<char *>(kmalloc(count + 1, GFP_KERNEL));
	if (!kbuf)
		return -ENOMEM;
	memcpy(kbuf, text, count);
	kbuf[count] = '\0';

	memset(&new_map, 0, sizeof(new_map));

	mutex_lock(&userns_state_mutex);

	ret = -EPERM;
	/* A map is written once. */
	if (map->nr_extents != 0)
		goto out;
	if (cap_valid(cap_setid) && !cred_ns_capable(opener, map_ns, CAP_SYS_ADMIN))
		goto out;

	ret = -EINVAL;
	for (line = kbuf; line; line = next_line) {
		char *p = line;

		next_line = strchr(line, '\n');
		if (next_line) {
			*next_line = '\0';
			next_line++;
			if (*next_line == '\0')
				next_line = nullptr;
		}

		skip_spaces_required(&p, false);
		if (!parse_u32(&p, &extent.first) || !skip_spaces_required(&p, true))
			goto out;
		if (!parse_u32(&p, &extent.lower_first) || !skip_spaces_required(&p, true))
			goto out;
		if (!parse_u32(&p, &extent.count))
			goto out;
		skip_spaces_required(&p, false);
		if (*p)
			goto out;

		if (extent.first == U32_MAX || extent.lower_first == U32_MAX)
			goto out;
		/* A zero count or a range that wraps. */
		if (extent.first + extent.count <= extent.first)
			goto out;
		if (extent.lower_first + extent.count <= extent.lower_first)
			goto out;
		if (mappings_overlap(&new_map, &extent))
			goto out;
		/* No room for a 341st extent. */
		if (new_map.nr_extents == UID_GID_MAP_MAX_EXTENTS)
			goto out;

		ret = insert_extent(&new_map, &extent);
		if (ret < 0)
			goto out;
		ret = -EINVAL;
	}
	if (new_map.nr_extents == 0)
		goto out;

	ret = -EPERM;
	if (!new_idmap_permitted(opener, map_ns, cap_setid, kind, &new_map))
		goto out;

	/* Every range must be wholly mapped in the parent; the stored lower
	 * ids are kernel ids from here on. */
	for (u32 idx = 0; idx < new_map.nr_extents; idx++) {
		struct uid_gid_extent *e = new_map.nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS
						   ? &new_map.extent[idx]
						   : &new_map.forward[idx];
		u32 lower_first = map_id_range_down(parent_map, e->lower_first, e->count);

		if (lower_first == static_cast<u32>(-1))
			goto out;
		e->lower_first = lower_first;
	}

	ret = sort_idmaps(&new_map);
	if (ret < 0)
		goto out;

	/* Readers take the count first: publish it after the extents. */
	if (new_map.nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS) {
		memcpy(map->extent, new_map.extent, new_map.nr_extents * sizeof(new_map.extent[0]));
	} else {
		map->forward = new_map.forward;
		map->reverse = new_map.reverse;
	}
	smp_wmb();
	map->nr_extents = new_map.nr_extents;
	ret = static_cast<long>(count);

out:
	if (ret < 0 && new_map.nr_extents > UID_GID_MAP_MAX_BASE_EXTENTS) {
		kfree(new_map.forward);
		kfree(new_map.reverse);
	}
	mutex_unlock(&userns_state_mutex);
	kfree(kbuf);
	return ret;
}

int __init user_namespaces_init(void)
{
	user_ns_cachep = kmem_cache_create("user_namespace", sizeof(struct user_namespace), 4,
					   SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	return 0;
}
subsys_initcall(user_namespaces_init);

} // namespace

extern "C" void __put_user_ns(struct user_namespace *ns)
{
	/* CALL SITE: schedule_work(&ns->work) running free_user_ns once work
	 * queues exist; the release does not sleep meanwhile. */
	free_user_ns(ns);
}

extern "C" u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count)
{
	struct uid_gid_extent *extent;
	unsigned int extents = READ_ONCE(map->nr_extents);

	smp_rmb();
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		extent = map_id_range_down_base(extents, map, id, count);
	else
		extent = map_id_range_down_max(extents, map, id, count);

	if (extent)
		return (id - extent->first) + extent->lower_first;
	return static_cast<u32>(-1);
}

extern "C" u32 map_id_up(struct uid_gid_map *map, u32 id)
{
	struct uid_gid_extent *extent;
	unsigned int extents = READ_ONCE(map->nr_extents);

	smp_rmb();
	if (extents <= UID_GID_MAP_MAX_BASE_EXTENTS)
		extent = map_id_up_base(extents, map, id);
	else
		extent = map_id_up_max(extents, map, id);

	if (extent)
		return (id - extent->lower_first) + extent->first;
	return static_cast<u32>(-1);
}

extern "C" kuid_t make_kuid(struct user_namespace *ns, uid_t uid)
{
	return KUIDT_INIT(map_id_range_down(&ns->uid_map, uid, 1));
}

extern "C" uid_t from_kuid(struct user_namespace *targ, kuid_t kuid)
{
	return map_id_up(&targ->uid_map, __kuid_val(kuid));
}

extern "C" uid_t from_kuid_munged(struct user_namespace *targ, kuid_t kuid)
{
	uid_t uid = from_kuid(targ, kuid);

	if (uid == static_cast<uid_t>(-1))
		uid = static_cast<uid_t>(overflowuid);
	return uid;
}

extern "C" kgid_t make_kgid(struct user_namespace *ns, gid_t gid)
{
	return KGIDT_INIT(map_id_range_down(&ns->gid_map, gid, 1));
}

extern "C" gid_t from_kgid(struct user_namespace *targ, kgid_t kgid)
{
	return map_id_up(&targ->gid_map, __kgid_val(kgid));
}

extern "C" gid_t from_kgid_munged(struct user_namespace *targ, kgid_t kgid)
{
	gid_t gid = from_kgid(targ, kgid);

	if (gid == static_cast<gid_t>(-1))
		gid = static_cast<gid_t>(overflowgid);
	return gid;
}

extern "C" kprojid_t make_kprojid(struct user_namespace *ns, projid_t projid)
{
	return kprojid_t{map_id_range_down(&ns->projid_map, projid, 1)};
}

extern "C" projid_t from_kprojid(struct user_namespace *targ, kprojid_t kprojid)
{
	return map_id_up(&targ->projid_map, __kprojid_val(kprojid));
}

extern "C" projid_t from_kprojid_munged(struct user_namespace *targ, kprojid_t kprojid)
{
	projid_t projid = from_kprojid(targ, kprojid);

	if (projid == static_cast<projid_t>(-1))
		projid = OVERFLOW_PROJID;
	return projid;
}

extern "C" int create_user_ns(struct cred *new_cred)
{
	struct user_namespace *ns, *parent_ns = new_cred->user_ns;
	kuid_t owner = new_cred->euid;
	kgid_t group = new_cred->egid;
	struct ucounts *ucounts;
	int ret;

	if (parent_ns->level > USERNS_MAX_PARENT_LEVEL)
		return -ENOSPC;

	ucounts = inc_ucount(parent_ns, owner, UCOUNT_USER_NAMESPACES);
	if (!ucounts)
		return -ENOSPC;

	/* A chrooted process could otherwise escape its root through the
	 * capabilities it gains; an unmapped creator could not be named. */
	ret = -EPERM;
	if (current_chrooted())
		goto fail_dec;
	if (!kuid_has_mapping(parent_ns, owner) || !kgid_has_mapping(parent_ns, group))
		goto fail_dec;

	ret = security_create_user_ns(new_cred);
	if (ret < 0)
		goto fail_dec;

	ret = -ENOMEM;
	ns = static_cast<struct user_namespace *>(kmem_cache_zalloc(user_ns_cachep, GFP_KERNEL));
	if (!ns)
		goto fail_dec;

	ns->parent_could_setfcap = cap_raised(new_cred->cap_effective, CAP_SETFCAP);
	/* CALL SITE: ns_alloc_inum(&ns->ns) and ns->ns.ops = &userns_operations
	 * once /proc inode numbers and namespace files exist. */
	refcount_set(&ns->ns.count, 1);
	/* The reference new_cred held on the parent passes to the child. */
	ns->parent = parent_ns;
	ns->level = parent_ns->level + 1;
	ns->owner = owner;
	ns->group = group;

	for (long &max : ns->ucount_max)
		max = INT_MAX;
	set_userns_rlimit_max(ns, UCOUNT_RLIMIT_NPROC,
			      (parent_ns == &init_user_ns && uid_eq(current_uid(), GLOBAL_ROOT_UID))
				      ? RLIM_INFINITY
				      : rlimit(RLIMIT_NPROC));
	set_userns_rlimit_max(ns, UCOUNT_RLIMIT_MSGQUEUE, rlimit(RLIMIT_MSGQUEUE));
	set_userns_rlimit_max(ns, UCOUNT_RLIMIT_SIGPENDING, rlimit(RLIMIT_SIGPENDING));
	set_userns_rlimit_max(ns, UCOUNT_RLIMIT_MEMLOCK, rlimit(RLIMIT_MEMLOCK));
	ns->ucounts = ucounts;

	mutex_lock(&userns_state_mutex);
	ns->flags = parent_ns->flags;
	mutex_unlock(&userns_state_mutex);

	/* CALL SITE: setup_userns_sysctls(ns), -ENOMEM on failure, once
	 * per-namespace sysctl sets exist. */

	set_cred_user_ns(new_cred, ns);
	return 0;

fail_dec:
	dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
	return ret;
}

extern "C" int unshare_userns(unsigned long unshare_flags, struct cred **new_cred)
{
	struct cred *cred;
	int err;

	if (!(unshare_flags & CLONE_NEWUSER))
		return 0;

	cred = prepare_creds();
	if (!cred)
		return -ENOMEM;

	err = create_user_ns(cred);
	if (err) {
		put_cred(cred);
		return err;
	}
	*new_cred = cred;
	return 0;
}

extern "C" bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child)
{
	const struct user_namespace *ns;

	for (ns = child; ns->level > ancestor->level; ns = ns->parent)
		;
	return ns == ancestor;
}

extern "C" bool current_in_userns(const struct user_namespace *target_ns)
{
	return in_userns(target_ns, current_user_ns());
}

extern "C" bool userns_may_setgroups(const struct user_namespace *ns)
{
	mutex_guard guard(&userns_state_mutex);

	/* setgroups needs a gid map, and may have been denied before it. */
	return ns->gid_map.nr_extents != 0 && (ns->flags & USERNS_SETGROUPS_ALLOWED);
}

extern "C" long userns_map_write(struct user_namespace *ns, enum userns_map_kind kind,
				 const struct cred *opener, const char *text, size_t count, loff_t pos)
{
	/* The initial namespace's maps are fixed; only the namespace itself
	 * or its parent may write its maps. */
	if (!ns->parent)
		return -EPERM;
	if (opener->user_ns != ns && opener->user_ns != ns->parent)
		return -EPERM;
	return map_write(ns, kind, opener, text, count, pos);
}

extern "C" long userns_setgroups_write(struct user_namespace *ns, const char *text, size_t count,
				       loff_t pos)
{
	char kbuf[8];
	const char *p;
	bool setgroups_allowed;

	if (pos != 0 || count >= sizeof(kbuf))
		return -EINVAL;
	memcpy(kbuf, text, count);
	kbuf[count] = '\0';

	if (strncmp(kbuf, "allow", 5) == 0) {
		setgroups_allowed = true;
		p = kbuf + 5;
	} else if (strncmp(kbuf, "deny", 4) == 0) {
		setgroups_allowed = false;
		p = kbuf + 4;
	} else {
		return -EINVAL;
	}
	/* Trailing white space, newline included, as a shell's echo writes
	 * it. */
	while (isspace(*p))
		p++;
	if (*p)
		return -EINVAL;

	mutex_guard guard(&userns_state_mutex);
	if (setgroups_allowed) {
		/* Once denied it stays denied. */
		if (!(ns->flags & USERNS_SETGROUPS_ALLOWED))
			return -EPERM;
	} else {
		/* Too late once a gid map exists. */
		if (ns->gid_map.nr_extents != 0)
			return -EPERM;
		ns->flags &= ~USERNS_SETGROUPS_ALLOWED;
	}
	return static_cast<long>(count);
}
