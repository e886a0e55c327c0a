/*
 * What the stop paths call of subsystems that are not built yet; each has a
 * weak definition in reboot_standin.cpp that the real one replaces.
 */
#pragma once

#include <vorix/compiler.h>

#define UMH_NO_WAIT   0x0
#define UMH_WAIT_EXEC 0x1 /* wait until the program has started */
#define UMH_WAIT_PROC 0x2 /* wait until it has ended */

extern "C" {
/* Starts a user-space program from the kernel. */
int call_usermodehelper(const char *path, char **argv, char **envp, int wait);
/* Refuses new user-space helpers and waits for those being started. */
int usermodehelper_disable(void);
/* Starts writing back every file system's dirty data. */
void emergency_sync(void);
}
