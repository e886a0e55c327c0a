/*
 * Capabilities: the pieces of super-user privilege a credential may hold,
 * and the tests the kernel makes before a privileged operation.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Capability numbers (the user ABI). */
#define CAP_CHOWN            0
#define CAP_DAC_OVERRIDE     1
#define CAP_DAC_READ_SEARCH  2
#define CAP_FOWNER           3
#define CAP_FSETID           4
#define CAP_KILL             5  /* signal any process */
#define CAP_SETGID           6
#define CAP_SETUID           7
#define CAP_SETPCAP          8  /* change process capability sets */
#define CAP_IMMUTABLE        9
#define CAP_NET_BIND_SERVICE 10
#define CAP_NET_BROADCAST    11
#define CAP_NET_ADMIN        12
#define CAP_NET_RAW          13
#define CAP_IPC_LOCK         14
#define CAP_IPC_OWNER        15
#define CAP_SYS_MODULE       16
#define CAP_SYS_RAWIO        17
#define CAP_SYS_CHROOT       18
#define CAP_SYS_PTRACE       19 /* trace any process */
#define CAP_SYS_PACCT        20
#define CAP_SYS_ADMIN        21
#define CAP_SYS_BOOT         22
#define CAP_SYS_NICE         23
#define CAP_SYS_RESOURCE     24 /* override resource limits */
#define CAP_SYS_TIME         25
#define CAP_SYS_TTY_CONFIG   26
#define CAP_MKNOD            27
#define CAP_LEASE            28
#define CAP_AUDIT_WRITE      29
#define CAP_AUDIT_CONTROL    30
#define CAP_SETFCAP          31 /* set file capabilities */
#define CAP_MAC_OVERRIDE     32
#define CAP_MAC_ADMIN        33
#define CAP_SYSLOG           34
#define CAP_WAKE_ALARM       35
#define CAP_BLOCK_SUSPEND    36
#define CAP_AUDIT_READ       37
#define CAP_PERFMON          38
#define CAP_BPF              39
#define CAP_CHECKPOINT_RESTORE 40
#define CAP_LAST_CAP         CAP_CHECKPOINT_RESTORE

static inline bool cap_valid(int cap)
{
	return cap >= 0 && cap <= CAP_LAST_CAP;
}

/* The capability sets of a credential: bit n is capability n. */
typedef struct {
	u64 val;
} kernel_cap_t;

#define CAP_VALID_MASK ((1ull << (CAP_LAST_CAP + 1)) - 1)
#define CAP_EMPTY_SET  kernel_cap_t{0}
#define CAP_FULL_SET   kernel_cap_t{CAP_VALID_MASK}

static inline bool cap_raised(kernel_cap_t c, int flag) { return (c.val >> flag) & 1; }
static inline void cap_raise(kernel_cap_t *c, int flag) { c->val |= 1ull << flag; }
static inline void cap_lower(kernel_cap_t *c, int flag) { c->val &= ~(1ull << flag); }
static inline kernel_cap_t cap_combine(kernel_cap_t a, kernel_cap_t b) { return {a.val | b.val}; }
static inline kernel_cap_t cap_intersect(kernel_cap_t a, kernel_cap_t b) { return {a.val & b.val}; }
static inline kernel_cap_t cap_drop(kernel_cap_t a, kernel_cap_t drop) { return {a.val & ~drop.val}; }
static inline bool cap_isclear(kernel_cap_t c) { return !c.val; }
static inline bool cap_isidentical(kernel_cap_t a, kernel_cap_t b) { return a.val == b.val; }
/* Every capability of `a` is in `set`. */
static inline bool cap_issubset(kernel_cap_t a, kernel_cap_t set) { return !(a.val & ~set.val); }

/* Options of security_capable. */
#define CAP_OPT_NONE    0x0
#define CAP_OPT_NOAUDIT 0x2 /* do not record the check */
#define CAP_OPT_INSETID 0x4 /* the check is part of an identity change */

struct cred;
struct file;
struct inode;
struct mnt_idmap;
struct task_struct;
struct user_namespace;

EXTERN_C struct user_namespace init_user_ns;

/*
 * Does the current task hold `cap` in `ns` (its subjective credentials)?
 * A success marks the task as having used privilege. An invalid `cap` is a
 * programming error and stops the kernel.
 */
EXTERN_C bool ns_capable(struct user_namespace *ns, int cap);
EXTERN_C bool ns_capable_noaudit(struct user_namespace *ns, int cap);
EXTERN_C bool ns_capable_setid(struct user_namespace *ns, int cap);
EXTERN_C bool capable(int cap);
/* cap in the caller's namespace, which must also map the inode's owner and
 * group as the mount presents them. */
EXTERN_C bool capable_wrt_inode_uidgid(struct mnt_idmap *idmap, const struct inode *inode, int cap);
EXTERN_C bool privileged_wrt_inode_uidgid(struct user_namespace *ns, struct mnt_idmap *idmap,
					  const struct inode *inode);
/* Does `t` (its objective credentials) hold `cap`? Nothing is recorded. */
EXTERN_C bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap);
EXTERN_C bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap);
EXTERN_C bool has_capability(struct task_struct *t, int cap);
EXTERN_C bool has_capability_noaudit(struct task_struct *t, int cap);
/* Does the tracer recorded for `tsk` hold CAP_SYS_PTRACE in `ns`? */
EXTERN_C bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns);

/* The capability module's decision (the security framework's hook). */
EXTERN_C int security_capable(const struct cred *cred, struct user_namespace *ns, int cap,
			      unsigned int opts);

/* Whether program execution honours file capabilities ("no_file_caps"). */
EXTERN_C int file_caps_enabled;
