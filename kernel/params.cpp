/*
 * Kernel and module parameters: the generic "name=value" parser and the
 * standard parameter types.
 *
 * The sysfs views (/sys/module/<name>/parameters, the "module" kset and the
 * version files of built-in modules) come with sysfs.
 */
#include <vorix/panic.h>
#include <vorix/mutex.h>
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/list.h>
#include <vorix/moduleparam.h>
#include <vorix/printk.h>
#include <vorix/cmdline.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/security.h>

namespace {

/* Strings param_set_charp() allocated; one pointing into the command line
 * is not on the list and is never freed. */
struct kmalloced_param {
	struct list_head list;
	char val[];
};

constinit LIST_HEAD(kmalloced_params);
constinit DEFINE_SPINLOCK(kmalloced_params_lock);

void *kmalloc_parameter(size_t size)
{
	auto *p = static_cast<kmalloced_param *>(kmalloc(sizeof(kmalloced_param) + size, GFP_KERNEL));
	if (!p)
		return nullptr;
	spin_lock(&kmalloced_params_lock);
	list_add(&p->list, &kmalloced_params);
	spin_unlock(&kmalloced_params_lock);
	return p->val;
}

/* Frees p if kmalloc_parameter() handed it out. */
void maybe_kfree_parameter(void *p)
{
	kmalloced_param *found = nullptr;
	spin_lock(&kmalloced_params_lock);
	kmalloced_param *it;
	list_for_each_entry(it, &kmalloced_params, list) {
		if (it->val == p) {
			list_del(&it->list);
			found = it;
			break;
		}
	}
	spin_unlock(&kmalloced_params_lock);
	kfree(found);
}

int parse_one(char *param, char *val, const char *doing, const kernel_param *params,
	      unsigned num_params, s16 min_level, s16 max_level, void *arg,
	      parse_unknown_fn handle_unknown)
{
	for (unsigned i = 0; i < num_params; i++) {
		if (!parameq(param, params[i].name))
			continue;
		if (params[i].level < min_level || params[i].level > max_level)
			return 0;
		if (!val && !(params[i].ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		int err;
		kernel_param_lock(params[i].mod);
		if (param_check_unsafe(&params[i]))
			err = params[i].ops->set(val, &params[i]);
		else
			err = -EPERM;
		kernel_param_unlock(params[i].mod);
		return err;
	}

	if (handle_unknown)
		return handle_unknown(param, val, doing, arg);
	return -ENOENT;
}

} // namespace

extern "C" char dash2underscore(char c)
{
	return c == '-' ? '_' : c;
}

extern "C" bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

extern "C" bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

extern "C" char *parse_args(const char *doing, char *args, const kernel_param *params,
			    unsigned num, s16 min_level, s16 max_level, void *arg,
			    parse_unknown_fn unknown)
{
	char *param, *val, *err = nullptr;

	args = skip_spaces(args);
	while (*args) {
		args = next_arg(args, &param, &val);
		/* A lone "--" hands the rest to whoever asked for it. */
		if (!val && !strcmp(param, "--"))
			return err ?: args;

		bool irq_was_disabled = irqs_disabled();
		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ?: "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ?: "", param);
			break;
		}
		err = static_cast<char *>(ERR_PTR(ret));
	}
	return err;
}

extern "C" bool param_check_unsafe(const kernel_param *kp)
{
	if ((kp->flags & KERNEL_PARAM_FL_HWPARAM) && security_locked_down(LOCKDOWN_MODULE_PARAMETERS))
		return false;
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		pr_notice("Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	}
	return true;
}

/* Every set and get runs under the owner's parameter lock: the module's
 * mutex, or param_lock for built-in parameters (the only kind until
 * loadable modules exist). */
static constinit DEFINE_MUTEX(param_lock);

static struct mutex *kparam_mutex(struct module *) RETURN_CAPABILITY(&param_lock) { return &param_lock; }

/* An array's elements are set one by one under the lock their owner took. */
static void check_kparam_locked(struct module *mod)
{
	BUG_ON(!mutex_is_locked(kparam_mutex(mod)));
}

extern "C" void kernel_param_lock(struct module *mod) ACQUIRE(kparam_mutex(mod))
{
	mutex_lock(kparam_mutex(mod));
}

extern "C" void kernel_param_unlock(struct module *mod) RELEASE(kparam_mutex(mod))
{
	mutex_unlock(kparam_mutex(mod));
}

/* ---- Integer types ---------------------------------------------------- */

#define STANDARD_PARAM_DEF(name, type, format, strtolfn)                               \
	extern "C" int param_set_##name(const char *val, const kernel_param *kp)        \
	{                                                                               \
		return strtolfn(val, 0, static_cast<type *>(kp->arg));                  \
	}                                                                               \
	extern "C" int param_get_##name(char *buffer, const kernel_param *kp)           \
	{                                                                               \
		return scnprintf(buffer, KPARAM_BUF_SIZE, format "\n",                  \
				 *static_cast<type *>(kp->arg));                        \
	}                                                                               \
	extern "C" const kernel_param_ops param_ops_##name = {                          \
		.flags = 0, .set = param_set_##name, .get = param_get_##name, .free = nullptr, \
	}

STANDARD_PARAM_DEF(byte, unsigned char, "%hhu", kstrtou8);
STANDARD_PARAM_DEF(short, short, "%hi", kstrtos16);
STANDARD_PARAM_DEF(ushort, unsigned short, "%hu", kstrtou16);
STANDARD_PARAM_DEF(int, int, "%i", kstrtoint);
STANDARD_PARAM_DEF(uint, unsigned int, "%u", kstrtouint);
STANDARD_PARAM_DEF(long, long, "%li", kstrtol);
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", kstrtoul);
STANDARD_PARAM_DEF(ullong, unsigned long long, "%llu", kstrtoull);
STANDARD_PARAM_DEF(hexint, unsigned int, "%#08x", kstrtouint);

extern "C" int param_set_uint_minmax(const char *val, const kernel_param *kp, unsigned int min,
				     unsigned int max)
{
	if (!val)
		return -EINVAL;
	unsigned int num;
	int ret = kstrtouint(val, 0, &num);
	if (ret)
		return ret;
	if (num < min || num > max)
		return -EINVAL;
	*static_cast<unsigned int *>(kp->arg) = num;
	return 0;
}

/* ---- Strings ------------------------------------------------------------ */

namespace {
constexpr size_t CHARP_MAX = 1024;
}

extern "C" int param_set_charp(const char *val, const kernel_param *kp)
{
	size_t len = strnlen(val, CHARP_MAX + 1);
	if (len > CHARP_MAX) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}

