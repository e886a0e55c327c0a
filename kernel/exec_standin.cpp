/*
 * Weak stand-ins for what user-mode helpers call of start-up and of
 * waiting for children before those land; each real definition replaces
 * its entry here.
 */
#include <vorix/errno.h>
#include <vorix/umh.h>

extern "C" {

/* CALL SITE: start-up's wait_for_initramfs; until the archive is unpacked
 * asynchronously there is nothing to wait for. */
__weak void wait_for_initramfs(void) {}

/* CALL SITE: kernel_wait of waiting for children; until it exists a
 * helper's exit status cannot be collected. */
__weak pid_t kernel_wait(pid_t, int *)
{
	return -ECHILD;
}

} // extern "C"
