/*
 * Weak stand-ins for what user-mode helpers call of start-up before it
 * lands; each real definition replaces its entry here.
 */
#include <vorix/errno.h>
#include <vorix/umh.h>

extern "C" {

/* CALL SITE: start-up's wait_for_initramfs; until the archive is unpacked
 * asynchronously there is nothing to wait for. */
__weak void wait_for_initramfs(void) {}

} // extern "C"
