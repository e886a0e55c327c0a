/*
 * Weak stand-ins for what the time system calls ask of layers that do not
 * exist yet; each real definition replaces its entry here.
 */
#include <vorix/capability.h>
#include <vorix/errno.h>
#include <vorix/timekeeping.h>

extern "C" {

/* CALL SITE: the security framework's security_settime64; until its hook
 * dispatch exists the capability module's rule stands alone: setting the
 * clock takes CAP_SYS_TIME. */
__weak int security_settime64(const struct timespec64 *, const struct timezone *)
{
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

} // extern "C"
