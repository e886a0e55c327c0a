/*
 * The security framework: start-up orders the compiled-in modules and
 * sizes the blobs they share; every guarded operation calls one wrapper
 * below, which walks that operation's hook list and combines the answers.
 */
#include <vorix/bug.h>
#include <vorix/cred.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fsnotify.h>
#include <vorix/init.h>
#include <vorix/lsm_hooks.h>
#include <vorix/mman.h>
#include <vorix/notifier.h>
#include <vorix/panic.h>
#include <vorix/path.h>
#include <vorix/printk.h>
#include <vorix/rcupdate.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/rculist.h>
#include <uapi/vorix/mman.h>
#include <uapi/vorix/personality.h>

#include <vorix/integrity.h>

extern "C" {

struct security_hook_heads security_hook_heads;
char *lsm_names;
struct lsm_blob_sizes blob_sizes;

const char *const lockdown_reasons[LOCKDOWN_CONFIDENTIALITY_MAX + 1] = {
	"none",
	"unsigned module loading",
	"/dev/mem,kmem,port",
	"/dev/efi_test access",
	"kexec of unsigned images",
	"hibernation",
	"direct PCI access",
	"raw io port access",
	"raw MSR access",
	"modifying ACPI tables",
	"modifying device tree contents",
	"direct PCMCIA CIS storage",
	"reconfiguration of serial port IO",
	"unsafe module parameters",
	"unsafe mmio",
	"debugfs access",
	"xmon write access",
	"use of bpf to write user RAM",
	"use of kgdb/kdb to write kernel RAM",
	"RTAS error injection",
	"Xen guest user action",
	"integrity",
	"/proc/kcore access",
	"use of kprobes",
	"use of bpf to read kernel RAM",
	"use of kgdb/kdb to read kernel RAM",
	"unsafe use of perf",
	"use of tracefs",
	"xmon read and write access",
	"xfrm SA secret",
	"confidentiality",
};

} // extern "C"

namespace {

/* The modules built in, in table order. Landlock is not built yet. */
struct lsm_info lsm_table[] = {
	{ .name = "capability", .order = LSM_ORDER_FIRST, .flags = 0, .enabled = nullptr, .init = capability_init,
	  .blobs = nullptr },
	{ .name = "integrity", .order = LSM_ORDER_LAST, .flags = 0, .enabled = nullptr,
	  .init = integrity_iintcache_init, .blobs = nullptr },
};
constexpr int lsm_count = sizeof(lsm_table) / sizeof(lsm_table[0]);

/* The order modules take when "lsm=" is not given; names not built in are
 * passed over. */
const char builtin_lsm_order[] = "landlock,lockdown,yama,loadpin,safesetid,bpf";

const char *chosen_lsm_order;
const char *chosen_major_lsm;
bool debug;

/* The shared targets of `enabled` pointers: never written through. */
int lsm_enabled_true = 1;
int lsm_enabled_false = 0;

struct kmem_cache *lsm_file_cache;
struct kmem_cache *lsm_backing_file_cache;
struct kmem_cache *lsm_inode_cache;

BLOCKING_NOTIFIER_HEAD(blocking_lsm_notifier_chain);

#define init_debug(...)                      \
	do {                                 \
		if (debug)                   \
			pr_info(__VA_ARGS__); \
	} while (0)

int __init choose_lsm_order(char *str)
{
	chosen_lsm_order = str;
	return 1;
}
__setup("lsm=", choose_lsm_order);

int __init choose_major_lsm(char *str)
{
	chosen_major_lsm = str;
	return 1;
}
__setup("security=", choose_major_lsm);

int __init enable_debug(char *)
{
	debug = true;
	return 1;
}
__setup("lsm.debug", enable_debug);

void set_enabled(struct lsm_info *lsm, bool enabled)
{
	if (!lsm->enabled || lsm->enabled == &lsm_enabled_true || lsm->enabled == &lsm_enabled_false)
		lsm->enabled = enabled ? &lsm_enabled_true : &lsm_enabled_false;
	else
		*lsm->enabled = enabled;
}

/* The state of one ordering run. */
struct ordering {
	struct lsm_info *table;
	int count;
	struct lsm_info **ordered; /* count + 1 slots */
	int last;
};

bool exists_ordered_lsm(const ordering &o, const struct lsm_info *lsm)
{
	for (int i = 0; i < o.last; i++)
		if (o.ordered[i] == lsm)
			return true;
	return false;
}

void append_ordered_lsm(ordering &o, struct lsm_info *lsm, const char *from)
{
	if (exists_ordered_lsm(o, lsm))
		return;
	if (WARN(o.last == o.count, "%s: out of LSM slots!?\n", from))
		return;
	if (!lsm->enabled)
		lsm->enabled = &lsm_enabled_true;
	o.ordered[o.last++] = lsm;
	init_debug("LSM: %s ordered: %s (%s)\n", from, lsm->name, lsm_is_enabled(lsm) ? "enabled" : "disabled");
}

void ordered_lsm_parse(ordering &o, const char *order, const char *origin, const char *major)
{
	for (int i = 0; i < o.count; i++)
		if (o.table[i].order == LSM_ORDER_FIRST)
			append_ordered_lsm(o, &o.table[i], "  first");

	if (major) {
		for (int i = 0; i < o.count; i++) {
			struct lsm_info *lsm = &o.table[i];

			if ((lsm->flags & LSM_FLAG_LEGACY_MAJOR) && strcmp(lsm->name, major)) {
				set_enabled(lsm, false);
				init_debug("LSM: security=%s disabled: %s (only one legacy major LSM)\n", major,
					   lsm->name);
			}
		}
	}

	/* Walk the order string name by name without copying it: a name is
	 * the text up to the next comma. */
	for (const char *name = order; name && *name;) {
		const char *comma = strchr(name, ',');
		size_t len = comma ? static_cast<size_t>(comma - name) : strlen(name);
		bool found = false;

		for (int i = 0; i < o.count; i++) {
			struct lsm_info *lsm = &o.table[i];

			if (strlen(lsm->name) == len && !strncmp(lsm->name, name, len)) {
				if (lsm->order == LSM_ORDER_MUTABLE)
					append_ordered_lsm(o, lsm, origin);
				found = true;
			}
		}
		if (!found)
			init_debug("LSM: %s ignored: %.*s (not built into kernel)\n", origin, static_cast<int>(len),
				   name);
		name = comma ? comma + 1 : nullptr;
	}

	if (major) {
		for (int i = 0; i < o.count; i++)
			if (!strcmp(o.table[i].name, major))
				append_ordered_lsm(o, &o.table[i], "security=");
	}

	for (int i = 0; i < o.count; i++)
		if (o.table[i].order == LSM_ORDER_LAST)
			append_ordered_lsm(o, &o.table[i], "   last");

	for (int i = 0; i < o.count; i++) {
		struct lsm_info *lsm = &o.table[i];

		if (exists_ordered_lsm(o, lsm))
			continue;
		set_enabled(lsm, false);
		init_debug("LSM: %s skipped: %s (not in requested order)\n", origin, lsm->name);
	}
}

void lsm_set_blob_size(int *need, int *total)
{
	if (*need <= 0)
		return;
	int offset = ALIGN(*total, 4);
	*total = offset + *need;
	*need = offset;
}

void lsm_set_blob_sizes(struct lsm_blob_sizes *needed, struct lsm_blob_sizes *sizes)
{
	lsm_set_blob_size(&needed->lbs_cred, &sizes->lbs_cred);
	lsm_set_blob_size(&needed->lbs_file, &sizes->lbs_file);
	lsm_set_blob_size(&needed->lbs_backing_file, &sizes->lbs_backing_file);
	/* The first bytes of every inode blob carry its deferred free. */
	if (needed->lbs_inode && sizes->lbs_inode == 0)
		sizes->lbs_inode = sizeof(struct rcu_head);
	lsm_set_blob_size(&needed->lbs_inode, &sizes->lbs_inode);
	lsm_set_blob_size(&needed->lbs_ipc, &sizes->lbs_ipc);
	lsm_set_blob_size(&needed->lbs_msg_msg, &sizes->lbs_msg_msg);
	lsm_set_blob_size(&needed->lbs_sock, &sizes->lbs_sock);
	lsm_set_blob_size(&needed->lbs_superblock, &sizes->lbs_superblock);
	lsm_set_blob_size(&needed->lbs_task, &sizes->lbs_task);
	lsm_set_blob_size(&needed->lbs_xattr_count, &sizes->lbs_xattr_count);
}
static_assert(sizeof(struct rcu_head) == 8, "the inode blob reserves 8 bytes for its deferred free");

void prepare_lsm(struct lsm_info *lsm, struct lsm_info **exclusive, struct lsm_blob_sizes *sizes)
{
	bool enabled = lsm_is_enabled(lsm);

	if (enabled && (lsm->flags & LSM_FLAG_EXCLUSIVE) && *exclusive) {
		init_debug("LSM: exclusive disabled: %s\n", lsm->name);
		enabled = false;
	}
	set_enabled(lsm, enabled);
	if (!enabled)
		return;
	if ((lsm->flags & LSM_FLAG_EXCLUSIVE) && !*exclusive) {
		init_debug("LSM: exclusive chosen:   %s\n", lsm->name);
		*exclusive = lsm;
	}
	if (lsm->blobs)
		lsm_set_blob_sizes(lsm->blobs, sizes);
}

void __init initialize_lsm(struct lsm_info *lsm)
{
	if (!lsm_is_enabled(lsm))
		return;
	init_debug("LSM: initializing %s\n", lsm->name);
	int ret = lsm->init();
	WARN(ret, "%s failed to initialize: %d\n", lsm->name, ret);
}

void __init lsm_early_cred(struct cred *cred)
{
	if (!blob_sizes.lbs_cred)
		return;
	cred->security = kzalloc(blob_sizes.lbs_cred, GFP_KERNEL);
	if (!cred->security)
		panic("%s: Early cred alloc failed.\n", __func__);
}

void __init lsm_early_task(struct task_struct *task)
{
	if (!blob_sizes.lbs_task)
		return;
	task->security = kzalloc(blob_sizes.lbs_task, GFP_KERNEL);
	if (!task->security)
		panic("%s: Early task alloc failed.\n", __func__);
}

/* Adds a module's name to lsm_names unless it is already the last one. */
void lsm_append(const char *name)
{
	char *result;

	if (!lsm_names) {
		result = kstrdup(name, GFP_KERNEL);
	} else {
		const char *last = strrchr(lsm_names, ',');

		last = last ? last + 1 : lsm_names;
		if (!strcmp(last, name))
			return;
		result = kasprintf(GFP_KERNEL, "%s,%s", lsm_names, name);
		kfree(lsm_names);
	}
	if (!result)
		panic("%s - Cannot get early memory.\n", "security_add_hooks");
	lsm_names = result;
}

const char *param_or_unspecified(const char *s)
{
	return s ? s : " *unspecified*";
}

} // namespace

