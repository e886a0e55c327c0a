/*
 * What credentials, capabilities, user namespaces and signals use of the
 * security framework, the key service, program execution and the VFS
 * before those exist. Each is defined once, weakly, in cred_standin.cpp.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/types.h>
#include <vorix/uidgid.h>

struct cred;
struct inode;
struct key;
struct kernel_siginfo;
struct mm_struct;
struct task_struct;
struct user_namespace;

/* Key service. */
#define KEY_REQKEY_DEFL_THREAD_KEYRING 1
EXTERN_C struct key *key_get(struct key *key);
EXTERN_C void key_put(struct key *key);
EXTERN_C void key_fsuid_changed(struct cred *new_cred);
EXTERN_C void key_fsgid_changed(struct cred *new_cred);
EXTERN_C int install_thread_keyring_to_cred(struct cred *new_cred);
EXTERN_C void key_free_user_ns(struct user_namespace *ns);

/* VFS: an inode's owner and group; the caller is chrooted. */
EXTERN_C bool inode_owner_ids(struct inode *inode, kuid_t *uid, kgid_t *gid);
EXTERN_C bool current_chrooted(void);
