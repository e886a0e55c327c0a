/*
 * Boot-command-line parsing: integer lists with ranges, sizes with binary
 * suffixes, "name=value" words with quoting, option lists, and argument
 * vectors for user-space helpers.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/gfp.h>
#include <vorix/types.h>

/* Results of get_option(). */
enum : int {
	GET_OPTION_NONE = 0,  /* no number */
	GET_OPTION_LAST = 1,  /* a number, the last of the list */
	GET_OPTION_COMMA = 2, /* a number followed by a comma */
	GET_OPTION_RANGE = 3, /* a number followed by '-': a range */
};

EXTERN_C int get_option(char **str, int *pint);
EXTERN_C char *get_options(const char *str, int nints, int *ints);
EXTERN_C unsigned long long memparse(const char *ptr, char **retptr);
EXTERN_C char *next_arg(char *args, char **param, char **val);
EXTERN_C bool parse_option_str(const char *str, const char *option);

EXTERN_C char **argv_split(gfp_t gfp, const char *str, int *argcp);
EXTERN_C void argv_free(char **argv);