extern "C" bool lsm_is_enabled(const struct lsm_info *lsm)
{
	return lsm->enabled && *lsm->enabled;
}

extern "C" int lsm_order_modules(struct lsm_info *table, int count, const char *lsm, const char *major,
				 struct lsm_info **ordered, struct lsm_blob_sizes *sizes)
{
	ordering o = { table, count, ordered, 0 };
	struct lsm_info *exclusive = nullptr;

	if (lsm) {
		if (major) {
			pr_warn("LSM: security=%s is ignored because it is superseded by lsm=%s\n", major, lsm);
			major = nullptr;
		}
		ordered_lsm_parse(o, lsm, "cmdline", major);
	} else {
		ordered_lsm_parse(o, builtin_lsm_order, "builtin", major);
	}
	for (int i = 0; i < o.last; i++)
		prepare_lsm(ordered[i], &exclusive, sizes);
	return o.last;
}

extern "C" void security_add_hooks(struct security_hook_list *hooks, int count, const char *lsm)
{
	for (int i = 0; i < count; i++) {
		hooks[i].lsm = lsm;
		list_add_tail_rcu(&hooks[i].list, hooks[i].head);
	}
	/* The name list is kept from the first allocation on; before the slab
	 * allocator runs there is nothing to record it in. */
	if (slab_is_available())
		lsm_append(lsm);
}

extern "C" int __init early_security_init(void)
{
	struct list_head *heads = reinterpret_cast<struct list_head *>(&security_hook_heads);

	for (size_t i = 0; i < sizeof(security_hook_heads) / sizeof(struct list_head); i++)
		INIT_LIST_HEAD(&heads[i]);
	return 0;
}

