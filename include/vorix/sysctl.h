/*
 * Sysctl tables and the standard value handlers.
 *
 * A row of a ctl_table describes one file under /proc/sys. The file layer
 * hands the handler a kernel buffer: for a write the written bytes followed
 * by a NUL, for a read room for *lenp bytes. On return *lenp holds the bytes
 * consumed or produced and *ppos has advanced by them.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct ctl_table;

typedef int proc_handler(const struct ctl_table *ctl, int write, void *buffer, size_t *lenp,
			 loff_t *ppos);

typedef unsigned short umode_t;

struct ctl_table {
	const char *procname;       /* file name */
	void *data;                 /* the variable */
	int maxlen;                 /* bytes of the variable */
	umode_t mode;
	proc_handler *proc_handler;
	void *extra1;               /* minimum, or null for none */
	void *extra2;               /* maximum, or null for none */
};

/* What a numeric write at a non-zero file position does. */
enum sysctl_writes_mode {
	SYSCTL_WRITES_LEGACY = -1, /* as a write at position 0 */
	SYSCTL_WRITES_WARN = 0,    /* the same, after a warning once per boot */
	SYSCTL_WRITES_STRICT = 1,  /* ignored by numbers; strings append */
};

EXTERN_C int sysctl_writes_strict;

/* Shared bounds for extra1/extra2. */
EXTERN_C const int sysctl_vals[];
EXTERN_C const unsigned long sysctl_long_vals[];

#define SYSCTL_NEG_ONE        ((void *)&sysctl_vals[11])
#define SYSCTL_ZERO           ((void *)&sysctl_vals[0])
#define SYSCTL_ONE            ((void *)&sysctl_vals[1])
#define SYSCTL_TWO            ((void *)&sysctl_vals[2])
#define SYSCTL_THREE          ((void *)&sysctl_vals[3])
#define SYSCTL_FOUR           ((void *)&sysctl_vals[4])
#define SYSCTL_ONE_HUNDRED    ((void *)&sysctl_vals[5])
#define SYSCTL_TWO_HUNDRED    ((void *)&sysctl_vals[6])
#define SYSCTL_ONE_THOUSAND   ((void *)&sysctl_vals[7])
#define SYSCTL_THREE_THOUSAND ((void *)&sysctl_vals[8])
#define SYSCTL_INT_MAX        ((void *)&sysctl_vals[9])
#define SYSCTL_MAXOLDUID      ((void *)&sysctl_vals[10])
#define SYSCTL_LONG_ZERO      ((void *)&sysctl_long_vals[0])
#define SYSCTL_LONG_ONE       ((void *)&sysctl_long_vals[1])
#define SYSCTL_LONG_MAX       ((void *)&sysctl_long_vals[2])

/* Parameter of the bounded conversions: pointers taken from extra1/extra2. */
struct do_proc_dointvec_minmax_conv_param {
	int *min;
	int *max;
};

struct do_proc_douintvec_minmax_conv_param {
	unsigned int *min;
	unsigned int *max;
};

EXTERN_C proc_handler proc_dostring;
EXTERN_C proc_handler proc_dobool;
EXTERN_C proc_handler proc_dointvec;
EXTERN_C proc_handler proc_dointvec_minmax;
EXTERN_C proc_handler proc_dointvec_jiffies;
EXTERN_C proc_handler proc_dointvec_userhz_jiffies;
EXTERN_C proc_handler proc_dointvec_ms_jiffies;
EXTERN_C proc_handler proc_dointvec_ms_jiffies_minmax;
EXTERN_C proc_handler proc_douintvec;
EXTERN_C proc_handler proc_douintvec_minmax;
EXTERN_C proc_handler proc_dou8vec_minmax;
EXTERN_C proc_handler proc_doulongvec_minmax;
EXTERN_C proc_handler proc_doulongvec_ms_jiffies_minmax;
EXTERN_C proc_handler proc_do_large_bitmap;

/* The unsigned handler with a caller's conversion (write: text to variable,
 * read: variable to text value); the conversion returns 0 or an error. */
EXTERN_C int do_proc_douintvec(const struct ctl_table *table, int write, void *buffer, size_t *lenp,
			       loff_t *ppos,
			       int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, void *data),
			       void *data);
