/*
 * Mount-parameter tables: a file system lists the keys it accepts with a
 * type function each, and its parse_param hands every parameter to
 * fs_parse, which returns the matching row's option number.
 */
#pragma once

#include <vorix/fs_context.h>

struct path;
struct fs_parameter_spec;
struct fs_parse_result;

typedef int fs_param_type(struct p_log *log, const struct fs_parameter_spec *spec, struct fs_parameter *param,
			  struct fs_parse_result *result);

EXTERN_C {
fs_param_type fs_param_is_bool, fs_param_is_u32, fs_param_is_s32, fs_param_is_u64, fs_param_is_enum,
	fs_param_is_string, fs_param_is_blob, fs_param_is_fd, fs_param_is_blockdev, fs_param_is_path;
}

/* A row of a name-to-value table; the table ends with an empty name. */
struct constant_table {
	const char *name;
	int value;
};

/* fs_parameter_spec.flags */
#define fs_param_neg_with_no  0x0002
#define fs_param_can_be_empty 0x0004
#define fs_param_deprecated   0x0008

/* A row of a parameter table; the table ends with a row whose name is null. */
struct fs_parameter_spec {
	const char *name;
	fs_param_type *type; /* null: a flag */
	u8 opt;
	u16 flags;
	const void *data;
};

struct fs_parse_result {
	bool negated;
	union {
		bool boolean;
		int int_32;
		unsigned int uint_32;
		u64 uint_64;
	};
};

EXTERN_C {
extern const struct constant_table bool_names[];
[[nodiscard]] int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
			     struct fs_parse_result *result);
int lookup_constant(const struct constant_table tbl[], const char *name, int not_found);
[[nodiscard]] int fs_lookup_param(struct fs_context *fc, struct fs_parameter *param, bool want_bdev,
				  unsigned int flags, struct path *path);
}

[[nodiscard]] static inline int fs_parse(struct fs_context *fc, const struct fs_parameter_spec *desc,
					 struct fs_parameter *param, struct fs_parse_result *result)
{
	return __fs_parse(&fc->log, desc, param, result);
}

#define __fsparam(TYPE, NAME, OPT, FLAGS, DATA) { NAME, TYPE, OPT, FLAGS, DATA }
#define fsparam_flag(NAME, OPT)            __fsparam(nullptr, NAME, OPT, 0, nullptr)
#define fsparam_flag_no(NAME, OPT)         __fsparam(nullptr, NAME, OPT, fs_param_neg_with_no, nullptr)
#define fsparam_bool(NAME, OPT)            __fsparam(fs_param_is_bool, NAME, OPT, 0, nullptr)
#define fsparam_u32(NAME, OPT)             __fsparam(fs_param_is_u32, NAME, OPT, 0, nullptr)
#define fsparam_u32oct(NAME, OPT)          __fsparam(fs_param_is_u32, NAME, OPT, 0, reinterpret_cast<const void *>(8))
#define fsparam_u32hex(NAME, OPT)          __fsparam(fs_param_is_u32, NAME, OPT, 0, reinterpret_cast<const void *>(16))
#define fsparam_s32(NAME, OPT)             __fsparam(fs_param_is_s32, NAME, OPT, 0, nullptr)
#define fsparam_u64(NAME, OPT)             __fsparam(fs_param_is_u64, NAME, OPT, 0, nullptr)
#define fsparam_enum(NAME, OPT, array)     __fsparam(fs_param_is_enum, NAME, OPT, 0, array)
#define fsparam_string(NAME, OPT)          __fsparam(fs_param_is_string, NAME, OPT, 0, nullptr)
#define fsparam_blob(NAME, OPT)            __fsparam(fs_param_is_blob, NAME, OPT, 0, nullptr)
#define fsparam_bdev(NAME, OPT)            __fsparam(fs_param_is_blockdev, NAME, OPT, 0, nullptr)
#define fsparam_path(NAME, OPT)            __fsparam(fs_param_is_path, NAME, OPT, 0, nullptr)
#define fsparam_fd(NAME, OPT)              __fsparam(fs_param_is_fd, NAME, OPT, 0, nullptr)
