/*
 * The firmware's arguments and environment. The environment comes in two
 * layouts: "name=value" strings, or alternating name and value pointers; the
 * first entry tells which.
 */
#include <asm/fw/fw.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/string.h>

extern "C" {
int fw_argc;
int *_fw_argv;
int *_fw_envp;
char arcs_cmdline[COMMAND_LINE_SIZE];
}

namespace {

const char *fw_argv(int i) { return reinterpret_cast<const char *>(_fw_argv[i]); }
char *fw_envp(int i) { return reinterpret_cast<char *>(_fw_envp[i]); }

} // namespace

extern "C" void __init fw_init_cmdline(void)
{
	/* Only kernel-segment pointers are trusted: anything else is no vector. */
	if (static_cast<long>(fw_arg0) < 0 || static_cast<long>(fw_arg1) >= 0) {
		fw_argc = 0;
		_fw_argv = nullptr;
	} else {
		fw_argc = fw_arg0 & 0xffff;
		_fw_argv = reinterpret_cast<int *>(fw_arg1);
	}
	_fw_envp = static_cast<long>(fw_arg2) < 0 ? reinterpret_cast<int *>(fw_arg2) : nullptr;

	for (int i = 1; i < fw_argc; i++) {
		strlcat(arcs_cmdline, fw_argv(i), COMMAND_LINE_SIZE);
		if (i < fw_argc - 1)
			strlcat(arcs_cmdline, " ", COMMAND_LINE_SIZE);
	}
}

extern "C" char *__init fw_getcmdline(void)
{
	return arcs_cmdline;
}

extern "C" char *fw_getenv(const char *name)
{
	if (!_fw_envp || !_fw_envp[0])
		return nullptr;
	bool combined = strchr(fw_envp(0), '=') != nullptr;
	size_t len = strlen(name);
	for (int i = 0; fw_envp(i);) {
		char *entry = fw_envp(i);
		if (combined) {
			if (!strncmp(name, entry, len) && entry[len] == '=')
				return entry + len + 1;
			i += 1;
		} else {
			if (!strncmp(name, entry, len))
				return fw_envp(i + 1);
			i += 2;
		}
	}
	return nullptr;
}

extern "C" unsigned long fw_getenvl(const char *name)
{
	char *value = fw_getenv(name);
	unsigned long v;
	/* The whole value must be a number; anything else counts as missing. */
	if (!value || kstrtoul(value, 0, &v))
		return 0;
	return v;
}
