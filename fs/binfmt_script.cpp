/*
 * "#!" scripts: the first line names an interpreter and at most one
 * argument. The argument vector becomes interpreter, the argument if any,
 * the script's path, then the caller's arguments from argv[1] on; the
 * interpreter is opened and handed back to the format search.
 */
#include <vorix/binfmts.h>
#include <vorix/kernel.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/init.h>
#include <vorix/string.h>
#include "binfmt_script.h"

namespace {

/* Blanks are space and tab; a terminator is a blank or NUL. */
bool spacetab(char c) { return c == ' ' || c == '\t'; }

const char *next_non_spacetab(const char *first, const char *last)
{
	for (; first <= last; first++)
		if (!spacetab(*first))
			return first;
	return nullptr;
}

const char *next_terminator(const char *first, const char *last)
{
	for (; first <= last; first++)
		if (spacetab(*first) || !*first)
			return first;
	return nullptr;
}

} // namespace

extern "C" {

int parse_shebang(char *buf, size_t size, struct shebang_line *line)
{
	const char *i_name, *i_sep, *i_arg, *i_end;
	char *buf_end;

	if ((buf[0] != '#') || (buf[1] != '!'))
		return -ENOEXEC;

	/* The line ends at the first newline; a NUL ends the search. */
	buf_end = static_cast<char *>(memchr(buf, '\n', strnlen(buf, size)));
	if (!buf_end) {
		/* Without a newline the path must end within the buffer, or it
		 * may have been cut short. */
		const char *last = buf + size - 1;

		i_end = next_non_spacetab(buf + 2, last);
		if (!i_end)
			return -ENOEXEC; /* only blanks after "#!" */
		if (!next_terminator(i_end, last))
			return -ENOEXEC; /* the path fills the buffer */
		buf_end = buf + size - 1;
	}
	/* Trailing blanks are not part of the line. */
	while (buf_end > buf + 2 && spacetab(buf_end[-1]))
		buf_end--;
	i_end = buf_end;

	i_name = next_non_spacetab(buf + 2, i_end);
	if (!i_name || (i_name == i_end))
		return -ENOEXEC; /* no interpreter name */

	i_arg = nullptr;
	i_sep = next_terminator(i_name, i_end);
	if (i_sep && (*i_sep != '\0'))
		i_arg = next_non_spacetab(i_sep, i_end);

	line->name = const_cast<char *>(i_name);
	line->sep = const_cast<char *>(i_sep);
	line->arg = const_cast<char *>(i_arg);
	line->end = const_cast<char *>(i_end);
	return 0;
}

int load_script(struct vorix_binprm *bprm)
{
	struct shebang_line line;
	struct file *file;
	int retval;

	retval = parse_shebang(bprm->buf, BINPRM_BUF_SIZE, &line);
	if (retval)
		return retval;

	/* A script named through a close-on-exec descriptor could not be
	 * reopened by its interpreter. */
	if (bprm->interp_flags & BINPRM_FLAGS_PATH_INACCESSIBLE)
		return -ENOENT;

	/* From here the record's strings change: an error ends the exec. */
	retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	retval = copy_string_kernel(bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	*line.end = '\0';
	if (line.arg) {
		if (line.sep)
			*line.sep = '\0';
		retval = copy_string_kernel(line.arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	} else if (line.sep) {
		*line.sep = '\0';
	}
	retval = copy_string_kernel(line.name, bprm);
	if (retval)
		return retval;
	bprm->argc++;
	retval = bprm_change_interp(line.name, bprm);
	if (retval < 0)
		return retval;

	file = open_exec(line.name);
	if (IS_ERR(file))
		return static_cast<int>(PTR_ERR(file));

	bprm->interpreter = file;
	return 0;
}

} // extern "C"

namespace {

struct vorix_binfmt script_format = {
	.lh = LIST_HEAD_INIT(script_format.lh),
	.module = nullptr,
	.load_binary = load_script,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

int __init init_script_binfmt(void)
{
	register_binfmt(&script_format);
	return 0;
}

} // namespace

core_initcall(init_script_binfmt);
