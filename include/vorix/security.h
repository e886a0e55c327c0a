/*
 * The security framework: the wrappers every guarded operation calls (0
 * allows, a negative error refuses), the lock-down reasons, the minimum
 * mapping address and the start-up entry points.
 */
#pragma once

#include <vorix/capability.h>
#include <vorix/compiler.h>
#include <vorix/gfp_types.h>
#include <vorix/pid_types.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>

struct bpf_map;
struct bpf_prog;
struct bpf_prog_aux;
struct cred;
struct ctl_table;
struct dentry;
struct file;
struct fown_struct;
struct fs_context;
struct fs_parameter;
struct iattr;
struct inode;
struct io_uring_cmd;
struct kern_ipc_perm;
struct kernel_siginfo;
struct kernfs_node;
struct key;
struct mm_struct;
struct mnt_idmap;
struct msg_msg;
struct notifier_block;
struct path;
struct perf_event;
struct perf_event_attr;
struct posix_acl;
struct qstr;
struct rlimit;
struct sembuf;
struct seq_file;
struct sk_buff;
struct sock;
struct super_block;
struct task_struct;
struct timespec64;
struct timezone;
struct user_namespace;
struct vfsmount;
struct vm_area_struct;
struct vorix_binprm;
union bpf_attr;

typedef unsigned int fmode_t;
typedef unsigned short umode_t;
typedef u32 dev_t;

/* A key pointer whose bit 0 marks a key the caller possesses. */
typedef struct __key_reference_with_attributes *key_ref_t;

/* An extended attribute a module asks a file system to set on a new inode. */
struct xattr {
	const char *name;
	void *value;
	size_t value_len;
};

/* What the kernel is asked to load from outside. */
enum kernel_load_data_id {
	LOADING_UNKNOWN,
	LOADING_FIRMWARE,
	LOADING_MODULE,
	LOADING_KEXEC_IMAGE,
	LOADING_KEXEC_INITRAMFS,
	LOADING_POLICY,
	LOADING_X509_CERTIFICATE,
	LOADING_MAX_ID,
};

enum kernel_read_file_id {
	READING_UNKNOWN,
	READING_FIRMWARE,
	READING_MODULE,
	READING_KEXEC_IMAGE,
	READING_KEXEC_INITRAMFS,
	READING_POLICY,
	READING_X509_CERTIFICATE,
	READING_MAX_ID,
};

/* Why a feature that could reach the running kernel's integrity or secrets
 * asks the lock-down check; lockdown_reasons names each. */
enum lockdown_reason {
	LOCKDOWN_NONE,
	LOCKDOWN_MODULE_SIGNATURE,
	LOCKDOWN_DEV_MEM,
	LOCKDOWN_EFI_TEST,
	LOCKDOWN_KEXEC,
	LOCKDOWN_HIBERNATION,
	LOCKDOWN_PCI_ACCESS,
	LOCKDOWN_IOPORT,
	LOCKDOWN_MSR,
	LOCKDOWN_ACPI_TABLES,
	LOCKDOWN_DEVICE_TREE,
	LOCKDOWN_PCMCIA_CIS,
	LOCKDOWN_TIOCSSERIAL,
	LOCKDOWN_MODULE_PARAMETERS,
	LOCKDOWN_MMIOTRACE,
	LOCKDOWN_DEBUGFS,
	LOCKDOWN_XMON_WR,
	LOCKDOWN_BPF_WRITE_USER,
	LOCKDOWN_DBG_WRITE_KERNEL,
	LOCKDOWN_RTAS_ERROR_INJECTION,
	LOCKDOWN_XEN_USER_ACTIONS,
	LOCKDOWN_INTEGRITY_MAX,
	LOCKDOWN_KCORE,
	LOCKDOWN_KPROBES,
	LOCKDOWN_BPF_READ_KERNEL,
	LOCKDOWN_DBG_READ_KERNEL,
	LOCKDOWN_PERF,
	LOCKDOWN_TRACEFS,
	LOCKDOWN_XMON_RW,
	LOCKDOWN_XFRM_SECRET,
	LOCKDOWN_CONFIDENTIALITY_MAX,
};

