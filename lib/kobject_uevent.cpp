/*
 * Uevents: an environment of KEY=VALUE strings in a fixed order, stamped
 * with a global sequence number and broadcast to the uevent sockets, plus
 * the synthetic events written to "uevent" attributes.
 */
#include <vorix/bug.h>
#include <vorix/ctype.h>
#include <vorix/kernel.h>
#include <vorix/kobject.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/uuid.h>

#include "kobject_uevent.h"

u64 uevent_seqnum;
static DEFINE_MUTEX(uevent_sock_mutex); /* uevent_seqnum and every broadcast */

void (*uevent_observer)(const char *action, const char *devpath, const struct kobj_uevent_env *env);

const char *const kobject_actions[] = {
	"add", "remove", "change", "move", "online", "offline", "bind", "unbind",
};

static int kobject_action_type(const char *buf, size_t count, enum kobject_action *type, const char **args)
{
	enum kobject_action action;
	size_t count_first;
	const char *args_start;
	int ret = -EINVAL;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;

	if (!count)
		goto out;

	args_start = strnchr(buf, count, ' ');
	if (args_start) {
		count_first = args_start - buf;
		args_start = args_start + 1;
	} else {
		count_first = count;
	}

	for (int i = 0; i < static_cast<int>(ARRAY_SIZE(kobject_actions)); i++) {
		action = static_cast<enum kobject_action>(i);
		if (strncmp(kobject_actions[action], buf, count_first) != 0)
			continue;
		if (kobject_actions[action][count_first] != '\0')
			continue;
		if (args)
			*args = args_start;
		*type = action;
		ret = 0;
		break;
	}
out:
	return ret;
}

static const char *action_arg_word_end(const char *buf, const char *buf_end, char delim)
{
	const char *next = buf;

	while (next <= buf_end && *next != delim)
		if (!isalnum(*next++))
			return nullptr;

	if (next == buf)
		return nullptr;

	return next;
}

static int kobject_action_args(const char *buf, size_t count, struct kobj_uevent_env **ret_env)
{
	struct kobj_uevent_env *env = nullptr;
	const char *next, *buf_end, *key;
	int key_len;
	int r = -EINVAL;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;

	if (!count)
		return -EINVAL;

	env = static_cast<struct kobj_uevent_env *>(kzalloc(sizeof(*env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;

	/* The first argument is the UUID. */
	if (count < UUID_STRING_LEN || !uuid_is_valid(buf) || add_uevent_var(env, "SYNTH_UUID=%.*s", UUID_STRING_LEN, buf))
		goto out;

	/* The rest are "KEY=VALUE" pairs, each after a single space. */
	buf_end = buf + count - 1;
	next = buf + UUID_STRING_LEN;

	while (next <= buf_end) {
		if (*next != ' ')
			goto out;

		/* Skip the space. */
		key = ++next;
		if (key > buf_end)
			goto out;

		buf = next;
		next = action_arg_word_end(buf, buf_end, '=');
		if (!next || next > buf_end || *next != '=')
			goto out;
		key_len = next - buf;

		/* Skip the '='. */
		if (++next > buf_end)
			goto out;

		buf = next;
		next = action_arg_word_end(buf, buf_end, ' ');
		if (!next)
			goto out;

		if (add_uevent_var(env, "SYNTH_ARG_%.*s=%.*s", key_len, key, static_cast<int>(next - buf), buf))
			goto out;
	}

	r = 0;
out:
	if (r)
		kfree(env);
	else
		*ret_env = env;
	return r;
}

int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count)
{
	char *no_uuid_envp[] = { const_cast<char *>("SYNTH_UUID=0"), nullptr };
	enum kobject_action action;
	const char *action_args;
	struct kobj_uevent_env *env;
	const char *msg = nullptr, *devpath;
	int r;

	r = kobject_action_type(buf, count, &action, &action_args);
	if (r) {
		msg = "unknown uevent action string";
		goto out;
	}

	if (!action_args) {
		r = kobject_uevent_env(kobj, action, no_uuid_envp);
		goto out;
	}

	r = kobject_action_args(action_args, count - (action_args - buf), &env);
	if (r == -EINVAL) {
		msg = "incorrect uevent action arguments";
		goto out;
	}

	if (r)
		goto out;

	r = kobject_uevent_env(kobj, action, env->envp);
	kfree(env);
out:
	if (r) {
		devpath = kobject_get_path(kobj, GFP_KERNEL);
		pr_warn("synth uevent: %s: %s\n", devpath ?: "unknown device", msg ?: "failed to send uevent");
		kfree(devpath);
	}
	return r;
}

/* Removes every MODALIAS= variable: a driver is gone, nothing to load. */
static void zap_modalias_env(struct kobj_uevent_env *env)
{
	static const char modalias_prefix[] = "MODALIAS=";
	size_t len;
	int i, j;

	for (i = 0; i < env->envp_idx;) {
		if (strncmp(env->envp[i], modalias_prefix, sizeof(modalias_prefix) - 1)) {
			i++;
			continue;
		}

		len = strlen(env->envp[i]) + 1;

		if (i != env->envp_idx - 1) {
			memmove(env->envp[i], env->envp[i + 1], env->buflen - len);

			for (j = i; j < env->envp_idx - 1; j++)
				env->envp[j] = env->envp[j + 1] - len;
		}

		env->envp_idx--;
		env->buflen -= len;
	}
}

/* The sequence number in decimal: 32-bit division while it fits, which
 * it does for the first four billion events. */
static int add_uevent_seqnum(struct kobj_uevent_env *env, u64 seqnum)
{
	char text[sizeof("SEQNUM=") + 10];
	char digits[10];
	size_t n = 0, len = sizeof("SEQNUM=") - 1;
	u32 v = static_cast<u32>(seqnum);

	if (seqnum >> 32)
		return add_uevent_var(env, "SEQNUM=%llu", static_cast<unsigned long long>(seqnum));
	do {
		digits[n++] = static_cast<char>('0' + v % 10);
		v /= 10;
	} while (v);
	memcpy(text, "SEQNUM=", len);
	while (n)
		text[len++] = digits[--n];
	text[len] = '\0';
	return add_uevent_var(env, "%s", text);
}

/* Under uevent_sock_mutex. */
static int kobject_uevent_net_broadcast(struct kobject *kobj, struct kobj_uevent_env *env,
					const char *action_string, const char *devpath)
{
	if (uevent_observer)
		uevent_observer(action_string, devpath, env);
	/* CALL SITE: the datagram "<action>@<devpath>" with the environment,
	 * multicast on group 1 of every uevent socket (or the tag namespace's
	 * own), once netlink sockets exist; until then no one can listen, and
	 * an event without listeners is a success. */
	return 0;
}

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	struct kobj_uevent_env *env;
	const char *action_string = kobject_actions[action];
	const char *devpath = nullptr;
	const char *subsystem;
	struct kobject *top_kobj;
	struct kset *kset;
	const struct kset_uevent_ops *uevent_ops;
	int i = 0;
	int retval = 0;

	/* Mark "remove" at entry, whatever the outcome, so that the kobject
	 * layer does not send a second one. */
	if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	/* Search the kset we belong to. */
	top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;

	if (!top_kobj->kset)
		return -EINVAL;

	kset = top_kobj->kset;
	uevent_ops = kset->uevent_ops;

	if (kobj->uevent_suppress)
		return 0;
	if (uevent_ops && uevent_ops->filter)
		if (!uevent_ops->filter(kobj))
			return 0;

	if (uevent_ops && uevent_ops->name)
		subsystem = uevent_ops->name(kobj);
	else
		subsystem = kobject_name(&kset->kobj);
	if (!subsystem)
		return 0;

	/* Only the counts and the list end need clearing: every variable is
	 * written before it is listed. */
	env = static_cast<struct kobj_uevent_env *>(kmalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	memset(env->argv, 0, sizeof(env->argv));
	env->envp[0] = nullptr;
	env->envp_idx = 0;
	env->buflen = 0;

	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}

	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	if (retval)
		goto exit;

	if (envp_ext) {
		for (i = 0; envp_ext[i]; i++) {
			retval = add_uevent_var(env, "%s", envp_ext[i]);
			if (retval)
				goto exit;
		}
	}

	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(kobj, env);
		if (retval)
			goto exit;
	}

	switch (action) {
	case KOBJ_ADD:
		/* Announced: the kobject layer sends "remove" when it goes. */
		kobj->state_add_uevent_sent = 1;
		break;
	case KOBJ_UNBIND:
		zap_modalias_env(env);
		break;
	default:
		break;
	}

	mutex_lock(&uevent_sock_mutex);
	retval = add_uevent_seqnum(env, ++uevent_seqnum);
	if (retval) {
		mutex_unlock(&uevent_sock_mutex);
		goto exit;
	}
	retval = kobject_uevent_net_broadcast(kobj, env, action_string, devpath);
	mutex_unlock(&uevent_sock_mutex);

exit:
	kfree(devpath);
	kfree(env);
	return retval;
}

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

