/*
 * Modules as sysfs sees them: /sys/module/<name> for every loaded module
 * and for every built-in one that has parameters, a version or drivers.
 */
#pragma once

#include <asm/module.h>
#include <vorix/kobject.h>
#include <vorix/types.h>

#define MODULE_NAME_LEN (64 - sizeof(unsigned long))

/* A loaded module, as far as the processor's relocation code reads it;
 * the module loader keeps the rest. */
struct module {
	char name[MODULE_NAME_LEN];
	struct mod_arch_specific arch;
};
struct module_param_attrs;
struct completion;

struct module_kobject {
	struct kobject kobj;
	struct module *mod;             /* null for a built-in module */
	struct kobject *drivers_dir;    /* "drivers", made by the first driver */
	struct module_param_attrs *mp;  /* the "parameters" group */
	struct completion *kobj_completion;
};

struct module_attribute {
	struct attribute attr;
	ssize_t (*show)(struct module_attribute *, struct module_kobject *, char *);
	ssize_t (*store)(struct module_attribute *, struct module_kobject *, const char *, size_t count);
	void (*setup)(struct module *, const char *);
	int (*test)(struct module *);
	void (*free)(struct module *);
};

extern "C" {
extern struct kset *module_kset;
extern const struct kobj_type module_ktype;

/* /sys/module/<name>, created when absent; returned with a reference. */
struct module_kobject *lookup_or_create_module_kobject(const char *name);
}