extern "C" int __init security_init(void)
{
	init_debug("LSM: legacy security=%s\n", param_or_unspecified(chosen_major_lsm));
	init_debug("LSM:   CONFIG_LSM=%s\n", builtin_lsm_order);
	init_debug("LSM: boot arg lsm=%s\n", param_or_unspecified(chosen_lsm_order));

	struct lsm_info **ordered = static_cast<struct lsm_info **>(kcalloc(lsm_count + 1, sizeof(*ordered),
									    GFP_KERNEL));
	if (!ordered)
		panic("%s: cannot order the security modules\n", __func__);
	int n = lsm_order_modules(lsm_table, lsm_count, chosen_lsm_order, chosen_major_lsm, ordered, &blob_sizes);

	pr_info("LSM: initializing lsm=");
	bool first = true;
	for (int i = 0; i < n; i++) {
		if (!lsm_is_enabled(ordered[i]))
			continue;
		pr_cont("%s%s", first ? "" : ",", ordered[i]->name);
		first = false;
	}
	pr_cont("\n");

	init_debug("LSM: cred blob size       = %d\n", blob_sizes.lbs_cred);
	init_debug("LSM: file blob size       = %d\n", blob_sizes.lbs_file);
	init_debug("LSM: backing_file blob size  = %d\n", blob_sizes.lbs_backing_file);
	init_debug("LSM: inode blob size      = %d\n", blob_sizes.lbs_inode);
	init_debug("LSM: ipc blob size        = %d\n", blob_sizes.lbs_ipc);
	init_debug("LSM: msg_msg blob size    = %d\n", blob_sizes.lbs_msg_msg);
	init_debug("LSM: sock blob size       = %d\n", blob_sizes.lbs_sock);
	init_debug("LSM: superblock blob size = %d\n", blob_sizes.lbs_superblock);
	init_debug("LSM: task blob size       = %d\n", blob_sizes.lbs_task);
	init_debug("LSM: xattr slots          = %d\n", blob_sizes.lbs_xattr_count);

	if (blob_sizes.lbs_file)
		lsm_file_cache = kmem_cache_create("lsm_file_cache", blob_sizes.lbs_file, 0, SLAB_PANIC, nullptr);
	if (blob_sizes.lbs_backing_file)
		lsm_backing_file_cache = kmem_cache_create("lsm_backing_file_cache", blob_sizes.lbs_backing_file, 0,
							   SLAB_PANIC, nullptr);
	if (blob_sizes.lbs_inode)
		lsm_inode_cache = kmem_cache_create("lsm_inode_cache", blob_sizes.lbs_inode, 0, SLAB_PANIC, nullptr);

	lsm_early_cred(const_cast<struct cred *>(current->cred));
	lsm_early_task(current);
	for (int i = 0; i < n; i++)
		initialize_lsm(ordered[i]);
	kfree(ordered);
	return 0;
}

extern "C" int call_blocking_lsm_notifier(enum lsm_event event, void *data)
{
	return blocking_notifier_call_chain(&blocking_lsm_notifier_chain, event, data);
}

extern "C" int register_blocking_lsm_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&blocking_lsm_notifier_chain, nb);
}

extern "C" int unregister_blocking_lsm_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&blocking_lsm_notifier_chain, nb);
}

/*
 * The walks. An int hook: the first refusal (non-zero) wins; with none the
 * wrapper's default. A void hook: every entry runs.
 */
#define call_void_hook(FUNC, ...)                                                   \
	do {                                                                        \
		struct security_hook_list *P;                                       \
		list_for_each_entry(P, &security_hook_heads.FUNC, list)             \
			P->hook.FUNC(__VA_ARGS__);                                  \
	} while (0)

#define call_int_hook(FUNC, IRC, ...)                                               \
	({                                                                          \
		int RC = IRC;                                                       \
		struct security_hook_list *P;                                       \
		list_for_each_entry(P, &security_hook_heads.FUNC, list) {           \
			int R = P->hook.FUNC(__VA_ARGS__);                          \
			if (R != 0) {                                               \
				RC = R;                                             \
				break;                                              \
			}                                                           \
		}                                                                   \
		RC;                                                                 \
	})

/* Entries answering -EOPNOTSUPP are passed over; the first other answer,
 * 0 included, is the result. */
#define call_notsupp_hook(FUNC, IRC, ...)                                           \
	({                                                                          \
		int RC = IRC;                                                       \
		struct security_hook_list *P;                                       \
		list_for_each_entry(P, &security_hook_heads.FUNC, list) {           \
			int R = P->hook.FUNC(__VA_ARGS__);                          \
			if (R != -EOPNOTSUPP) {                                     \
				RC = R;                                             \
				break;                                              \
			}                                                           \
		}                                                                   \
		RC;                                                                 \
	})

namespace {

/* File-system-internal inodes are kept out of the modules entirely. */
inline bool is_private(const struct inode *inode)
{
	return inode && unlikely(inode->i_flags & IFLAG_PRIVATE);
}

inline bool private_dentry(const struct dentry *dentry)
{
	return is_private(d_backing_inode(dentry));
}

/* A zero-filled blob of `size` bytes in *blob, or none for size 0. */
int lsm_blob_alloc(void **blob, size_t size, gfp_t gfp)
{
	if (!size) {
		*blob = nullptr;
		return 0;
	}
	*blob = kzalloc(size, gfp);
	return *blob ? 0 : -ENOMEM;
}

void inode_free_by_rcu(struct rcu_head *head)
{
	/* The blob's first bytes held the deferred-free record. */
	kmem_cache_free(lsm_inode_cache, head);
}

} // namespace

extern "C" {

/* Binder. */
int security_binder_set_context_mgr(const struct cred *mgr)
{
	return call_int_hook(binder_set_context_mgr, 0, mgr);
}

int security_binder_transaction(const struct cred *from, const struct cred *to)
{
	return call_int_hook(binder_transaction, 0, from, to);
}

int security_binder_transfer_binder(const struct cred *from, const struct cred *to)
{
	return call_int_hook(binder_transfer_binder, 0, from, to);
}

int security_binder_transfer_file(const struct cred *from, const struct cred *to, const struct file *file)
{
	return call_int_hook(binder_transfer_file, 0, from, to, file);
}

/* Tracing, capabilities and system operations. */
int security_ptrace_access_check(struct task_struct *child, unsigned int mode)
{
	return call_int_hook(ptrace_access_check, 0, child, mode);
}

int security_ptrace_traceme(struct task_struct *parent)
{
	return call_int_hook(ptrace_traceme, 0, parent);
}

int security_capget(const struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
		    kernel_cap_t *permitted)
{
	return call_int_hook(capget, 0, target, effective, inheritable, permitted);
}

int security_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	return call_int_hook(capset, 0, new_cred, old, effective, inheritable, permitted);
}

int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts)
{
	return call_int_hook(capable, 0, cred, ns, cap, opts);
}

int security_quotactl(int cmds, int type, int id, const struct super_block *sb)
{
	return call_int_hook(quotactl, 0, cmds, type, id, sb);
}

int security_quota_on(struct dentry *dentry)
{
	return call_int_hook(quota_on, 0, dentry);
}

int security_syslog(int type)
{
	return call_int_hook(syslog, 0, type);
}

int security_settime64(const struct timespec64 *ts, const struct timezone *tz)
{
	return call_int_hook(settime, 0, ts, tz);
}

/* A module answering 0 (or a refusal) takes the administrator's reserve
 * away from the commitment; the accounting itself decides. */
