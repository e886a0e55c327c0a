/*
 * File-system contexts: building one mount or reconfiguration request,
 * feeding it parameters, logging messages for the requester, and the
 * adapter for types that only have the monolithic mount operation.
 */
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/user_namespace.h>

#include <vorix/dcache.h>
#include "internal.h"

enum legacy_fs_param : u8 {
	LEGACY_FS_UNSET_PARAMS = 0,
	LEGACY_FS_MONOLITHIC_PARAMS = 1,
	LEGACY_FS_INDIVIDUAL_PARAMS = 2,
};

struct legacy_fs_context {
	char *legacy_data; /* owned only for individual parameters */
	size_t data_size;
	enum legacy_fs_param param_type;
};

static constexpr size_t LEGACY_DATA_SIZE = 4096;

static int legacy_init_fs_context(struct fs_context *fc);

/* The super-block flag keywords every request understands. */
static const struct {
	const char *key;
	unsigned int set, clear;
} common_sb_flags[] = {
	{"dirsync", SB_DIRSYNC, 0},     {"lazytime", SB_LAZYTIME, 0}, {"mand", SB_MANDLOCK, 0},
	{"ro", SB_RDONLY, 0},           {"sync", SB_SYNCHRONOUS, 0},  {"async", 0, SB_SYNCHRONOUS},
	{"nolazytime", 0, SB_LAZYTIME}, {"nomand", 0, SB_MANDLOCK},   {"rw", 0, SB_RDONLY},
};

static int vfs_parse_sb_flag(struct fs_context *fc, const char *key)
{
	for (const auto &f : common_sb_flags) {
		if (strcmp(key, f.key) == 0) {
			fc->sb_flags |= f.set;
			fc->sb_flags &= ~f.clear;
			fc->sb_flags_mask |= f.set | f.clear;
			return 0;
		}
	}
	return -ENOPARAM;
}

extern "C" {

void logfc(struct fc_log *log, const char *prefix, char level, const char *fmt, ...)
{
	va_list va;
	struct va_format vaf = {.fmt = fmt, .va = &va};

	va_start(va, fmt);
	if (!log) {
		const char *sep = prefix ? ": " : "";

		if (!prefix)
			prefix = "";
		switch (level) {
		case 'e':
			printk(KERN_ERR "%s%s%pV\n", prefix, sep, &vaf);
			break;
		case 'w':
			printk(KERN_WARNING "%s%s%pV\n", prefix, sep, &vaf);
			break;
		default:
			printk(KERN_NOTICE "%s%s%pV\n", prefix, sep, &vaf);
			break;
		}
	} else {
		unsigned int logsize = ARRAY_SIZE(log->buffer);
		char *q = kasprintf(GFP_KERNEL, "%c %s%s%pV\n", level, prefix ? prefix : "", prefix ? ": " : "",
				    &vaf);
		u8 index = log->head & (logsize - 1);

		if (static_cast<u8>(log->head - log->tail) == logsize) {
			/* Full: the oldest message makes room. */
			if (log->need_free & (1u << index))
				kfree(log->buffer[index]);
			log->tail++;
		}
		log->buffer[index] = q ? q : const_cast<char *>("OOM: Can't store error string");
		if (q)
			log->need_free |= static_cast<u8>(1u << index);
		else
			log->need_free &= static_cast<u8>(~(1u << index));
		log->head++;
	}
	va_end(va);
}

} // extern "C"

static void put_fc_log(struct fs_context *fc)
{
	struct fc_log *log = fc->log.log;

	if (log && refcount_dec_and_test(&log->usage)) {
		fc->log.log = nullptr;
		for (unsigned int i = 0; i < ARRAY_SIZE(log->buffer); i++) {
			if (log->need_free & (1u << i))
				kfree(log->buffer[i]);
		}
		kfree(log);
	}
}

static struct fs_context *alloc_fs_context(struct file_system_type *fs_type, struct dentry *reference,
					   unsigned int sb_flags, unsigned int sb_flags_mask,
					   enum fs_context_purpose purpose)
{
	struct fs_context *fc = static_cast<struct fs_context *>(kzalloc(sizeof(*fc), GFP_KERNEL_ACCOUNT));

	if (!fc)
		return static_cast<struct fs_context *>(ERR_PTR(-ENOMEM));
	fc->purpose = purpose;
	fc->sb_flags = sb_flags;
	fc->sb_flags_mask = sb_flags_mask;
	fc->fs_type = get_filesystem(fs_type);
	fc->cred = get_cred(current_cred());
	/* CALL SITE: network namespaces; none exist, so the request has none. */
	fc->net_ns = nullptr;
	fc->log.prefix = fs_type->name;
	mutex_init(&fc->uapi_mutex);