	auto **var = static_cast<char **>(kp->arg);
	/* Before the slab allocator runs, the command line itself is kept. */
	if (slab_is_available()) {
		char *copy = static_cast<char *>(kmalloc_parameter(len + 1));
		if (!copy)
			return -ENOMEM;
		memcpy(copy, val, len + 1);
		maybe_kfree_parameter(*var);
		*var = copy;
	} else {
		maybe_kfree_parameter(*var);
		*var = const_cast<char *>(val);
	}
	return 0;
}

extern "C" int param_get_charp(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, KPARAM_BUF_SIZE, "%s\n", *static_cast<char **>(kp->arg));
}

extern "C" void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*static_cast<char **>(arg));
}

extern "C" const kernel_param_ops param_ops_charp = {
	.flags = 0, .set = param_set_charp, .get = param_get_charp, .free = param_free_charp,
};

extern "C" int param_set_copystring(const char *val, const kernel_param *kp)
{
	const kparam_string *kps = kp->str;
	size_t len = strnlen(val, kps->maxlen);
	if (len == kps->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	memcpy(kps->string, val, len + 1);
	return 0;
}

extern "C" int param_get_string(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, KPARAM_BUF_SIZE, "%s\n", kp->str->string);
}

extern "C" const kernel_param_ops param_ops_string = {
	.flags = 0, .set = param_set_copystring, .get = param_get_string, .free = nullptr,
};

/* ---- Booleans ----------------------------------------------------------- */

extern "C" int param_set_bool(const char *val, const kernel_param *kp)
{
	/* A bare name means "on". */
	if (!val)
		val = "1";
	return kstrtobool(val, static_cast<bool *>(kp->arg));
}

extern "C" int param_get_bool(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, KPARAM_BUF_SIZE, "%c\n", *static_cast<bool *>(kp->arg) ? 'Y' : 'N');
}

extern "C" const kernel_param_ops param_ops_bool = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG, .set = param_set_bool, .get = param_get_bool, .free = nullptr,
};

extern "C" int param_set_bool_enable_only(const char *val, const kernel_param *kp)
{
	bool *var = static_cast<bool *>(kp->arg);
	bool value;
	kernel_param dummy = *kp;
	dummy.arg = &value;
	int err = param_set_bool(val, &dummy);
	if (err)
		return err;
	/* Once on, it stays on. */
	if (!value && *var)
		return -EROFS;
	if (value)
		err = param_set_bool(val, kp);
	return err;
}