int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	int cap_sys_admin = 1;
	struct security_hook_list *P;

	list_for_each_entry(P, &security_hook_heads.vm_enough_memory, list) {
		if (P->hook.vm_enough_memory(mm, pages) <= 0) {
			cap_sys_admin = 0;
			break;
		}
	}
	return __vm_enough_memory(mm, pages, cap_sys_admin);
}

/* Program execution. */
int security_bprm_creds_for_exec(struct vorix_binprm *bprm)
{
	return call_int_hook(bprm_creds_for_exec, 0, bprm);
}

int security_bprm_creds_from_file(struct vorix_binprm *bprm, struct file *file)
{
	return call_int_hook(bprm_creds_from_file, 0, bprm, file);
}

int security_bprm_check(struct vorix_binprm *bprm)
{
	return call_int_hook(bprm_check_security, 0, bprm);
}

void security_bprm_committing_creds(struct vorix_binprm *bprm)
{
	call_void_hook(bprm_committing_creds, bprm);
}

void security_bprm_committed_creds(struct vorix_binprm *bprm)
{
	call_void_hook(bprm_committed_creds, bprm);
}

/* File-system contexts, super blocks and mounts. */
int security_fs_context_submount(struct fs_context *fc, struct super_block *reference)
{
	return call_int_hook(fs_context_submount, 0, fc, reference);
}

int security_fs_context_dup(struct fs_context *fc, struct fs_context *src_fc)
{
	return call_int_hook(fs_context_dup, 0, fc, src_fc);
}

/* -ENOPARAM unless a module took the parameter; a module's other error
 * ends the walk. */
int security_fs_context_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	int rc = -ENOPARAM;
	struct security_hook_list *P;

	list_for_each_entry(P, &security_hook_heads.fs_context_parse_param, list) {
		int trc = P->hook.fs_context_parse_param(fc, param);

		if (trc == 0)
			rc = 0;
		else if (trc != -ENOPARAM)
			return trc;
	}
	return rc;
}

int security_sb_alloc(struct super_block *sb)
{
	int rc = lsm_blob_alloc(&sb->s_security, blob_sizes.lbs_superblock, GFP_KERNEL);

	if (unlikely(rc))
		return rc;
	rc = call_int_hook(sb_alloc_security, 0, sb);
	if (unlikely(rc))
		security_sb_free(sb);
	return rc;
}

void security_sb_delete(struct super_block *sb)
{
	call_void_hook(sb_delete, sb);
}

void security_sb_free(struct super_block *sb)
{
	call_void_hook(sb_free_security, sb);
	kfree(sb->s_security);
	sb->s_security = nullptr;
}

void security_free_mnt_opts(void **mnt_opts)
{
	if (!*mnt_opts)
		return;
	call_void_hook(sb_free_mnt_opts, *mnt_opts);
	*mnt_opts = nullptr;
}

int security_sb_eat_lsm_opts(char *options, void **mnt_opts)
{
	return call_int_hook(sb_eat_lsm_opts, 0, options, mnt_opts);
}

int security_sb_mnt_opts_compat(struct super_block *sb, void *mnt_opts)
{
	return call_int_hook(sb_mnt_opts_compat, 0, sb, mnt_opts);
}

int security_sb_remount(struct super_block *sb, void *mnt_opts)
{
	return call_int_hook(sb_remount, 0, sb, mnt_opts);
}

int security_sb_kern_mount(const struct super_block *sb)
{
	return call_int_hook(sb_kern_mount, 0, sb);
}

int security_sb_show_options(struct seq_file *m, struct super_block *sb)
{
	return call_int_hook(sb_show_options, 0, m, sb);
}

int security_sb_statfs(struct dentry *dentry)
{
	return call_int_hook(sb_statfs, 0, dentry);
}

int security_sb_mount(const char *dev_name, const struct path *path, const char *type, unsigned long flags,
		      void *data)
{
	return call_int_hook(sb_mount, 0, dev_name, path, type, flags, data);
}

int security_sb_umount(struct vfsmount *mnt, int flags)
{
	return call_int_hook(sb_umount, 0, mnt, flags);
}

int security_sb_pivotroot(const struct path *old_path, const struct path *new_path)
{
	return call_int_hook(sb_pivotroot, 0, old_path, new_path);
}

/* Options nobody understands cannot be applied. */
int security_sb_set_mnt_opts(struct super_block *sb, void *mnt_opts, unsigned long kern_flags,
			     unsigned long *set_kern_flags)
{
	return call_int_hook(sb_set_mnt_opts, mnt_opts ? -EOPNOTSUPP : 0, sb, mnt_opts, kern_flags,
			     set_kern_flags);
}

int security_sb_clone_mnt_opts(const struct super_block *oldsb, struct super_block *newsb,
			       unsigned long kern_flags, unsigned long *set_kern_flags)
{
	return call_int_hook(sb_clone_mnt_opts, 0, oldsb, newsb, kern_flags, set_kern_flags);
}

int security_move_mount(const struct path *from_path, const struct path *to_path)
{
	return call_int_hook(move_mount, 0, from_path, to_path);
}

/* Dentry labels. */
int security_dentry_init_security(struct dentry *dentry, int mode, const struct qstr *name,
				  const char **xattr_name, void **ctx, u32 *ctxlen)
{
	return call_notsupp_hook(dentry_init_security, -EOPNOTSUPP, dentry, mode, name, xattr_name, ctx, ctxlen);
}

int security_dentry_create_files_as(struct dentry *dentry, int mode, struct qstr *name, const struct cred *old,
				    struct cred *new_cred)
{
	return call_int_hook(dentry_create_files_as, 0, dentry, mode, name, old, new_cred);
}

/* Path operations. */
int security_path_unlink(const struct path *dir, struct dentry *dentry)
{
	if (is_private(d_backing_inode(dir->dentry)))
		return 0;
	return call_int_hook(path_unlink, 0, dir, dentry);
}

int security_path_mkdir(const struct path *dir, struct dentry *dentry, umode_t mode)
{
	if (is_private(d_backing_inode(dir->dentry)))
		return 0;
	return call_int_hook(path_mkdir, 0, dir, dentry, mode);
}

int security_path_rmdir(const struct path *dir, struct dentry *dentry)
{
	if (is_private(d_backing_inode(dir->dentry)))
		return 0;
	return call_int_hook(path_rmdir, 0, dir, dentry);
}

int security_path_mknod(const struct path *dir, struct dentry *dentry, umode_t mode, unsigned int dev)
{
	if (is_private(d_backing_inode(dir->dentry)))
		return 0;
	return call_int_hook(path_mknod, 0, dir, dentry, mode, dev);
}

int security_path_truncate(const struct path *path)
{
	if (is_private(d_backing_inode(path->dentry)))
		return 0;
	return call_int_hook(path_truncate, 0, path);
}

int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name)
{
	if (is_private(d_backing_inode(dir->dentry)))
		return 0;
	return call_int_hook(path_symlink, 0, dir, dentry, old_name);
}