EXTERN_C const char *const lockdown_reasons[LOCKDOWN_CONFIDENTIALITY_MAX + 1];

/* Security events of the blocking notifier chain. */
enum lsm_event {
	LSM_POLICY_CHANGE,
};

/* Flags of security_task_fix_setuid and security_task_fix_setgid. */
#define LSM_SETID_ID  1 /* setuid, setgid */
#define LSM_SETID_RE  2 /* setreuid, setregid */
#define LSM_SETID_RES 4 /* setresuid, setresgid */
#define LSM_SETID_FS  8 /* setfsuid, setfsgid */

/* Flags of security_task_prlimit. */
#define LSM_PRLIMIT_READ  1
#define LSM_PRLIMIT_WRITE 2

EXTERN_C {

/* Start-up: the hook lists are emptied right after the banner; the modules
 * are ordered and started before the file-system caches. */
int early_security_init(void);
int security_init(void);

int call_blocking_lsm_notifier(enum lsm_event event, void *data);
int register_blocking_lsm_notifier(struct notifier_block *nb);
int unregister_blocking_lsm_notifier(struct notifier_block *nb);

/* Binder. */
int security_binder_set_context_mgr(const struct cred *mgr);
int security_binder_transaction(const struct cred *from, const struct cred *to);
int security_binder_transfer_binder(const struct cred *from, const struct cred *to);
int security_binder_transfer_file(const struct cred *from, const struct cred *to, const struct file *file);

/* Tracing, capabilities and system operations. */
int security_ptrace_access_check(struct task_struct *child, unsigned int mode);
int security_ptrace_traceme(struct task_struct *parent);
int security_capget(const struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
		    kernel_cap_t *permitted);
int security_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
		    const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
int security_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
int security_quotactl(int cmds, int type, int id, const struct super_block *sb);
int security_quota_on(struct dentry *dentry);
int security_syslog(int type);
int security_settime64(const struct timespec64 *ts, const struct timezone *tz);
[[nodiscard]] int security_vm_enough_memory_mm(struct mm_struct *mm, long pages);

/* Program execution. */
int security_bprm_creds_for_exec(struct vorix_binprm *bprm);
int security_bprm_creds_from_file(struct vorix_binprm *bprm, struct file *file);
int security_bprm_check(struct vorix_binprm *bprm);
void security_bprm_committing_creds(struct vorix_binprm *bprm);
void security_bprm_committed_creds(struct vorix_binprm *bprm);

/* File-system contexts, super blocks and mounts. */
int security_fs_context_submount(struct fs_context *fc, struct super_block *reference);
int security_fs_context_dup(struct fs_context *fc, struct fs_context *src_fc);
int security_fs_context_parse_param(struct fs_context *fc, struct fs_parameter *param);
int security_sb_alloc(struct super_block *sb);
void security_sb_delete(struct super_block *sb);
void security_sb_free(struct super_block *sb);
void security_free_mnt_opts(void **mnt_opts);
int security_sb_eat_lsm_opts(char *options, void **mnt_opts);
int security_sb_mnt_opts_compat(struct super_block *sb, void *mnt_opts);
int security_sb_remount(struct super_block *sb, void *mnt_opts);
int security_sb_kern_mount(const struct super_block *sb);
int security_sb_show_options(struct seq_file *m, struct super_block *sb);
int security_sb_statfs(struct dentry *dentry);
int security_sb_mount(const char *dev_name, const struct path *path, const char *type, unsigned long flags,
		      void *data);
int security_sb_umount(struct vfsmount *mnt, int flags);
int security_sb_pivotroot(const struct path *old_path, const struct path *new_path);
int security_sb_set_mnt_opts(struct super_block *sb, void *mnt_opts, unsigned long kern_flags,
			     unsigned long *set_kern_flags);
int security_sb_clone_mnt_opts(const struct super_block *oldsb, struct super_block *newsb,
			       unsigned long kern_flags, unsigned long *set_kern_flags);
int security_move_mount(const struct path *from_path, const struct path *to_path);

/* Dentry labels. */
int security_dentry_init_security(struct dentry *dentry, int mode, const struct qstr *name,
				  const char **xattr_name, void **ctx, u32 *ctxlen);
int security_dentry_create_files_as(struct dentry *dentry, int mode, struct qstr *name, const struct cred *old,
				    struct cred *new_cred);

/* Path operations. */
int security_path_unlink(const struct path *dir, struct dentry *dentry);
int security_path_mkdir(const struct path *dir, struct dentry *dentry, umode_t mode);
int security_path_rmdir(const struct path *dir, struct dentry *dentry);
int security_path_mknod(const struct path *dir, struct dentry *dentry, umode_t mode, unsigned int dev);
int security_path_truncate(const struct path *path);
int security_path_symlink(const struct path *dir, struct dentry *dentry, const char *old_name);
int security_path_link(struct dentry *old_dentry, const struct path *new_dir, struct dentry *new_dentry);
int security_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry, unsigned int flags);
int security_path_chmod(const struct path *path, umode_t mode);
int security_path_chown(const struct path *path, kuid_t uid, kgid_t gid);
int security_path_chroot(const struct path *path);
int security_path_notify(const struct path *path, u64 mask, unsigned int obj_type);

