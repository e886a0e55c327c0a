/*
 * Weak stand-ins for what the stop paths call of the user-mode helper and
 * the file systems until they land; their definitions replace these.
 */
#include <vorix/errno.h>

#include "reboot_standin.h"

extern "C" {

/* CALL SITE: the user-mode helper's usermodehelper_disable. */
__weak int usermodehelper_disable(void)
{
	return 0;
}

/* CALL SITE: the file systems' emergency_sync. */
__weak void emergency_sync(void) {}

} // extern "C"