	switch (purpose) {
	case FS_CONTEXT_FOR_MOUNT:
		fc->user_ns = get_user_ns(fc->cred->user_ns);
		break;
	case FS_CONTEXT_FOR_SUBMOUNT:
		fc->user_ns = get_user_ns(reference->d_sb->s_user_ns);
		break;
	case FS_CONTEXT_FOR_RECONFIGURE: {
		struct super_block *sb = reference->d_sb;

		atomic_inc(&sb->s_active);
		fc->user_ns = get_user_ns(sb->s_user_ns);
		fc->root = dget(reference);
		break;
	}
	}

	int (*init_fs_context)(struct fs_context *) = fc->fs_type->init_fs_context;

	if (!init_fs_context)
		init_fs_context = legacy_init_fs_context;
	int ret = init_fs_context(fc);

	if (ret < 0) {
		put_fs_context(fc);
		return static_cast<struct fs_context *>(ERR_PTR(ret));
	}
	fc->need_free = true;
	return fc;
}

extern "C" {

struct fs_context *fs_context_for_mount(struct file_system_type *fs_type, unsigned int sb_flags)
{
	return alloc_fs_context(fs_type, nullptr, sb_flags, 0, FS_CONTEXT_FOR_MOUNT);
}

struct fs_context *fs_context_for_reconfigure(struct dentry *dentry, unsigned int sb_flags,
					      unsigned int sb_flags_mask)
{
	return alloc_fs_context(dentry->d_sb->s_type, dentry, sb_flags, sb_flags_mask,
				FS_CONTEXT_FOR_RECONFIGURE);
}

struct fs_context *fs_context_for_submount(struct file_system_type *type, struct dentry *reference)
{
	/* CALL SITE: the security modules' submount hook; none exist, so the
	 * submount has no options to inherit. */
	return alloc_fs_context(type, reference, 0, 0, FS_CONTEXT_FOR_SUBMOUNT);
}

struct fs_context *vfs_dup_fs_context(struct fs_context *src_fc)
{
	if (!src_fc->ops->dup)
		return static_cast<struct fs_context *>(ERR_PTR(-EOPNOTSUPP));
	struct fs_context *fc = static_cast<struct fs_context *>(kmemdup(src_fc, sizeof(*src_fc), GFP_KERNEL));

	if (!fc)
		return static_cast<struct fs_context *>(ERR_PTR(-ENOMEM));
	mutex_init(&fc->uapi_mutex);
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->source = nullptr;
	fc->security = nullptr;
	get_filesystem(fc->fs_type);
	get_user_ns(fc->user_ns);
	get_cred(fc->cred);
	if (fc->log.log)
		refcount_inc(&fc->log.log->usage);

	int ret = fc->ops->dup(fc, src_fc);

	if (ret < 0) {
		put_fs_context(fc);
		return static_cast<struct fs_context *>(ERR_PTR(ret));
	}
	return fc;
}

void put_fs_context(struct fs_context *fc)
{
	if (fc->root) {
		struct super_block *sb = fc->root->d_sb;

		dput(fc->root);
		fc->root = nullptr;
		deactivate_super(sb);
	}
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	/* CALL SITE: the security modules' free_mnt_opts; none exist, so there
	 * are no options to free. */
	if (fc->user_ns)
		put_user_ns(fc->user_ns);
	put_cred(fc->cred);
	put_fc_log(fc);
	put_filesystem(fc->fs_type);
	kfree(fc->source);
	kfree(fc);
}

int vfs_parse_fs_param_source(struct fs_context *fc, struct fs_parameter *param)
{
	if (strcmp(param->key, "source") != 0)
		return -ENOPARAM;
	if (param->type != fs_value_is_string)
		return invalf(fc, "Non-string source");
	if (fc->source)
		return invalf(fc, "Multiple sources");
	fc->source = param->string;
	param->string = nullptr;
	return 0;
}

int vfs_parse_fs_param(struct fs_context *fc, struct fs_parameter *param)
{
	int ret;

	if (!param->key)
		return invalf(fc, "Unnamed parameter\n");
	ret = vfs_parse_sb_flag(fc, param->key);
	if (ret != -ENOPARAM)
		return ret;
	/* CALL SITE: the security modules' parameter hook; none exist, so no
	 * parameter is theirs. */
	if (fc->ops->parse_param) {
		ret = fc->ops->parse_param(fc, param);
		if (ret != -ENOPARAM)
			return ret;
	}
	ret = vfs_parse_fs_param_source(fc, param);
	if (ret != -ENOPARAM)
		return ret;
	return invalf(fc, "%s: Unknown parameter '%s'", fc->fs_type->name, param->key);
}

int vfs_parse_fs_string(struct fs_context *fc, const char *key, const char *value, size_t v_size)
{
	struct fs_parameter param = {.key = key, .type = fs_value_is_flag, .string = nullptr, .size = v_size,
				     .dirfd = 0};

	if (value) {
		param.string = kmemdup_nul(value, v_size, GFP_KERNEL);
		if (!param.string)
			return -ENOMEM;
		param.type = fs_value_is_string;
	}
	int ret = vfs_parse_fs_param(fc, &param);

	kfree(param.string);
	return ret;
}

int vfs_parse_monolithic_sep(struct fs_context *fc, void *data, char *(*sep)(char **))
{
	char *options = static_cast<char *>(data), *key;

	if (!options)
		return 0;
	/* CALL SITE: the security modules' sb_eat_lsm_opts; none exist, so the
	 * string keeps all its options. */
	while ((key = sep(&options)) != nullptr) {
		if (!*key)
			continue;
		char *value = strchr(key, '=');
		size_t v_len = 0;

		if (value) {
			if (value == key)
				continue;
			*value++ = 0;
			v_len = strlen(value);
		}
		int ret = vfs_parse_fs_string(fc, key, value, v_len);

		if (ret < 0)
			return ret;
	}
	return 0;
}

} // extern "C"