int security_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry)
{
	if (private_dentry(old_dentry))
		return 0;
	return call_int_hook(path_link, 0, old_dentry, new_dir, new_dentry);
}

int security_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry, unsigned int flags)
{
	if (private_dentry(old_dentry) || (d_is_positive(new_dentry) && private_dentry(new_dentry)))
		return 0;
	return call_int_hook(path_rename, 0, old_dir, old_dentry, new_dir, new_dentry, flags);
}

int security_path_chmod(const struct path *path, umode_t mode)
{
	if (is_private(d_backing_inode(path->dentry)))
		return 0;
	return call_int_hook(path_chmod, 0, path, mode);
}

int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid)
{
	if (is_private(d_backing_inode(path->dentry)))
		return 0;
	return call_int_hook(path_chown, 0, path, uid, gid);
}

int security_path_chroot(const struct path *path)
{
	return call_int_hook(path_chroot, 0, path);
}

int security_path_notify(const struct path *path, u64 mask, unsigned int obj_type)
{
	return call_int_hook(path_notify, 0, path, mask, obj_type);
}

/* Inodes. */
int security_inode_alloc(struct inode *inode)
{
	inode->i_security = nullptr;
	if (blob_sizes.lbs_inode) {
		inode->i_security = kmem_cache_zalloc(lsm_inode_cache, GFP_NOFS);
		if (!inode->i_security)
			return -ENOMEM;
	}
	int rc = call_int_hook(inode_alloc_security, 0, inode);
	if (unlikely(rc))
		security_inode_free(inode);
	return rc;
}

/* Readers that still hold the inode without a reference may look at its
 * blob, so the blob goes after a grace period. */
void security_inode_free(struct inode *inode)
{
	integrity_inode_free(inode);
	call_void_hook(inode_free_security, inode);
	if (inode->i_security)
		call_rcu(static_cast<struct rcu_head *>(inode->i_security), inode_free_by_rcu);
}

int security_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr,
				 initxattrs initxattrs, void *fs_data)
{
	struct xattr *new_xattrs = nullptr;
	int xattr_count = 0;
	int ret = -EOPNOTSUPP;
	struct security_hook_list *P;

	if (is_private(inode))
		return 0;
	if (!blob_sizes.lbs_xattr_count)
		return 0;
	if (initxattrs) {
		new_xattrs = static_cast<struct xattr *>(
			kcalloc(blob_sizes.lbs_xattr_count + 2, sizeof(*new_xattrs), GFP_NOFS));
		if (!new_xattrs)
			return -ENOMEM;
	}
	list_for_each_entry(P, &security_hook_heads.inode_init_security, list) {
		ret = P->hook.inode_init_security(inode, dir, qstr, new_xattrs, &xattr_count);
		if (ret && ret != -EOPNOTSUPP)
			goto out;
	}
	/* Entries fill records only when there is an array to fill. */
	if (xattr_count)
		ret = initxattrs(inode, new_xattrs, fs_data);
out:
	for (int i = 0; i < xattr_count; i++)
		kfree(new_xattrs[i].value);
	kfree(new_xattrs);
	return ret == -EOPNOTSUPP ? 0 : ret;
}

int security_inode_init_security_anon(struct inode *inode, const struct qstr *name,
				      const struct inode *context_inode)
{
	return call_int_hook(inode_init_security_anon, 0, inode, name, context_inode);
}

int security_inode_create(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	if (is_private(dir))
		return 0;
	return call_int_hook(inode_create, 0, dir, dentry, mode);
}

int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry)
{
	if (private_dentry(old_dentry))
		return 0;
	return call_int_hook(inode_link, 0, old_dentry, dir, new_dentry);
}

int security_inode_unlink(struct inode *dir, struct dentry *dentry)
{
	if (private_dentry(dentry))
		return 0;
	return call_int_hook(inode_unlink, 0, dir, dentry);
}

int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name)
{
	if (is_private(dir))
		return 0;
	return call_int_hook(inode_symlink, 0, dir, dentry, old_name);
}

int security_inode_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	if (is_private(dir))
		return 0;
	return call_int_hook(inode_mkdir, 0, dir, dentry, mode);
}

int security_inode_rmdir(struct inode *dir, struct dentry *dentry)
{
	if (private_dentry(dentry))
		return 0;
	return call_int_hook(inode_rmdir, 0, dir, dentry);
}

int security_inode_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	if (is_private(dir))
		return 0;
	return call_int_hook(inode_mknod, 0, dir, dentry, mode, dev);
}

/* An exchange moves both entries, so both directions are asked. */
int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry, unsigned int flags)
{
	if (private_dentry(old_dentry) || (d_is_positive(new_dentry) && private_dentry(new_dentry)))
		return 0;
	if (flags & RENAME_FLAG_EXCHANGE) {
		int err = call_int_hook(inode_rename, 0, new_dir, new_dentry, old_dir, old_dentry);

		if (err)
			return err;
	}
	return call_int_hook(inode_rename, 0, old_dir, old_dentry, new_dir, new_dentry);
}

int security_inode_readlink(struct dentry *dentry)
{
	if (private_dentry(dentry))
		return 0;
	return call_int_hook(inode_readlink, 0, dentry);
}

int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu)
{
	if (is_private(inode))
		return 0;
	return call_int_hook(inode_follow_link, 0, dentry, inode, rcu);
}

int security_inode_permission(struct inode *inode, int mask)
{
	if (is_private(inode))
		return 0;
	return call_int_hook(inode_permission, 0, inode, mask);
}

int security_inode_setattr(struct mnt_idmap *, struct dentry *dentry, struct iattr *attr)
{
	if (private_dentry(dentry))
		return 0;
	return call_int_hook(inode_setattr, 0, dentry, attr);
}

int security_inode_getattr(const struct path *path)
{
	if (is_private(d_backing_inode(path->dentry)))
		return 0;
	return call_int_hook(inode_getattr, 0, path);
}

/* With no module answering (1), the capability rule decides. */
int security_inode_setxattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, const void *value,
			    size_t size, int flags)
{
	if (private_dentry(dentry))
		return 0;
	int ret = call_int_hook(inode_setxattr, 1, idmap, dentry, name, value, size, flags);
	if (ret == 1)
		ret = cap_inode_setxattr(dentry, name, value, size, flags);
	return ret;
}

void security_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size,
				  int flags)
{
	if (private_dentry(dentry))
		return;
	call_void_hook(inode_post_setxattr, dentry, name, value, size, flags);
}

int security_inode_getxattr(struct dentry *dentry, const char *name)
{
	if (private_dentry(dentry))
		return 0;
	return call_int_hook(inode_getxattr, 0, dentry, name);
}

