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

/* CALL SITE: the key service. No keyring exists before it, so every
 * keyring pointer of a credential is null. */
__weak struct key *key_get(struct key *key) { return key; }
__weak void key_put(struct key *) {}
__weak void key_fsuid_changed(struct cred *) {}
__weak void key_fsgid_changed(struct cred *) {}
__weak int install_thread_keyring_to_cred(struct cred *) { return 0; }
__weak void key_free_user_ns(struct user_namespace *) {}

/* CALL SITE: the VFS's inode owner test; no inode has one to report yet. */
__weak bool inode_owner_ids(struct inode *, kuid_t *, kgid_t *) { return false; }

} // extern "C"
