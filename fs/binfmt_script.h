/*
 * The "#!" line parser, shared by the script loader and its tests.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Pointers into the parsed buffer: the interpreter name, the character
 * that ended it (null when it runs to the line end), the single argument
 * (or null) and the line end. */
struct shebang_line {
	char *name;
	char *sep;
	char *arg;
	char *end;
};

/* 0 with line filled, or -ENOEXEC when buf holds no usable "#!" line.
 * Writes nothing into buf. */
EXTERN_C int parse_shebang(char *buf, size_t size, struct shebang_line *line);