static char *vfs_parse_comma_sep(char **s) { return strsep(s, ","); }

extern "C" {

int generic_parse_monolithic(struct fs_context *fc, void *data)
{
	return vfs_parse_monolithic_sep(fc, data, vfs_parse_comma_sep);
}

int parse_monolithic_mount_data(struct fs_context *fc, void *data)
{
	int (*monolithic_mount_data)(struct fs_context *, void *) = fc->ops->parse_monolithic;

	if (!monolithic_mount_data)
		monolithic_mount_data = generic_parse_monolithic;
	return monolithic_mount_data(fc, data);
}

void fc_drop_locked(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;

	/* The same lock, by the name that outlives fc->root. */
	__release(&fc->root->d_sb->s_umount);
	lockdep_assert_held(&sb->s_umount);

	dput(fc->root);
	fc->root = nullptr;
	deactivate_locked_super(sb);
}

int vfs_get_tree(struct fs_context *fc)
{
	struct super_block *sb;
	int error;

	if (fc->root)
		return -EBUSY;
	error = fc->ops->get_tree(fc);
	if (error < 0)
		return error;
	if (!fc->root) {
		pr_err("Filesystem %s get_tree() didn't set fc->root\n", fc->fs_type->name);
		/* Faulty file-system code; nothing can go on from here. */
		BUG();
	}
	/* A get_tree returns the root's super block locked. */
	lockdep_assert_held(&fc->root->d_sb->s_umount);
	sb = fc->root->d_sb;
	WARN_ON(!sb->s_bdi);
	super_wake(sb, SB_BORN);
	/* CALL SITE: the security modules' sb_set_mnt_opts; none exist, so the
	 * options are always accepted. */
	WARN(sb->s_maxbytes < 0, "%s set sb->s_maxbytes to negative value (%lld)\n", fc->fs_type->name,
	     sb->s_maxbytes);
	return 0;
}

void vfs_clean_context(struct fs_context *fc)
{
	if (fc->need_free && fc->ops && fc->ops->free)
		fc->ops->free(fc);
	fc->need_free = false;
	fc->fs_private = nullptr;
	fc->s_fs_info = nullptr;
	fc->sb_flags = 0;
	fc->security = nullptr;
	kfree(fc->source);
	fc->source = nullptr;
	fc->exclusive = false;
	fc->purpose = FS_CONTEXT_FOR_RECONFIGURE;
	fc->phase = FS_CONTEXT_AWAITING_RECONF;
}

int finish_clean_context(struct fs_context *fc)
{
	if (fc->phase != FS_CONTEXT_AWAITING_RECONF)
		return 0;
	int (*init)(struct fs_context *) = fc->fs_type->init_fs_context;

	if (!init)
		init = legacy_init_fs_context;
	int error = init(fc);

	if (unlikely(error)) {
		fc->phase = FS_CONTEXT_FAILED;
		return error;
	}
	fc->need_free = true;
	fc->phase = FS_CONTEXT_RECONF_PARAMS;
	return 0;
}

bool mount_capable(struct fs_context *fc)
{
	if (!(fc->fs_type->fs_flags & FS_USERNS_MOUNT))
		return capable(CAP_SYS_ADMIN);
	return ns_capable(fc->user_ns, CAP_SYS_ADMIN);
}

} // extern "C"

/* The adapter for types that only have the monolithic mount operation. */

static void legacy_fs_context_free(struct fs_context *fc)
{
	struct legacy_fs_context *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);

	if (ctx) {
		if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS)
			kfree(ctx->legacy_data);
		kfree(ctx);
	}
}

