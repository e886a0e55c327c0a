/*
 * Matching one option such as "uid=1000" against a table of patterns, and
 * converting the captured arguments.
 *
 *   static const match_table_t tokens = {
 *           {Opt_uid, "uid=%u"}, {Opt_name, "name=%s"}, {Opt_err, nullptr}};
 *   substring_t args[MAX_OPT_ARGS];
 *   switch (match_token(p, tokens, args)) { ... }
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* One table row: the token returned when pattern matches; a null pattern
 * is the catch-all row that ends every table. */
struct match_token {
	int token;
	const char *pattern;
};

typedef struct match_token match_table_t[];

/* At most this many arguments are captured per pattern. */
enum { MAX_OPT_ARGS = 3 };

/* One captured argument: the characters from `from` up to `to`. */
struct substring_t {
	char *from;
	char *to;
};

EXTERN_C int match_token(char *s, const match_table_t table, substring_t args[]);
[[nodiscard]] EXTERN_C int match_int(substring_t *s, int *result);
[[nodiscard]] EXTERN_C int match_uint(substring_t *s, unsigned int *result);
[[nodiscard]] EXTERN_C int match_u64(substring_t *s, u64 *result);
[[nodiscard]] EXTERN_C int match_octal(substring_t *s, int *result);
[[nodiscard]] EXTERN_C int match_hex(substring_t *s, int *result);
EXTERN_C bool match_wildcard(const char *pattern, const char *str);
EXTERN_C size_t match_strlcpy(char *dest, const substring_t *src, size_t size);
EXTERN_C char *match_strdup(const substring_t *s);