/* Inodes. */
typedef int (*initxattrs)(struct inode *inode, const struct xattr *xattr_array, void *fs_data);
int security_inode_alloc(struct inode *inode);
void security_inode_free(struct inode *inode);
int security_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr,
				 initxattrs initxattrs, void *fs_data);
int security_inode_init_security_anon(struct inode *inode, const struct qstr *name,
				      const struct inode *context_inode);
int security_inode_create(struct inode *dir, struct dentry *dentry, umode_t mode);
int security_inode_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
int security_inode_unlink(struct inode *dir, struct dentry *dentry);
int security_inode_symlink(struct inode *dir, struct dentry *dentry, const char *old_name);
int security_inode_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode);
int security_inode_rmdir(struct inode *dir, struct dentry *dentry);
int security_inode_mknod(struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev);
int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry, unsigned int flags);
int security_inode_readlink(struct dentry *dentry);
int security_inode_follow_link(struct dentry *dentry, struct inode *inode, bool rcu);
int security_inode_permission(struct inode *inode, int mask);
int security_inode_setattr(struct mnt_idmap *idmap, struct dentry *dentry, struct iattr *attr);
int security_inode_getattr(const struct path *path);
int security_inode_setxattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name, const void *value,
			    size_t size, int flags);
void security_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size,
				  int flags);
int security_inode_getxattr(struct dentry *dentry, const char *name);
int security_inode_listxattr(struct dentry *dentry);
int security_inode_removexattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name);
int security_inode_set_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name,
			   struct posix_acl *kacl);
int security_inode_get_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name);
int security_inode_remove_acl(struct mnt_idmap *idmap, struct dentry *dentry, const char *acl_name);
int security_inode_need_killpriv(struct dentry *dentry);
int security_inode_killpriv(struct mnt_idmap *idmap, struct dentry *dentry);
int security_inode_getsecurity(struct mnt_idmap *idmap, struct inode *inode, const char *name, void **buffer,
			       bool alloc);
int security_inode_setsecurity(struct inode *inode, const char *name, const void *value, size_t size,
			       int flags);
int security_inode_listsecurity(struct inode *inode, char *buffer, size_t buffer_size);
void security_inode_getsecid(struct inode *inode, u32 *secid);
int security_inode_copy_up(struct dentry *src, struct cred **new_cred);
int security_inode_copy_up_xattr(const char *name);
int security_kernfs_init_security(struct kernfs_node *kn_dir, struct kernfs_node *kn);

