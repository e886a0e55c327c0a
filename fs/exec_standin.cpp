/*
 * Weak stand-ins for what program execution calls in the security
 * framework and the memory layer before their real code is in; each real
 * definition replaces its entry here.
 */
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vorix/binfmts.h>
#include <vorix/errno.h>
#include <vorix/mm.h>
#include <vorix/mmap_lock.h>
#include <vorix/page-flags.h>
#include <vorix/pgtable.h>
#include "exec_internal.h"

extern "C" {

/* CALL SITE: the security framework's bprm hooks (security_bprm_check and
 * its siblings); until its dispatch lands every exec is allowed. */
__weak int security_bprm_creds_for_exec(struct vorix_binprm *) { return 0; }
__weak int security_bprm_creds_from_file(struct vorix_binprm *, struct file *) { return 0; }
__weak int security_bprm_check(struct vorix_binprm *) { return 0; }
__weak void security_bprm_committing_creds(struct vorix_binprm *) {}
__weak void security_bprm_committed_creds(struct vorix_binprm *) {}

} // extern "C"