int security_inode_listxattr(struct dentry *dentry)
{
	if (private_dentry(dentry))
		return 0;
	return call_int_hook(inode_listxattr, 0, dentry);
}

int security_inode_removexattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name)
{
	if (private_dentry(dentry))
		return 0;
	int ret = call_int_hook(inode_removexattr, 1, idmap, dentry, name);
	if (ret == 1)
		ret = cap_inode_removexattr(idmap, dentry, name);
	return ret;
}

int security_inode_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name,
			   struct posix_acl *kacl)
{
	if (private_dentry(dentry))
		return 0;
	return call_int_hook(inode_set_acl, 0, idmap, dentry, acl_name, kacl);
}

int security_inode_get_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name)
{
	if (private_dentry(dentry))
		return 0;
	return call_int_hook(inode_get_acl, 0, idmap, dentry, acl_name);
}

int security_inode_remove_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name)
{
	if (private_dentry(dentry))
		return 0;
	return call_int_hook(inode_remove_acl, 0, idmap, dentry, acl_name);
}

int security_inode_need_killpriv(struct dentry *dentry)
{
	return call_int_hook(inode_need_killpriv, 0, dentry);
}

int security_inode_killpriv(struct mnt_idmap *idmap, struct dentry *dentry)
{
	return call_int_hook(inode_killpriv, 0, idmap, dentry);
}

int security_inode_getsecurity(struct mnt_idmap *idmap, struct inode *inode, const char *name, void **buffer,
			       bool alloc)
{
	if (is_private(inode))
		return -EOPNOTSUPP;
	return call_notsupp_hook(inode_getsecurity, -EOPNOTSUPP, idmap, inode, name, buffer, alloc);
}

int security_inode_setsecurity(struct inode *inode, const char *name, const void *value, size_t size, int flags)
{
	if (is_private(inode))
		return -EOPNOTSUPP;
	return call_notsupp_hook(inode_setsecurity, -EOPNOTSUPP, inode, name, value, size, flags);
}

int security_inode_listsecurity(struct inode *inode, char *buffer, size_t buffer_size)
{
	if (is_private(inode))
		return 0;
	return call_int_hook(inode_listsecurity, 0, inode, buffer, buffer_size);
}

void security_inode_getsecid(struct inode *inode, u32 *secid)
{
	call_void_hook(inode_getsecid, inode, secid);
}

int security_inode_copy_up(struct dentry *src, struct cred **new_cred)
{
	return call_int_hook(inode_copy_up, 0, src, new_cred);
}

int security_inode_copy_up_xattr(const char *name)
{
	return call_notsupp_hook(inode_copy_up_xattr, 0, name);
}

int security_kernfs_init_security(struct kernfs_node *kn_dir, struct kernfs_node *kn)
{
	return call_int_hook(kernfs_init_security, 0, kn_dir, kn);
}

/* Open files and mappings. */
int security_file_permission(struct file *file, int mask)
{
	int ret = call_int_hook(file_permission, 0, file, mask);

	if (ret)
		return ret;
	return fsnotify_perm(file, mask);
}

int security_file_alloc(struct file *file)
{
	file->f_security = nullptr;
	if (blob_sizes.lbs_file) {
		file->f_security = kmem_cache_zalloc(lsm_file_cache, GFP_KERNEL);
		if (!file->f_security)
			return -ENOMEM;
	}
	int rc = call_int_hook(file_alloc_security, 0, file);
	if (unlikely(rc))
		security_file_free(file);
	return rc;
}

void security_file_free(struct file *file)
{
	call_void_hook(file_free_security, file);
	void *blob = file->f_security;
	if (blob) {
		file->f_security = nullptr;
		kmem_cache_free(lsm_file_cache, blob);
	}
}

int security_backing_file_alloc(struct file *backing_file, const struct file *user_file)
{
	void *blob = nullptr;

	if (blob_sizes.lbs_backing_file) {
		blob = kmem_cache_zalloc(lsm_backing_file_cache, GFP_KERNEL);
		if (!blob)
			return -ENOMEM;
	}
	backing_file_set_security(backing_file, blob);
	int rc = call_int_hook(backing_file_alloc, 0, backing_file, user_file);
	if (unlikely(rc))
		security_backing_file_free(backing_file);
	return rc;
}

void security_backing_file_free(struct file *backing_file)
{
	call_void_hook(backing_file_free, backing_file);
	void *blob = backing_file_security(backing_file);
	if (blob) {
		backing_file_set_security(backing_file, nullptr);
		kmem_cache_free(lsm_backing_file_cache, blob);
	}
}

int security_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return call_int_hook(file_ioctl, 0, file, cmd, arg);
}

int security_file_ioctl_compat(struct file *file, unsigned int cmd, unsigned long arg)
{
	return call_int_hook(file_ioctl_compat, 0, file, cmd, arg);
}

int security_mmap_addr(unsigned long addr)
{
	return call_int_hook(mmap_addr, 0, addr);
}

/* A task whose personality makes readable memory executable maps it so,
 * unless the file sits on a mount that forbids execution. */
static unsigned long mmap_prot(struct file *file, unsigned long prot)
{
	if ((prot & (PROT_READ | PROT_EXEC)) != PROT_READ)
		return prot;
	if (!(current->personality & READ_IMPLIES_EXEC))
		return prot;
	if (!file || !path_noexec(&file->f_path))
		return prot | PROT_EXEC;
	return prot;
}

int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags)
{
	return call_int_hook(mmap_file, 0, file, prot, mmap_prot(file, prot), flags);
}

int security_mmap_backing_file(struct vm_area_struct *vma, struct file *backing_file, struct file *user_file)
{
	if (WARN_ON_ONCE(!(backing_file->f_mode & FMODE_BACKING_FILE)))
		return -EIO;
	return call_int_hook(mmap_backing_file, 0, vma, backing_file, user_file);
}

int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot)
{
	return call_int_hook(file_mprotect, 0, vma, reqprot, prot);
}

int security_file_lock(struct file *file, unsigned int cmd)
{
	return call_int_hook(file_lock, 0, file, cmd);
}

int security_file_fcntl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return call_int_hook(file_fcntl, 0, file, cmd, arg);
}

void security_file_set_fowner(struct file *file)
{
	call_void_hook(file_set_fowner, file);
}

int security_file_send_sigiotask(struct task_struct *tsk, struct fown_struct *fown, int sig)
{
	return call_int_hook(file_send_sigiotask, 0, tsk, fown, sig);
}

int security_file_receive(struct file *file)
{
	return call_int_hook(file_receive, 0, file);
}

int security_file_open(struct file *file)
{
	int ret = call_int_hook(file_open, 0, file);

	if (ret)
		return ret;
	return fsnotify_perm(file, MAY_OPEN);
}

int security_file_truncate(struct file *file)
{
	return call_int_hook(file_truncate, 0, file);
}