/* Open files and mappings. */
int security_file_permission(struct file *file, int mask);
int security_file_alloc(struct file *file);
void security_file_free(struct file *file);
int security_backing_file_alloc(struct file *backing_file, const struct file *user_file);
void security_backing_file_free(struct file *backing_file);
int security_file_ioctl(struct file *file, unsigned int cmd, unsigned long arg);
int security_file_ioctl_compat(struct file *file, unsigned int cmd, unsigned long arg);
[[nodiscard]] int security_mmap_addr(unsigned long addr);
[[nodiscard]] int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags);
int security_mmap_backing_file(struct vm_area_struct *vma, struct file *backing_file, struct file *user_file);
[[nodiscard]] int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot);
int security_file_lock(struct file *file, unsigned int cmd);
int security_file_fcntl(struct file *file, unsigned int cmd, unsigned long arg);
void security_file_set_fowner(struct file *file);
int security_file_send_sigiotask(struct task_struct *tsk, struct fown_struct *fown, int sig);
int security_file_receive(struct file *file);
int security_file_open(struct file *file);
int security_file_truncate(struct file *file);

/* Tasks, credentials and kernel loading. */
int security_task_alloc(struct task_struct *task, unsigned long clone_flags);
void security_task_free(struct task_struct *task);
int security_cred_alloc_blank(struct cred *cred, gfp_t gfp);
void security_cred_free(struct cred *cred);
int security_prepare_creds(struct cred *new_cred, const struct cred *old, gfp_t gfp);
void security_transfer_creds(struct cred *new_cred, const struct cred *old);
void security_cred_getsecid(const struct cred *c, u32 *secid);
int security_kernel_act_as(struct cred *new_cred, u32 secid);
int security_kernel_create_files_as(struct cred *new_cred, struct inode *inode);
int security_kernel_module_request(char *kmod_name);
int security_kernel_load_data(enum kernel_load_data_id id, bool contents);
int security_kernel_post_load_data(char *buf, loff_t size, enum kernel_load_data_id id, char *description);
int security_kernel_read_file(struct file *file, enum kernel_read_file_id id, bool contents);
int security_kernel_post_read_file(struct file *file, char *buf, loff_t size, enum kernel_read_file_id id);
int security_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags);
int security_task_fix_setgid(struct cred *new_cred, const struct cred *old, int flags);
int security_task_fix_setgroups(struct cred *new_cred, const struct cred *old);
int security_task_setpgid(struct task_struct *p, pid_t pgid);
int security_task_getpgid(struct task_struct *p);
int security_task_getsid(struct task_struct *p);
void security_current_getsecid_subj(u32 *secid);
void security_task_getsecid_obj(struct task_struct *p, u32 *secid);
int security_task_setnice(struct task_struct *p, int nice);
int security_task_setioprio(struct task_struct *p, int ioprio);
int security_task_getioprio(struct task_struct *p);
int security_task_prlimit(const struct cred *cred, const struct cred *tcred, unsigned int flags);
int security_task_setrlimit(struct task_struct *p, unsigned int resource, struct rlimit *new_rlim);
int security_task_setscheduler(struct task_struct *p);
int security_task_getscheduler(struct task_struct *p);
int security_task_movememory(struct task_struct *p);
int security_task_kill(struct task_struct *p, struct kernel_siginfo *info, int sig, const struct cred *cred);
int security_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4,
			unsigned long arg5);
void security_task_to_inode(struct task_struct *p, struct inode *inode);
int security_create_user_ns(const struct cred *cred);

/* System V IPC: the checks; the blob wrappers come with the IPC objects. */
int security_ipc_permission(struct kern_ipc_perm *ipcp, short flag);
void security_ipc_getsecid(struct kern_ipc_perm *ipcp, u32 *secid);
int security_msg_queue_associate(struct kern_ipc_perm *msq, int msqflg);
int security_msg_queue_msgctl(struct kern_ipc_perm *msq, int cmd);
int security_msg_queue_msgsnd(struct kern_ipc_perm *msq, struct msg_msg *msg, int msqflg);
int security_msg_queue_msgrcv(struct kern_ipc_perm *msq, struct msg_msg *msg, struct task_struct *target,
			      long type, int mode);
