/*
 * User-mode helper programs: a kernel request to run a program in user
 * space, with or without waiting for it.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/types.h>
#include <vorix/workqueue.h>

struct completion;
struct cred;
struct ctl_table;

/* The wait of call_usermodehelper_exec: 0 none, else until the exec (1)
 * or the exit (2); 4 makes the wait killable, 8 freezable. */
#define UMH_NO_WAIT   0x00
#define UMH_WAIT_EXEC 0x01
#define UMH_WAIT_PROC 0x02
#define UMH_KILLABLE  0x04
#define UMH_FREEZABLE 0x08

/* One request; freed by the side that takes `complete` last. */
struct subprocess_info {
	struct work_struct work;
	struct completion *complete; /* the waiter's, or null when nobody waits */
	const char *path;
	char **argv;
	char **envp;
	int wait;
	int retval;
	int (*init)(struct subprocess_info *info, struct cred *new_cred);
	void (*cleanup)(struct subprocess_info *info);
	void *data;
};

enum umh_disable_depth : int {
	UMH_ENABLED = 0,
	UMH_FREEZING,
	UMH_DISABLED,
};

EXTERN_C {
[[nodiscard]] struct subprocess_info *call_usermodehelper_setup(
	const char *path, char **argv, char **envp, gfp_t gfp_mask,
	int (*init)(struct subprocess_info *info, struct cred *new_cred),
	void (*cleanup)(struct subprocess_info *info), void *data);
int call_usermodehelper_exec(struct subprocess_info *info, int wait);
int call_usermodehelper(const char *path, char **argv, char **envp, int wait);

int __usermodehelper_disable(enum umh_disable_depth depth);
void __usermodehelper_set_disable_depth(enum umh_disable_depth depth);
[[nodiscard]] int usermodehelper_read_trylock(void);
long usermodehelper_read_lock_wait(long timeout);
void usermodehelper_read_unlock(void);
int proc_cap_handler(const struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/* The initial RAM archive has been unpacked (or there was none). */
void wait_for_initramfs(void);
/* Waits for the child pid to end: its pid, with the wait status in
 * *status. */
pid_t kernel_wait(pid_t pid, int *status);
}

static inline int usermodehelper_disable(void) { return __usermodehelper_disable(UMH_DISABLED); }
static inline void usermodehelper_enable(void) { __usermodehelper_set_disable_depth(UMH_ENABLED); }
