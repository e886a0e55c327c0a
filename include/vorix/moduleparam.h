/*
 * Kernel and module parameters: named, typed variables that can be set from
 * text - the boot command line, a module's load arguments, and later the
 * files under /sys/module/<module>/parameters.
 *
 * A built-in parameter is a `kernel_param` row in the image's `__param`
 * section; its name is the module name, a dot and the parameter name, or the
 * bare name for the kernel's own core parameters. A file that declares
 * parameters of a module defines MODULE_PARAM_PREFIX ("name.") before it
 * includes this header.
 *
 *   static int retries = 3;
 *   module_param(retries, int, 0644);          // "<prefix>retries=5"
 *   core_param(panic, panic_timeout, int, 0644); // "panic=10"
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/kernel.h>
#include <vorix/types.h>

#ifndef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX ""
#endif

/* Size of the buffer a getter writes into. */
#define KPARAM_BUF_SIZE 4096

struct module;
struct kernel_param;

/* The type accepts a bare name without "=" and value. */
#define KERNEL_PARAM_OPS_FL_NOARG 1

struct kernel_param_ops {
	unsigned int flags;
	/* Parses val (null for a bare name) into the variable: 0 or -errno. */
	int (*set)(const char *val, const struct kernel_param *kp);
	/* Writes the value and a newline into a KPARAM_BUF_SIZE buffer. */
	int (*get)(char *buffer, const struct kernel_param *kp);
	/* Releases what set allocated; optional. */
	void (*free)(void *arg);
};

/* Setting it taints the kernel. */
#define KERNEL_PARAM_FL_UNSAFE  1
/* A hardware parameter that a lock-down of module parameters forbids. */
#define KERNEL_PARAM_FL_HWPARAM 2

struct kparam_string {
	unsigned int maxlen; /* including the terminating NUL */
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num; /* receives the element count; may be null */
	const struct kernel_param_ops *ops;
	void *elem;
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	u16 perm;
	s8 level;
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};
static_assert(sizeof(struct kernel_param) == 20);
static_assert(__builtin_offsetof(struct kernel_param, perm) == 12);
static_assert(__builtin_offsetof(struct kernel_param, level) == 14);
static_assert(__builtin_offsetof(struct kernel_param, arg) == 16);

EXTERN_C const struct kernel_param __start___param[], __stop___param[];

/* The owner of a built-in parameter. */
#define THIS_MODULE ((struct module *)nullptr)

/* Permissions must be octal literals a reader can check: no world write. */
#define VERIFY_OCTAL_PERMISSIONS(perm)                                                  \
	static_cast<u16>((perm) +                                                       \
			 0 * sizeof(char[((perm) >= 0 && (perm) <= 0777 && !((perm) & 2)) ? 1 : -1]))

#define __module_param_call(prefix, name, ops, argfield, perm, level, flags)            \
	static const char __param_str_##name[] = prefix #name;                          \
	static const struct kernel_param __param_##name __used __section("__param")      \
		__aligned(sizeof(void *)) = {__param_str_##name, THIS_MODULE, ops,       \
					     VERIFY_OCTAL_PERMISSIONS(perm), level, flags, \
					     {argfield}}

/* Type checks: the variable must have the parameter type's C type. */
#define __param_check(name, p, type) \
	static_assert(__is_same(__typeof__(*(p)), type), "parameter " #name " is not of type " #type)

typedef char *charp;

#define param_check_byte(name, p)      __param_check(name, p, unsigned char)
#define param_check_short(name, p)     __param_check(name, p, short)
#define param_check_ushort(name, p)    __param_check(name, p, unsigned short)
#define param_check_int(name, p)       __param_check(name, p, int)
#define param_check_uint(name, p)      __param_check(name, p, unsigned int)
#define param_check_long(name, p)      __param_check(name, p, long)
#define param_check_ulong(name, p)     __param_check(name, p, unsigned long)
#define param_check_ullong(name, p)    __param_check(name, p, unsigned long long)
#define param_check_hexint(name, p)    __param_check(name, p, unsigned int)
#define param_check_charp(name, p)     __param_check(name, p, char *)
#define param_check_bool(name, p)      __param_check(name, p, bool)
#define param_check_bool_enable_only(name, p) __param_check(name, p, bool)
#define param_check_invbool(name, p)   __param_check(name, p, bool)
#define param_check_bint(name, p)      __param_check(name, p, int)

#define module_param_cb(name, ops, argp, perm) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, .arg = (void *)(argp), perm, -1, 0)
#define module_param_cb_unsafe(name, ops, argp, perm)                                     \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, .arg = (void *)(argp), perm, -1, \
			    KERNEL_PARAM_FL_UNSAFE)

#define module_param_named(name, value, type, perm) \
	param_check_##type(name, &(value));          \
	module_param_cb(name, &param_ops_##type, &value, perm)
#define module_param_named_unsafe(name, value, type, perm) \
	param_check_##type(name, &(value));                 \
	module_param_cb_unsafe(name, &param_ops_##type, &value, perm)
#define module_param(name, type, perm) module_param_named(name, name, type, perm)
#define module_param_unsafe(name, type, perm) module_param_named_unsafe(name, name, type, perm)

#define module_param_hw_named(name, value, type, hwtype, perm)                           \
	param_check_##type(name, &(value));                                               \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_##type, .arg = &(value), \
			    perm, -1, KERNEL_PARAM_FL_HWPARAM)
#define module_param_hw(name, type, hwtype, perm) module_param_hw_named(name, name, type, hwtype, perm)

/* A parameter applied when the start-up reaches initialisation level `level`
 * rather than in the main boot pass. */
#define __level_param_cb(name, ops, argp, perm, level) \
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, .arg = (void *)(argp), perm, level, 0)
#define core_param_cb(name, ops, arg, perm)     __level_param_cb(name, ops, arg, perm, 1)
#define postcore_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 2)
#define arch_param_cb(name, ops, arg, perm)     __level_param_cb(name, ops, arg, perm, 3)
#define subsys_param_cb(name, ops, arg, perm)   __level_param_cb(name, ops, arg, perm, 4)
#define fs_param_cb(name, ops, arg, perm)       __level_param_cb(name, ops, arg, perm, 5)
#define device_param_cb(name, ops, arg, perm)   __level_param_cb(name, ops, arg, perm, 6)
#define late_param_cb(name, ops, arg, perm)     __level_param_cb(name, ops, arg, perm, 7)

