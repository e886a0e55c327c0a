/*
 * Weak stand-ins for the security framework, the key service, program
 * execution and the VFS, as credentials, capabilities, user namespaces and
 * signals call them. Each real owner's definition replaces its entry here.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/user_namespace.h>

#include "cred_standin.h"

extern "C" {

/* CALL SITE: the security framework's hooks. With no security module the
 * framework allows everything; the capability module is security_capable's
 * (capability.cpp). */
__weak int security_prepare_creds(struct cred *, const struct cred *, gfp_t) { return 0; }
__weak int security_cred_alloc_blank(struct cred *, gfp_t) { return 0; }
__weak void security_cred_free(struct cred *) {}
__weak int security_kernel_act_as(struct cred *, u32) { return 0; }
__weak int security_secctx_to_secid(const char *, u32, u32 *secid)
{
	*secid = 0;
	return 0;
}
__weak int security_kernel_create_files_as(struct cred *, struct inode *) { return 0; }
__weak int security_task_kill(struct task_struct *, struct kernel_siginfo *, int, const struct cred *)
{
	return 0;
}
__weak int security_create_user_ns(const struct cred *) { return 0; }
__weak int security_task_fix_setgroups(struct cred *, const struct cred *) { return 0; }

/* CALL SITE: the key service. No keyring exists before it, so every
 * keyring pointer of a credential is null. */
__weak struct key *key_get(struct key *key) { return key; }
__weak void key_put(struct key *) {}
__weak void key_fsuid_changed(struct cred *) {}
__weak void key_fsgid_changed(struct cred *) {}
__weak int install_thread_keyring_to_cred(struct cred *) { return 0; }
__weak void key_free_user_ns(struct user_namespace *) {}

/* CALL SITE: program execution's suid_dumpable and set_dumpable. No task
 * has a user address space before execution exists. */
__weak int suid_dumpable = 0;
__weak void set_dumpable(struct mm_struct *, int) {}

/* CALL SITE: the VFS's inode owner test; no inode has one to report yet. */
__weak bool inode_owner_ids(struct inode *, kuid_t *, kgid_t *) { return false; }

} // extern "C"
