/* Helpers for assembly sources: symbol declarations that keep sizes and types
 * right, so the symbol table and call traces describe hand-written code too. */
#pragma once

#define LEAF(name)            \
	.globl name;          \
	.type name, @function; \
	.align 2;             \
	.ent name, 0;         \
name:                         \
	.frame sp, 0, ra

#define NESTED(name, framesize, rpc) \
	.globl name;          \
	.type name, @function; \
	.align 2;             \
	.ent name, 0;         \
name:                         \
	.frame sp, framesize, rpc

#define END(name)             \
	.end name;            \
	.size name, .-name

#define EXPORT(name) \
	.globl name; \
name:
