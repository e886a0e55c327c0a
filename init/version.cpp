/* The system's identification: the boot banner and the initial UTS names. */
#include <vorix/utsname.h>

#define VORIX_RELEASE "6.6.162-brenk-standard"
#define VORIX_VERSION "#1 SMP PREEMPT Thu Nov 19 05:05:32 UTC 2026"
#define VORIX_COMPILE_BY "vorix"
#define VORIX_COMPILE_HOST "malta"
#define VORIX_COMPILER "(GCC) 13.5.0, GNU ld (GNU Binutils) 2.42.0.20240723"

extern "C" {

constinit const char vorix_banner[] =
	"Vorix version " VORIX_RELEASE " (" VORIX_COMPILE_BY "@" VORIX_COMPILE_HOST ") (" VORIX_COMPILER
	") " VORIX_VERSION "\n";

constinit const char vorix_proc_banner[] =
	"%s version %s (" VORIX_COMPILE_BY "@" VORIX_COMPILE_HOST ") (" VORIX_COMPILER ") %s\n";

constinit uts_namespace init_uts_ns = {
	.name = {
		.sysname = "Vorix",
		.nodename = "(none)",
		.release = VORIX_RELEASE,
		.version = VORIX_VERSION,
		.machine = "mips",
		.domainname = "(none)",
	},
};

}