/*
 * Most variables are text and "%s" conversions only ("ACTION=%s",
 * "MODALIAS=%s%s"); those are copied as they are, which costs a fraction
 * of the general formatting. The result is vsnprintf's: the full length,
 * the text cut to fit with its terminating NUL. -1 for other formats.
 */
static int uevent_copy_strings(char *buf, size_t size, const char *format, va_list args)
{
	const char *f;
	size_t len = 0;

	for (f = format; *f; f++)
		if (f[0] == '%' && f[1] != 's')
			return -1;

	for (f = format; *f; f++) {
		const char *s = f;
		size_t n = 0;

		if (*f == '%') {
			s = va_arg(args, const char *);
			if (!s)
				s = "(null)";
			while (s[n])
				n++;
			f++;
		} else {
			while (f[n] && f[n] != '%')
				n++;
			f += n - 1;
		}
		if (len + n < size)
			memcpy(buf + len, s, n);
		else
			for (size_t i = 0; len + i + 1 < size; i++)
				buf[len + i] = s[i];
		len += n;
	}
	if (size)
		buf[len < size ? len : size - 1] = '\0';
	return static_cast<int>(len);
}

int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...)
{
	char *buf = &env->buf[env->buflen];
	size_t size = sizeof(env->buf) - env->buflen;
	va_list args;
	int len;

	if (env->envp_idx >= static_cast<int>(ARRAY_SIZE(env->envp))) {
		WARN(1, KERN_ERR "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}

	va_start(args, format);
	len = uevent_copy_strings(buf, size, format, args);
	va_end(args);
	if (len < 0) {
		va_start(args, format);
		len = vsnprintf(buf, size, format, args);
		va_end(args);
	}

	if (len >= static_cast<int>(size)) {
		WARN(1, KERN_ERR "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}

	env->envp[env->envp_idx++] = buf;
	if (env->envp_idx < static_cast<int>(ARRAY_SIZE(env->envp)))
		env->envp[env->envp_idx] = nullptr;
	env->buflen += len + 1;
	return 0;
}