/* Tasks, credentials and kernel loading. */
int security_task_alloc(struct task_struct *task, unsigned long clone_flags)
{
	int rc = lsm_blob_alloc(&task->security, blob_sizes.lbs_task, GFP_KERNEL);

	if (rc)
		return rc;
	rc = call_int_hook(task_alloc, 0, task, clone_flags);
	if (unlikely(rc))
		security_task_free(task);
	return rc;
}

void security_task_free(struct task_struct *task)
{
	call_void_hook(task_free, task);
	kfree(task->security);
	task->security = nullptr;
}

int security_cred_alloc_blank(struct cred *cred, gfp_t gfp)
{
	int rc = lsm_blob_alloc(&cred->security, blob_sizes.lbs_cred, gfp);

	if (rc)
		return rc;
	rc = call_int_hook(cred_alloc_blank, 0, cred, gfp);
	if (unlikely(rc))
		security_cred_free(cred);
	return rc;
}

void security_cred_free(struct cred *cred)
{
	/* A credential whose allocation failed early has nothing to free. */
	if (unlikely(!cred->security))
		return;
	call_void_hook(cred_free, cred);
	kfree(cred->security);
	cred->security = nullptr;
}

int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp)
{
	int rc = lsm_blob_alloc(&new_cred->security, blob_sizes.lbs_cred, gfp);

	if (rc)
		return rc;
	rc = call_int_hook(cred_prepare, 0, new_cred, old, gfp);
	if (unlikely(rc))
		security_cred_free(new_cred);
	return rc;
}

void security_transfer_creds(struct cred *new_cred, const struct cred *old)
{
	call_void_hook(cred_transfer, new_cred, old);
}

void security_cred_getsecid(const struct cred *c, u32 *secid)
{
	*secid = 0;
	call_void_hook(cred_getsecid, c, secid);
}

int security_kernel_act_as(struct cred *new_cred, u32 secid)
{
	return call_int_hook(kernel_act_as, 0, new_cred, secid);
}

int security_kernel_create_files_as(struct cred *new_cred, struct inode *inode)
{
	return call_int_hook(kernel_create_files_as, 0, new_cred, inode);
}

int security_kernel_module_request(char *kmod_name)
{
	return call_int_hook(kernel_module_request, 0, kmod_name);
}

int security_kernel_load_data(enum kernel_load_data_id id, bool contents)
{
	return call_int_hook(kernel_load_data, 0, id, contents);
}

int security_kernel_post_load_data(char *buf, loff_t size, enum kernel_load_data_id id, char *description)
{
	return call_int_hook(kernel_post_load_data, 0, buf, size, id, description);
}

int security_kernel_read_file(struct file *file, enum kernel_read_file_id id, bool contents)
{
	return call_int_hook(kernel_read_file, 0, file, id, contents);
}

int security_kernel_post_read_file(struct file *file, char *buf, loff_t size, enum kernel_read_file_id id)
{
	return call_int_hook(kernel_post_read_file, 0, file, buf, size, id);
}

int security_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags)
{
	return call_int_hook(task_fix_setuid, 0, new_cred, old, flags);
}

int security_task_fix_setgid(struct cred *new_cred, const struct cred *old, int flags)
{
	return call_int_hook(task_fix_setgid, 0, new_cred, old, flags);
}

int security_task_fix_setgroups(struct cred *new_cred, const struct cred *old)
{
	return call_int_hook(task_fix_setgroups, 0, new_cred, old);
}

int security_task_setpgid(struct task_struct *p, pid_t pgid)
{
	return call_int_hook(task_setpgid, 0, p, pgid);
}

int security_task_getpgid(struct task_struct *p)
{
	return call_int_hook(task_getpgid, 0, p);
}

int security_task_getsid(struct task_struct *p)
{
	return call_int_hook(task_getsid, 0, p);
}

void security_current_getsecid_subj(u32 *secid)
{
	*secid = 0;
	call_void_hook(current_getsecid_subj, secid);
}

void security_task_getsecid_obj(struct task_struct *p, u32 *secid)
{
	*secid = 0;
	call_void_hook(task_getsecid_obj, p, secid);
}

int security_task_setnice(struct task_struct *p, int nice)
{
	return call_int_hook(task_setnice, 0, p, nice);
}

int security_task_setioprio(struct task_struct *p, int ioprio)
{
	return call_int_hook(task_setioprio, 0, p, ioprio);
}

int security_task_getioprio(struct task_struct *p)
{
	return call_int_hook(task_getioprio, 0, p);
}

int security_task_prlimit(const struct cred *cred, const struct cred *tcred, unsigned int flags)
{
	return call_int_hook(task_prlimit, 0, cred, tcred, flags);
}

int security_task_setrlimit(struct task_struct *p, unsigned int resource, struct rlimit *new_rlim)
{
	return call_int_hook(task_setrlimit, 0, p, resource, new_rlim);
}

int security_task_setscheduler(struct task_struct *p)
{
	return call_int_hook(task_setscheduler, 0, p);
}

int security_task_getscheduler(struct task_struct *p)
{
	return call_int_hook(task_getscheduler, 0, p);
}

int security_task_movememory(struct task_struct *p)
{
	return call_int_hook(task_movememory, 0, p);
}

int security_task_kill(struct task_struct *p, struct kernel_siginfo *info, int sig, const struct cred *cred)
{
	return call_int_hook(task_kill, 0, p, info, sig, cred);
}

/* -ENOSYS when no module handles the option; modules that do not handle
 * it are passed over. */
int security_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4,
			unsigned long arg5)
{
	int rc = -ENOSYS;
	struct security_hook_list *P;

	list_for_each_entry(P, &security_hook_heads.task_prctl, list) {
		int thisrc = P->hook.task_prctl(option, arg2, arg3, arg4, arg5);

		if (thisrc == -ENOSYS)
			continue;
		rc = thisrc;
		if (thisrc != 0)
			break;
	}
	return rc;
}

void security_task_to_inode(struct task_struct *p, struct inode *inode)
{
	call_void_hook(task_to_inode, p, inode);
}

int security_create_user_ns(const struct cred *cred)
{
	return call_int_hook(userns_create, 0, cred);
}

/* System V IPC. */
int security_ipc_permission(struct kern_ipc_perm *ipcp, short flag)
{
	return call_int_hook(ipc_permission, 0, ipcp, flag);
}

void security_ipc_getsecid(struct kern_ipc_perm *ipcp, u32 *secid)
{
	*secid = 0;
	call_void_hook(ipc_getsecid, ipcp, secid);
}

int security_msg_queue_associate(struct kern_ipc_perm *msq, int msqflg)
{
	return call_int_hook(msg_queue_associate, 0, msq, msqflg);
}