int security_shm_associate(struct kern_ipc_perm *shp, int shmflg);
int security_shm_shmctl(struct kern_ipc_perm *shp, int cmd);
int security_shm_shmat(struct kern_ipc_perm *shp, char *shmaddr, int shmflg);
int security_sem_associate(struct kern_ipc_perm *sma, int semflg);
int security_sem_semctl(struct kern_ipc_perm *sma, int cmd);
int security_sem_semop(struct kern_ipc_perm *sma, struct sembuf *sops, unsigned int nsops, int alter);

/* Netlink, process attributes and security contexts. */
int security_netlink_send(struct sock *sk, struct sk_buff *skb);
void security_d_instantiate(struct dentry *dentry, struct inode *inode);
int security_getprocattr(struct task_struct *p, const char *lsm, const char *name, char **value);
int security_setprocattr(const char *lsm, const char *name, void *value, size_t size);
int security_ismaclabel(const char *name);
int security_secid_to_secctx(u32 secid, char **secdata, u32 *seclen);
int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid);
void security_release_secctx(char *secdata, u32 seclen);
void security_inode_invalidate_secctx(struct inode *inode);
int security_inode_notifysecctx(struct inode *inode, void *ctx, u32 ctxlen);
int security_inode_setsecctx(struct dentry *dentry, void *ctx, u32 ctxlen);
int security_inode_getsecctx(struct inode *inode, void **ctx, u32 *ctxlen);

/* Keys. */
int security_key_alloc(struct key *key, const struct cred *cred, unsigned long flags);
void security_key_free(struct key *key);
int security_key_permission(key_ref_t key_ref, const struct cred *cred, unsigned int need_perm);
int security_key_getsecurity(struct key *key, char **buffer);

/* BPF, lock-down, performance events and io_uring. */
int security_bpf(int cmd, union bpf_attr *attr, unsigned int size);
int security_bpf_map(struct bpf_map *map, fmode_t fmode);
int security_bpf_prog(struct bpf_prog *prog);
int security_bpf_map_alloc(struct bpf_map *map);
void security_bpf_map_free(struct bpf_map *map);
int security_bpf_prog_alloc(struct bpf_prog_aux *aux);
void security_bpf_prog_free(struct bpf_prog_aux *aux);
int security_locked_down(enum lockdown_reason what);
int security_perf_event_open(struct perf_event_attr *attr, int type);
int security_perf_event_alloc(struct perf_event *event);
void security_perf_event_free(struct perf_event *event);
int security_perf_event_read(struct perf_event *event);
int security_perf_event_write(struct perf_event *event);
int security_uring_override_creds(const struct cred *new_cred);
int security_uring_sqpoll(void);
int security_uring_cmd(struct io_uring_cmd *ioucmd);

/*
 * The capability module's hooks, also called directly: the privilege rule,
 * and the guards of "security." extended attributes.
 */
int cap_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
int cap_settime(const struct timespec64 *ts, const struct timezone *tz);
int cap_ptrace_access_check(struct task_struct *child, unsigned int mode);
int cap_ptrace_traceme(struct task_struct *parent);
int cap_capget(const struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted);
int cap_capset(struct cred *new_cred, const struct cred *old, const kernel_cap_t *effective,
	       const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
int cap_task_fix_setuid(struct cred *new_cred, const struct cred *old, int flags);
int cap_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
int cap_task_setscheduler(struct task_struct *p);
int cap_task_setioprio(struct task_struct *p, int ioprio);
int cap_task_setnice(struct task_struct *p, int nice);
int cap_vm_enough_memory(struct mm_struct *mm, long pages);
int cap_mmap_addr(unsigned long addr);
int cap_mmap_file(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags);
int cap_inode_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags);
int cap_inode_removexattr(struct mnt_idmap *idmap, struct dentry *dentry, const char *name);

/* The lowest user mapping address: the administrator's setting, and the
 * copy of it the mapping code enforces. */
extern unsigned long dac_mmap_min_addr;
extern unsigned long mmap_min_addr;
/* The handler of the "mmap_min_addr" setting: writing needs CAP_SYS_RAWIO. */
int mmap_min_addr_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
extern const struct ctl_table min_addr_sysctl_table[];

} // EXTERN_C
