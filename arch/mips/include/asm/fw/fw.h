/* The board firmware's hand-over: argument vector and environment. */
#pragma once

#include <vorix/compiler.h>

#define COMMAND_LINE_SIZE 4096

EXTERN_C unsigned long fw_arg0, fw_arg1, fw_arg2, fw_arg3;
EXTERN_C int fw_argc;
EXTERN_C int *_fw_argv;
EXTERN_C int *_fw_envp;
EXTERN_C char arcs_cmdline[COMMAND_LINE_SIZE];

EXTERN_C void fw_init_cmdline(void);
EXTERN_C char *fw_getcmdline(void);
EXTERN_C char *fw_getenv(const char *name);
EXTERN_C unsigned long fw_getenvl(const char *name);