extern "C" const kernel_param_ops param_ops_bool_enable_only = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = param_set_bool_enable_only,
	.get = param_get_bool,
	.free = nullptr,
};

extern "C" int param_set_invbool(const char *val, const kernel_param *kp)
{
	bool value;
	kernel_param dummy = *kp;
	dummy.arg = &value;
	int ret = param_set_bool(val, &dummy);
	if (ret == 0)
		*static_cast<bool *>(kp->arg) = !value;
	return ret;
}

extern "C" int param_get_invbool(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, KPARAM_BUF_SIZE, "%c\n", *static_cast<bool *>(kp->arg) ? 'N' : 'Y');
}

extern "C" const kernel_param_ops param_ops_invbool = {
	.flags = 0, .set = param_set_invbool, .get = param_get_invbool, .free = nullptr,
};

extern "C" int param_set_bint(const char *val, const kernel_param *kp)
{
	bool value;
	kernel_param dummy = *kp;
	dummy.arg = &value;
	int ret = param_set_bool(val, &dummy);
	if (ret == 0)
		*static_cast<int *>(kp->arg) = value;
	return ret;
}

extern "C" const kernel_param_ops param_ops_bint = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG, .set = param_set_bint, .get = param_get_int, .free = nullptr,
};

/* ---- Arrays ------------------------------------------------------------- */

namespace {

int param_array(struct module *mod, const char *name, const char *val, unsigned int max,
		void *elem, unsigned int elemsize,
		int (*set)(const char *, const kernel_param *), s8 level, unsigned int *num)
{
	kernel_param kp = {};
	kp.name = name;
	kp.mod = mod;
	kp.level = level;
	kp.arg = elem;

	*num = 0;
	char save;
	do {
		if (*num == max) {
			pr_err("%s: can only take %i arguments\n", name, max);
			return -EINVAL;
		}
		size_t len = strcspn(val, ",");
		save = val[len];
		const_cast<char *>(val)[len] = '\0';
		check_kparam_locked(mod);
		int ret = set(val, &kp);
		if (ret != 0)
			return ret;
		kp.arg = static_cast<char *>(kp.arg) + elemsize;
		val += len + 1;
		(*num)++;
	} while (save == ',');
	return 0;
}

int param_array_set(const char *val, const kernel_param *kp)
{
	const kparam_array *arr = kp->arr;
	unsigned int temp_num;
	return param_array(kp->mod, kp->name, val, arr->max, arr->elem, arr->elemsize,
			   arr->ops->set, kp->level, arr->num ?: &temp_num);
}

int param_array_get(char *buffer, const kernel_param *kp)
{
	const kparam_array *arr = kp->arr;
	kernel_param p = *kp;
	unsigned int count = arr->num ? *arr->num : arr->max;
	/* Each element is formatted alone, so the joined text can be kept
	 * inside the caller's buffer whatever the elements' lengths. */
	char *scratch = static_cast<char *>(kmalloc(KPARAM_BUF_SIZE, GFP_KERNEL));
	if (!scratch)
		return -ENOMEM;

	int off = 0;
	for (unsigned int i = 0; i < count; i++) {
		if (i)
			buffer[off - 1] = ',';
		p.arg = static_cast<char *>(arr->elem) + arr->elemsize * i;
		int ret = arr->ops->get(scratch, &p);
		if (ret < 0) {
			kfree(scratch);
			return ret;
		}
		int room = KPARAM_BUF_SIZE - 1 - off;
		if (ret > room)
			ret = room;
		memcpy(buffer + off, scratch, ret);
		off += ret;
		if (off == KPARAM_BUF_SIZE - 1)
			break;
	}
	buffer[off] = '\0';
	kfree(scratch);
	return off;
}

void param_array_free(void *arg)
{
	auto *arr = static_cast<const kparam_array *>(arg);
	if (!arr->ops->free)
		return;
	unsigned int count = arr->num ? *arr->num : arr->max;
	for (unsigned int i = 0; i < count; i++)
		arr->ops->free(static_cast<char *>(arr->elem) + arr->elemsize * i);
}

} // namespace

extern "C" const kernel_param_ops param_array_ops = {
	.flags = 0, .set = param_array_set, .get = param_array_get, .free = param_array_free,
};