static int legacy_fs_context_dup(struct fs_context *fc, struct fs_context *src_fc)
{
	struct legacy_fs_context *src_ctx = static_cast<struct legacy_fs_context *>(src_fc->fs_private);
	struct legacy_fs_context *ctx =
		static_cast<struct legacy_fs_context *>(kmemdup(src_ctx, sizeof(*src_ctx), GFP_KERNEL));

	if (!ctx)
		return -ENOMEM;
	if (ctx->param_type == LEGACY_FS_INDIVIDUAL_PARAMS) {
		ctx->legacy_data = static_cast<char *>(kmemdup(src_ctx->legacy_data, LEGACY_DATA_SIZE, GFP_KERNEL));
		if (!ctx->legacy_data) {
			kfree(ctx);
			return -ENOMEM;
		}
	}
	fc->fs_private = ctx;
	return 0;
}

static int legacy_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct legacy_fs_context *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	size_t size = ctx->data_size;
	size_t len = 0;
	int ret = vfs_parse_fs_param_source(fc, param);

	if (ret != -ENOPARAM)
		return ret;
	if (ctx->param_type == LEGACY_FS_MONOLITHIC_PARAMS)
		return invalf(fc, "VFS: Legacy: Can't mix monolithic and individual options");

	switch (param->type) {
	case fs_value_is_string:
		len = 1 + param->size;
		[[fallthrough]];
	case fs_value_is_flag:
		len += strlen(param->key);
		break;
	default:
		return invalf(fc, "VFS: Legacy: Parameter type for '%s' not supported", param->key);
	}
	if (size + len + 2 > LEGACY_DATA_SIZE)
		return invalf(fc, "VFS: Legacy: Cumulative options too large");
	if (strchr(param->key, ',') ||
	    (param->type == fs_value_is_string && memchr(param->string, ',', param->size)))
		return invalf(fc, "VFS: Legacy: Option '%s' contained comma", param->key);
	if (!ctx->legacy_data) {
		ctx->legacy_data = static_cast<char *>(kmalloc(LEGACY_DATA_SIZE, GFP_KERNEL));
		if (!ctx->legacy_data)
			return -ENOMEM;
	}
	if (size)
		ctx->legacy_data[size++] = ',';
	len = strlen(param->key);
	memcpy(ctx->legacy_data + size, param->key, len);
	size += len;
	if (param->type == fs_value_is_string) {
		ctx->legacy_data[size++] = '=';
		memcpy(ctx->legacy_data + size, param->string, param->size);
		size += param->size;
	}
	ctx->legacy_data[size] = '\0';
	ctx->data_size = size;
	ctx->param_type = LEGACY_FS_INDIVIDUAL_PARAMS;
	return 0;
}

static int legacy_parse_monolithic(struct fs_context *fc, void *data)
{
	struct legacy_fs_context *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);

	if (ctx->param_type != LEGACY_FS_UNSET_PARAMS) {
		pr_warn("fs_context: VFS: Can't mix monolithic and individual options\n");
		return -EINVAL;
	}
	ctx->legacy_data = static_cast<char *>(data);
	ctx->param_type = LEGACY_FS_MONOLITHIC_PARAMS;
	/* CALL SITE: the security modules' sb_eat_lsm_opts for text options;
	 * none exist, so the string is passed on whole. */
	return 0;
}

static int legacy_get_tree(struct fs_context *fc)
{
	struct legacy_fs_context *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	struct dentry *root = fc->fs_type->mount(fc->fs_type, static_cast<int>(fc->sb_flags), fc->source,
						 ctx->legacy_data);

	if (IS_ERR(root))
		return static_cast<int>(PTR_ERR(root));
	BUG_ON(!root->d_sb);
	fc->root = root;
	return 0;
}

static int legacy_reconfigure(struct fs_context *fc)
{
	struct legacy_fs_context *ctx = static_cast<struct legacy_fs_context *>(fc->fs_private);
	struct super_block *sb = fc->root->d_sb;

	if (!sb->s_op->remount_fs)
		return 0;
	return sb->s_op->remount_fs(sb, reinterpret_cast<int *>(&fc->sb_flags), ctx ? ctx->legacy_data : nullptr);
}

static const struct fs_context_operations legacy_fs_context_ops = {
	.free = legacy_fs_context_free,
	.dup = legacy_fs_context_dup,
	.parse_param = legacy_parse_param,
	.parse_monolithic = legacy_parse_monolithic,
	.get_tree = legacy_get_tree,
	.reconfigure = legacy_reconfigure,
};

static int legacy_init_fs_context(struct fs_context *fc)
{
	fc->fs_private = kzalloc(sizeof(struct legacy_fs_context), GFP_KERNEL_ACCOUNT);
	if (!fc->fs_private)
		return -ENOMEM;
	fc->ops = &legacy_fs_context_ops;
	return 0;
}
