/* Parsing helpers for the boot command line and other option strings. */
#include <vorix/cmdline.h>
#include <vorix/ctype.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace {

/* Store the numbers below the range's upper bound, at most n of them;
 * returns upper - lower (negative for a reversed range). */
int get_range(char **str, int *pint, int n)
{
	(*str)++;
	int upper_range = simple_strtol(*str, nullptr, 0);
	int inc_counter = upper_range - *pint;
	for (int x = *pint; n && x < upper_range; x++, n--)
		*pint++ = x;
	return inc_counter;
}

} // namespace

int get_option(char **str, int *pint)
{
	char *cur = *str;
	int value;

	if (!cur || !(*cur))
		return GET_OPTION_NONE;
	if (*cur == '-')
		value = -static_cast<int>(simple_strtoull(++cur, str, 0));
	else
		value = static_cast<int>(simple_strtoull(cur, str, 0));
	if (pint)
		*pint = value;
	if (cur == *str)
		return GET_OPTION_NONE;
	if (**str == ',') {
		(*str)++;
		return GET_OPTION_COMMA;
	}
	if (**str == '-')
		return GET_OPTION_RANGE;
	return GET_OPTION_LAST;
}

/*
 * ints[0] receives the count, ints[1..nints-1] the numbers; nints == 0
 * only counts. Returns where parsing stopped.
 */
char *get_options(const char *str, int nints, int *ints)
{
	bool validate = (nints == 0);
	char *cur = const_cast<char *>(str);
	int i = 1;

	while (i < nints || validate) {
		int *pint = validate ? ints : ints + i;
		int res = get_option(&cur, pint);

		if (res == GET_OPTION_NONE)
			break;
		if (res == GET_OPTION_RANGE) {
			int n = validate ? 0 : nints - i;
			int range_nums = get_range(&cur, pint, n);
			if (range_nums < 0)
				break;
			/* The upper bound itself is taken by the next round. */
			i += range_nums - 1;
			/* A range cut short by the capacity must not count the
			 * numbers that had no room. */
			if (!validate && i > nints - 1)
				i = nints - 1;
		}
		i++;
		if (res == GET_OPTION_LAST)
			break;
	}
	ints[0] = i - 1;
	return cur;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);

	switch (*endptr) {
	case 'E':
	case 'e':
		ret <<= 10;
		[[fallthrough]];
	case 'P':
	case 'p':
		ret <<= 10;
		[[fallthrough]];
	case 'T':
	case 't':
		ret <<= 10;
		[[fallthrough]];
	case 'G':
	case 'g':
		ret <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		ret <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		ret <<= 10;
		endptr++;
		[[fallthrough]];
	default:
		break;
	}

	if (retptr)
		*retptr = endptr;
	return ret;
}

/*
 * Split off the first "name=value" word in place. Double quotes group
 * white space into the word and are removed around the whole word or the
 * value. Returns the start of the next word.
 */
char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}

	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}

	return skip_spaces(args);
}

bool parse_option_str(const char *str, const char *option)
{
	size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

namespace {

/* The largest single allocation; the copy of the string stays below it. */
constexpr size_t ARGV_MAX_STRING = (4u << 20) - 1;

int count_argc(const char *str)
{
	int count = 0;
	bool was_space = true;

	for (; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

} // namespace

/*
 * Split a command string at white space (no quoting) into a null-ended
 * vector. The slot before the vector keeps the private copy of the string
 * for argv_free().
 */
char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str = kstrndup(str, ARGV_MAX_STRING, gfp);
	if (!argv_str)
		return nullptr;

	int argc = count_argc(argv_str);
	size_t slots = static_cast<size_t>(argc) + 2;
	if (slots > SIZE_MAX / sizeof(char *)) {
		kfree(argv_str);
		return nullptr;
	}
	char **argv = static_cast<char **>(kmalloc(slots * sizeof(char *), gfp));
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	char **argv_ret = ++argv;
	bool was_space = true;
	for (; *argv_str; argv_str++) {
		if (isspace(*argv_str)) {
			was_space = true;
			*argv_str = '\0';
		} else if (was_space) {
			was_space = false;
			*argv++ = argv_str;
		}
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}

void argv_free(char **argv)
{
	argv--;
	kfree(argv[0]);
	kfree(argv);
}
