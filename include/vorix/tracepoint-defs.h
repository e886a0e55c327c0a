/* Records that describe traced values. */
#pragma once

/* One row of a flag-name table: the bits of mask, together, are called
 * name. A table ends with a row whose name is null. */
struct trace_print_flags {
	unsigned long mask;
	const char *name;
};