int security_msg_queue_msgctl(struct kern_ipc_perm *msq, int cmd)
{
	return call_int_hook(msg_queue_msgctl, 0, msq, cmd);
}

int security_msg_queue_msgsnd(struct kern_ipc_perm *msq, struct msg_msg *msg, int msqflg)
{
	return call_int_hook(msg_queue_msgsnd, 0, msq, msg, msqflg);
}

int security_msg_queue_msgrcv(struct kern_ipc_perm *msq, struct msg_msg *msg, struct task_struct *target,
			      long type, int mode)
{
	return call_int_hook(msg_queue_msgrcv, 0, msq, msg, target, type, mode);
}

int security_shm_associate(struct kern_ipc_perm *shp, int shmflg)
{
	return call_int_hook(shm_associate, 0, shp, shmflg);
}

int security_shm_shmctl(struct kern_ipc_perm *shp, int cmd)
{
	return call_int_hook(shm_shmctl, 0, shp, cmd);
}

int security_shm_shmat(struct kern_ipc_perm *shp, char *shmaddr, int shmflg)
{
	return call_int_hook(shm_shmat, 0, shp, shmaddr, shmflg);
}

int security_sem_associate(struct kern_ipc_perm *sma, int semflg)
{
	return call_int_hook(sem_associate, 0, sma, semflg);
}

int security_sem_semctl(struct kern_ipc_perm *sma, int cmd)
{
	return call_int_hook(sem_semctl, 0, sma, cmd);
}

int security_sem_semop(struct kern_ipc_perm *sma, struct sembuf *sops, unsigned int nsops, int alter)
{
	return call_int_hook(sem_semop, 0, sma, sops, nsops, alter);
}

/* Netlink, process attributes and security contexts. */
int security_netlink_send(struct sock *sk, struct sk_buff *skb)
{
	return call_int_hook(netlink_send, 0, sk, skb);
}

void security_d_instantiate(struct dentry *dentry, struct inode *inode)
{
	if (is_private(inode))
		return;
	call_void_hook(d_instantiate, dentry, inode);
}

/* Only the named module's entry answers (the first entry when none is
 * named). */
int security_getprocattr(struct task_struct *p, const char *lsm, const char *name, char **value)
{
	struct security_hook_list *P;

	list_for_each_entry(P, &security_hook_heads.getprocattr, list) {
		if (lsm && strcmp(lsm, P->lsm))
			continue;
		return P->hook.getprocattr(p, name, value);
	}
	return -EINVAL;
}

int security_setprocattr(const char *lsm, const char *name, void *value, size_t size)
{
	struct security_hook_list *P;

	list_for_each_entry(P, &security_hook_heads.setprocattr, list) {
		if (lsm && strcmp(lsm, P->lsm))
			continue;
		return P->hook.setprocattr(name, value, size);
	}
	return -EINVAL;
}

int security_ismaclabel(const char *name)
{
	return call_int_hook(ismaclabel, 0, name);
}

int security_secid_to_secctx(u32 secid, char **secdata, u32 *seclen)
{
	return call_notsupp_hook(secid_to_secctx, -EOPNOTSUPP, secid, secdata, seclen);
}

int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid)
{
	*secid = 0;
	return call_int_hook(secctx_to_secid, 0, secdata, seclen, secid);
}

void security_release_secctx(char *secdata, u32 seclen)
{
	call_void_hook(release_secctx, secdata, seclen);
}

void security_inode_invalidate_secctx(struct inode *inode)
{
	call_void_hook(inode_invalidate_secctx, inode);
}

int security_inode_notifysecctx(struct inode *inode, void *ctx, u32 ctxlen)
{
	return call_int_hook(inode_notifysecctx, 0, inode, ctx, ctxlen);
}

int security_inode_setsecctx(struct dentry *dentry, void *ctx, u32 ctxlen)
{
	return call_int_hook(inode_setsecctx, 0, dentry, ctx, ctxlen);
}

int security_inode_getsecctx(struct inode *inode, void **ctx, u32 *ctxlen)
{
	return call_notsupp_hook(inode_getsecctx, -EOPNOTSUPP, inode, ctx, ctxlen);
}

/* Keys. */
int security_key_alloc(struct key *key, const struct cred *cred, unsigned long flags)
{
	return call_int_hook(key_alloc, 0, key, cred, flags);
}

void security_key_free(struct key *key)
{
	call_void_hook(key_free, key);
}

int security_key_permission(key_ref_t key_ref, const struct cred *cred, unsigned int need_perm)
{
	return call_int_hook(key_permission, 0, key_ref, cred, need_perm);
}

int security_key_getsecurity(struct key *key, char **buffer)
{
	*buffer = nullptr;
	return call_int_hook(key_getsecurity, 0, key, buffer);
}

/* BPF, lock-down, performance events and io_uring. */
int security_bpf(int cmd, union bpf_attr *attr, unsigned int size)
{
	return call_int_hook(bpf, 0, cmd, attr, size);
}

int security_bpf_map(struct bpf_map *map, fmode_t fmode)
{
	return call_int_hook(bpf_map, 0, map, fmode);
}

int security_bpf_prog(struct bpf_prog *prog)
{
	return call_int_hook(bpf_prog, 0, prog);
}

int security_bpf_map_alloc(struct bpf_map *map)
{
	return call_int_hook(bpf_map_alloc_security, 0, map);
}

void security_bpf_map_free(struct bpf_map *map)
{
	call_void_hook(bpf_map_free_security, map);
}

int security_bpf_prog_alloc(struct bpf_prog_aux *aux)
{
	return call_int_hook(bpf_prog_alloc_security, 0, aux);
}

void security_bpf_prog_free(struct bpf_prog_aux *aux)
{
	call_void_hook(bpf_prog_free_security, aux);
}

int security_locked_down(enum lockdown_reason what)
{
	return call_int_hook(locked_down, 0, what);
}

int security_perf_event_open(struct perf_event_attr *attr, int type)
{
	return call_int_hook(perf_event_open, 0, attr, type);
}

int security_perf_event_alloc(struct perf_event *event)
{
	return call_int_hook(perf_event_alloc, 0, event);
}

void security_perf_event_free(struct perf_event *event)
{
	call_void_hook(perf_event_free, event);
}

int security_perf_event_read(struct perf_event *event)
{
	return call_int_hook(perf_event_read, 0, event);
}

int security_perf_event_write(struct perf_event *event)
{
	return call_int_hook(perf_event_write, 0, event);
}

int security_uring_override_creds(const struct cred *new_cred)
{
	return call_int_hook(uring_override_creds, 0, new_cred);
}

int security_uring_sqpoll(void)
{
	return call_int_hook(uring_sqpoll, 0);
}

int security_uring_cmd(struct io_uring_cmd *ioucmd)
{
	return call_int_hook(uring_cmd, 0, ioucmd);
}

} // extern "C"
