/* System identification as uname reports it. */
#pragma once

#include <vorix/compiler.h>
#include <uapi/vorix/utsname.h>

struct uts_namespace {
	struct new_utsname name;
};

EXTERN_C struct uts_namespace init_uts_ns;
EXTERN_C const char vorix_banner[];
EXTERN_C const char vorix_proc_banner[];