/* A core parameter: set by its bare name on the boot command line. */
#define core_param(name, var, type, perm) \
	param_check_##type(name, &(var));   \
	__module_param_call("", name, &param_ops_##type, .arg = &(var), perm, -1, 0)
#define core_param_unsafe(name, var, type, perm)                                      \
	param_check_##type(name, &(var));                                              \
	__module_param_call("", name, &param_ops_##type, .arg = &(var), perm, -1,      \
			    KERNEL_PARAM_FL_UNSAFE)

/* A fixed-size character buffer. */
#define module_param_string(name, string, len, perm)                                      \
	static const struct kparam_string __param_string_##name = {len, string};          \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_ops_string,                 \
			    .str = &__param_string_##name, perm, -1, 0)

/* An array of up to ARRAY_SIZE(array) elements, "1,2,3" on the command line. */
#define module_param_array_named(name, array, type, nump, perm)                           \
	param_check_##type(name, &(array)[0]);                                             \
	static const struct kparam_array __param_arr_##name = {                           \
		ARRAY_SIZE(array), sizeof((array)[0]), nump, &param_ops_##type, array};    \
	__module_param_call(MODULE_PARAM_PREFIX, name, &param_array_ops,                  \
			    .arr = &__param_arr_##name, perm, -1, 0)
#define module_param_array(name, type, nump, perm) module_param_array_named(name, name, type, nump, perm)

extern "C" {

/* Handler of a word that matches no parameter: 0 accepts it. */
typedef int (*parse_unknown_fn)(char *param, char *val, const char *doing, void *arg);

/*
 * Cuts args up in place and applies every "name[=value]" word. Returns null
 * when all words were consumed without error, the text after a lone "--"
 * when no error came before it, or ERR_PTR of the last failed word's error.
 */
char *parse_args(const char *doing, char *args, const struct kernel_param *params,
		 unsigned int num, s16 min_level, s16 max_level, void *arg,
		 parse_unknown_fn unknown);

/* Names compare equal when "-" and "_" are taken as the same character. */
bool parameqn(const char *name1, const char *name2, size_t n);
bool parameq(const char *name1, const char *name2);
/* The character at name[n] of parameqn, folded ("-" becomes "_"). */
char dash2underscore(char c);

bool param_check_unsafe(const struct kernel_param *kp);
void kernel_param_lock(struct module *mod);
void kernel_param_unlock(struct module *mod);

extern const struct kernel_param_ops param_ops_byte;
extern const struct kernel_param_ops param_ops_short;
extern const struct kernel_param_ops param_ops_ushort;
extern const struct kernel_param_ops param_ops_int;
extern const struct kernel_param_ops param_ops_uint;
extern const struct kernel_param_ops param_ops_long;
extern const struct kernel_param_ops param_ops_ulong;
extern const struct kernel_param_ops param_ops_ullong;
extern const struct kernel_param_ops param_ops_hexint;
extern const struct kernel_param_ops param_ops_charp;
extern const struct kernel_param_ops param_ops_bool;
extern const struct kernel_param_ops param_ops_bool_enable_only;
extern const struct kernel_param_ops param_ops_invbool;
extern const struct kernel_param_ops param_ops_bint;
extern const struct kernel_param_ops param_ops_string;
extern const struct kernel_param_ops param_array_ops;

int param_set_byte(const char *val, const struct kernel_param *kp);
int param_get_byte(char *buffer, const struct kernel_param *kp);
int param_set_short(const char *val, const struct kernel_param *kp);
int param_get_short(char *buffer, const struct kernel_param *kp);
int param_set_ushort(const char *val, const struct kernel_param *kp);
int param_get_ushort(char *buffer, const struct kernel_param *kp);
int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);
int param_set_uint(const char *val, const struct kernel_param *kp);
int param_get_uint(char *buffer, const struct kernel_param *kp);
int param_set_uint_minmax(const char *val, const struct kernel_param *kp, unsigned int min,
			  unsigned int max);
int param_set_long(const char *val, const struct kernel_param *kp);
int param_get_long(char *buffer, const struct kernel_param *kp);
int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);
int param_set_ullong(const char *val, const struct kernel_param *kp);
int param_get_ullong(char *buffer, const struct kernel_param *kp);
int param_set_hexint(const char *val, const struct kernel_param *kp);
int param_get_hexint(char *buffer, const struct kernel_param *kp);
int param_set_charp(const char *val, const struct kernel_param *kp);
int param_get_charp(char *buffer, const struct kernel_param *kp);
void param_free_charp(void *arg);
int param_set_bool(const char *val, const struct kernel_param *kp);
int param_get_bool(char *buffer, const struct kernel_param *kp);
int param_set_bool_enable_only(const char *val, const struct kernel_param *kp);
int param_set_invbool(const char *val, const struct kernel_param *kp);
int param_get_invbool(char *buffer, const struct kernel_param *kp);
int param_set_bint(const char *val, const struct kernel_param *kp);
int param_set_copystring(const char *val, const struct kernel_param *kp);
int param_get_string(char *buffer, const struct kernel_param *kp);

} // extern "C"
