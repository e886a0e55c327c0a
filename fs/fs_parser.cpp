/*
 * Mount-parameter parsing: find a parameter's row in a file system's table,
 * check and convert its value with the row's type function, and hand back
 * the row's option number.
 */
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_parser.h>
#include <vorix/kstrtox.h>
#include <vorix/string.h>

#include "internal.h"

extern "C" {

const struct constant_table bool_names[] = {
	{"0", false}, {"1", true}, {"false", false}, {"no", false}, {"true", true}, {"yes", true}, {},
};

int lookup_constant(const struct constant_table tbl[], const char *name, int not_found)
{
	for (const struct constant_table *p = tbl; p->name; p++) {
		if (strcmp(p->name, name) == 0)
			return p->value;
	}
	return not_found;
}

} // extern "C"

static bool is_flag(const struct fs_parameter_spec *p) { return p->type == nullptr; }

static const struct fs_parameter_spec *fs_lookup_key(const struct fs_parameter_spec *desc,
						      struct fs_parameter *param, bool *negated)
{
	const struct fs_parameter_spec *p, *other = nullptr;
	const char *name = param->key;
	bool want_flag = param->type == fs_value_is_flag;

	*negated = false;
	for (p = desc; p->name; p++) {
		if (strcmp(p->name, name) != 0)
			continue;
		if (likely(is_flag(p) == want_flag))
			return p;
		other = p;
	}
	if (want_flag && name[0] == 'n' && name[1] == 'o' && name[2]) {
		for (p = desc; p->name; p++) {
			if (strcmp(p->name, name + 2) == 0 && (p->flags & fs_param_neg_with_no)) {
				*negated = true;
				return p;
			}
		}
	}
	return other;
}

extern "C" int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
			  struct fs_parse_result *result)
{
	const struct fs_parameter_spec *p;

	memset(result, 0, sizeof(*result));
	p = fs_lookup_key(desc, param, &result->negated);
	if (!p)
		return -ENOPARAM;
	if (p->flags & fs_param_deprecated)
		warn_plog(log, "Deprecated parameter '%s'", param->key);
	if (is_flag(p)) {
		if (param->type != fs_value_is_flag)
			return error_plog(log, "Unexpected value for '%s'", param->key), -EINVAL;
		result->boolean = !result->negated;
	} else {
		int ret = p->type(log, p, param, result);

		if (ret)
			return ret;
	}
	return p->opt;
}

static int fs_param_bad_value(struct p_log *log, struct fs_parameter *param)
{
	error_plog(log, "Bad value for '%s'", param->key);
	return -EINVAL;
}

/* An empty string is accepted, with the result left zero, only where the
 * row allows it; *done tells the caller nothing is left to convert. */
static int empty_string(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
			bool *done)
{
	*done = false;
	if (param->type != fs_value_is_string)
		return fs_param_bad_value(log, param);
	if (!*param->string) {
		if (!(p->flags & fs_param_can_be_empty))
			return fs_param_bad_value(log, param);
		*done = true;
	}
	return 0;
}

extern "C" {

int fs_param_is_bool(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	bool done;
	int ret = empty_string(log, p, param, &done);

	if (ret || done)
		return ret;
	int b = lookup_constant(bool_names, param->string, -1);

	if (b == -1)
		return fs_param_bad_value(log, param);
	result->boolean = b;
	return 0;
}

int fs_param_is_u32(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	unsigned int base = static_cast<unsigned int>(reinterpret_cast<unsigned long>(p->data));
	bool done;
	int ret = empty_string(log, p, param, &done);

	if (ret || done)
		return ret;
	if (kstrtouint(param->string, base, &result->uint_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_s32(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	bool done;
	int ret = empty_string(log, p, param, &done);

	if (ret || done)
		return ret;
	if (kstrtoint(param->string, 0, &result->int_32) < 0)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_u64(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		    struct fs_parse_result *result)
{
	bool done;
	int ret = empty_string(log, p, param, &done);

	if (ret || done)
		return ret;
	unsigned long long v;

	if (kstrtoull(param->string, 0, &v) < 0)
		return fs_param_bad_value(log, param);
	result->uint_64 = v;
	return 0;
}

int fs_param_is_enum(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	bool done;
	int ret = empty_string(log, p, param, &done);

	if (ret || done)
		return ret;
	for (const struct constant_table *c = static_cast<const struct constant_table *>(p->data); c->name; c++) {
		if (strcmp(c->name, param->string) == 0) {
			result->uint_32 = static_cast<unsigned int>(c->value);
			return 0;
		}
	}
	return fs_param_bad_value(log, param);
}

int fs_param_is_string(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		       struct fs_parse_result *result)
{
	bool done;

	return empty_string(log, p, param, &done);
}

int fs_param_is_blob(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	if (param->type != fs_value_is_blob)
		return fs_param_bad_value(log, param);
	return 0;
}

int fs_param_is_fd(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		   struct fs_parse_result *result)
{
	switch (param->type) {
	case fs_value_is_string: {
		if (!*param->string)
			return fs_param_bad_value(log, param);
		if (kstrtouint(param->string, 0, &result->uint_32) < 0 || result->uint_32 > 0x7fffffffu)
			return fs_param_bad_value(log, param);
		return 0;
	}
	case fs_value_is_file:
		if (param->dirfd < 0)
			return fs_param_bad_value(log, param);
		result->uint_32 = static_cast<unsigned int>(param->dirfd);
		return 0;
	default:
		return fs_param_bad_value(log, param);
	}
}

int fs_param_is_blockdev(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
			 struct fs_parse_result *result)
{
	return 0;
}

int fs_param_is_path(struct p_log *log, const struct fs_parameter_spec *p, struct fs_parameter *param,
		     struct fs_parse_result *result)
{
	return 0;
}

} // extern "C"
