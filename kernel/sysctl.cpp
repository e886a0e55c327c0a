/*
 * The standard sysctl value handlers: text written to a /proc/sys file
 * becomes a typed value and a value is read back as text, with the parsing
 * rules, bounds and write-position policy every table inherits.
 *
 * Handlers work on kernel buffers prepared by the file layer (written bytes
 * followed by a NUL). Values are read and written with single word accesses,
 * and bounded conversions check a temporary before the variable is touched,
 * so a reader never sees an out-of-range value.
 */
#include <vorix/bitmap.h>
#include <vorix/ctype.h>
#include <vorix/errno.h>
#include <vorix/find.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

extern "C" {

constinit int sysctl_writes_strict = SYSCTL_WRITES_STRICT;

constinit const int sysctl_vals[] = {0, 1, 2, 3, 4, 100, 200, 1000, 3000, INT_MAX, 65535, -1};
constinit const unsigned long sysctl_long_vals[] = {0, 1, LONG_MAX};

} // extern "C"

/* At most this much of one write is examined. */
static constexpr size_t WRITE_LIMIT = 4096 - 1;

/* Room for "-" and the 20 digits of a 64-bit value, and the NUL. */
static constexpr size_t TMPBUFLEN = 22;

/* Separators allowed after a number in a vector. */
static const char proc_wspace_sep[] = {' ', '\t', '\n'};

static void warn_sysctl_write(const ctl_table *table)
{
	static bool warned;

	if (warned)
		return;
	warned = true;
	/* The writer's command name comes from current->comm once tasks exist;
	 * until then only the boot task can write. */
	printk(KERN_WARNING "%s wrote to %s when file position was not 0!\n"
			    "This will not be supported in the future. To silence this\n"
			    "warning, set kernel.sysctl_writes_strict = -1\n",
	       "swapper", table->procname);
}

/* Whether a numeric write at this position is swallowed (strict policy). */
static bool proc_first_pos_non_zero_ignore(const loff_t *ppos, const ctl_table *table)
{
	if (!*ppos)
		return false;
	switch (sysctl_writes_strict) {
	case SYSCTL_WRITES_STRICT:
		return true;
	case SYSCTL_WRITES_WARN:
		warn_sysctl_write(table);
		return false;
	default:
		return false;
	}
}

static void proc_skip_spaces(char **buf, size_t *size)
{
	while (*size && isspace(**buf)) {
		(*size)--;
		(*buf)++;
	}
}

static void proc_skip_char(char **buf, size_t *size, const char v)
{
	while (*size && **buf == v) {
		(*size)--;
		(*buf)++;
	}
}

/*
 * An unsigned long in the base its prefix chooses ("0x" and a hex digit:
 * 16, a leading 0: 8, else 10), stopping at the first non-digit. -ERANGE
 * when it does not fit.
 */
static int strtoul_lenient(const char *cp, const char **endp, unsigned long *res)
{
	unsigned base = 10;
	u64 val = 0;

	if (cp[0] == '0') {
		if (_tolower(cp[1]) == 'x' && isxdigit(cp[2])) {
			base = 16;
			cp += 2;
		} else {
			base = 8;
		}
	}
	bool overflow = false;
	for (;; cp++) {
		unsigned digit;
		if (isdigit(*cp))
			digit = *cp - '0';
		else if (isxdigit(*cp))
			digit = _tolower(*cp) - 'a' + 10;
		else
			break;
		if (digit >= base)
			break;
		val = val * base + digit;
		if (val > ULONG_MAX) {
			overflow = true;
			val = ULONG_MAX; /* keep consuming digits without wrapping */
		}
	}
	*endp = cp;
	if (overflow)
		return -ERANGE;
	*res = static_cast<unsigned long>(val);
	return 0;
}

/*
 * Parse one number from the front of a write. Only TMPBUFLEN - 1 bytes are
 * looked at: a number that fills them all is refused, since what follows it
 * cannot be seen. When bytes remain, the next must be one of perm_tr; it is
 * stored in *tr when tr is given. The number is consumed, its terminator not.
 */
static int proc_get_long(char **buf, size_t *size, unsigned long *val, bool *neg, const char *perm_tr,
			 size_t perm_tr_len, char *tr)
{
	char tmp[TMPBUFLEN];
	const char *p;

	if (!*size)
		return -EINVAL;

	size_t len = min(*size, TMPBUFLEN - 1);
	memcpy(tmp, *buf, len);
	tmp[len] = 0;
	p = tmp;
	if (*p == '-' && *size > 1) {
		*neg = true;
		p++;
	} else {
		*neg = false;
	}
	if (!isdigit(*p))
		return -EINVAL;
	if (strtoul_lenient(p, &p, val))
		return -EINVAL;

	len = static_cast<size_t>(p - tmp);
	if (len == TMPBUFLEN - 1)
		return -EINVAL;
	if (len < *size && perm_tr_len && !memchr(perm_tr, *p, perm_tr_len))
		return -EINVAL;
	if (tr && len < *size)
		*tr = *p;

	*buf += len;
	*size -= len;
	return 0;
}

/* Append a number, cut to the room left. */
static void proc_put_long(char **buf, size_t *size, unsigned long long val, bool neg)
{
	char tmp[TMPBUFLEN];

	snprintf(tmp, sizeof(tmp), "%s%llu", neg ? "-" : "", val);
	size_t len = min(strlen(tmp), *size);
	memcpy(*buf, tmp, len);
	*size -= len;
	*buf += len;
}

static void proc_put_char(char **buf, size_t *size, char c)
{
	if (*size) {
		**buf = c;
		(*size)--;
		(*buf)++;
	}
}

/* Strings. */

static int _proc_do_string(char *data, int maxlen, int write, char *buffer, size_t *lenp, loff_t *ppos)
{
	size_t len;

	if (!data || maxlen <= 0 || !*lenp) {
		*lenp = 0;
		return 0;
	}

	if (write) {
		if (sysctl_writes_strict == SYSCTL_WRITES_STRICT) {
			len = strnlen(data, static_cast<size_t>(maxlen));
			if (len > static_cast<size_t>(maxlen) - 1)
				len = maxlen - 1;
			/* Appending beyond the current text would leave a hole. */
			if (*ppos > static_cast<loff_t>(len))
				return 0;
			len = static_cast<size_t>(*ppos);
		} else {
			len = 0;
		}
		*ppos += *lenp;

		const char *p = buffer;
		while (static_cast<size_t>(p - buffer) < *lenp && len < static_cast<size_t>(maxlen) - 1) {
			char c = *p++;
			if (c == 0 || c == '\n')
				break;
			data[len++] = c;
		}
		data[len] = 0;
	} else {
		len = strnlen(data, static_cast<size_t>(maxlen));
		if (*ppos > static_cast<loff_t>(len)) {
			*lenp = 0;
			return 0;
		}
		data += *ppos;
		len -= static_cast<size_t>(*ppos);
		if (len > *lenp)
			len = *lenp;
		if (len)
			memcpy(buffer, data, len);
		if (len < *lenp) {
			buffer[len] = '\n';
			len++;
		}
		*lenp = len;
		*ppos += len;
	}
	return 0;
}

extern "C" int proc_dostring(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && *ppos && sysctl_writes_strict == SYSCTL_WRITES_WARN)
		warn_sysctl_write(table);
	return _proc_do_string(static_cast<char *>(table->data), table->maxlen, write,
			       static_cast<char *>(buffer), lenp, ppos);
}

/* Integer vectors. */

typedef int (*int_conv_fn)(bool *negp, unsigned long *lvalp, int *valp, int write, void *data);

/* Plain: the full int range, sign and magnitude on read. */
static int do_proc_dointvec_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (*negp) {
			if (*lvalp > static_cast<unsigned long>(INT_MAX) + 1)
				return -EINVAL;
			WRITE_ONCE(*valp, static_cast<int>(-*lvalp));
		} else {
			if (*lvalp > static_cast<unsigned long>(INT_MAX))
				return -EINVAL;
			WRITE_ONCE(*valp, static_cast<int>(*lvalp));
		}
	} else {
		int val = READ_ONCE(*valp);
		if (val < 0) {
			*negp = true;
			*lvalp = -static_cast<unsigned long>(val);
		} else {
			*negp = false;
			*lvalp = static_cast<unsigned long>(val);
		}
	}
	return 0;
}

static int __do_proc_dointvec(void *tbl_data, const ctl_table *table, int write, void *buffer,
			      size_t *lenp, loff_t *ppos, int_conv_fn conv, void *data)
{
	int *i;
	int vleft, first = 1, err = 0;
	size_t left;
	char *p;
	char *out = static_cast<char *>(buffer);

	if (!tbl_data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	i = static_cast<int *>(tbl_data);
	vleft = table->maxlen / static_cast<int>(sizeof(*i));
	left = *lenp;

	if (!conv)
		conv = do_proc_dointvec_conv;

	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > WRITE_LIMIT)
			left = WRITE_LIMIT;
		p = static_cast<char *>(buffer);
	}

	for (; left && vleft--; i++, first = 0) {
		unsigned long lval;
		bool neg;

		if (write) {
			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep),
					    nullptr);
			if (err)
				break;
			if (conv(&neg, &lval, i, 1, data)) {
				err = -EINVAL;
				break;
			}
		} else {
			if (conv(&neg, &lval, i, 0, data)) {
				err = -EINVAL;
				break;
			}
			if (!first)
				proc_put_char(&out, &left, '\t');
			proc_put_long(&out, &left, lval, neg);
		}
	}

	if (!write && !first && left && !err)
		proc_put_char(&out, &left, '\n');
	if (write && !err && left)
		proc_skip_spaces(&p, &left);
	if (write && first)
		return err ? err : -EINVAL;
	/* Bytes beyond the examined part count as consumed. */
	*lenp -= left;
out:
	*ppos += static_cast<loff_t>(*lenp);
	return err;
}

static int do_proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
			    int_conv_fn conv, void *data)
{
	return __do_proc_dointvec(table->data, table, write, buffer, lenp, ppos, conv, data);
}

extern "C" int proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, nullptr, nullptr);
}

static int do_proc_dointvec_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *data)
{
	auto *param = static_cast<do_proc_dointvec_minmax_conv_param *>(data);
	int tmp;

	/* Into a temporary first: the variable only ever holds valid values. */
	int ret = do_proc_dointvec_conv(negp, lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -EINVAL;
		WRITE_ONCE(*valp, tmp);
	}
	return 0;
}

extern "C" int proc_dointvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp,
				    loff_t *ppos)
{
	do_proc_dointvec_minmax_conv_param param = {
		.min = static_cast<int *>(table->extra1),
		.max = static_cast<int *>(table->extra2),
	};
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_minmax_conv, &param);
}

/* Sign and magnitude of an int, for the reads of the time conversions. */
static void int_to_sign_magnitude(int val, bool *negp, unsigned long *lvalp)
{
	*negp = val < 0;
	*lvalp = val < 0 ? -static_cast<unsigned long>(val) : static_cast<unsigned long>(val);
}

static int do_proc_dointvec_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > static_cast<unsigned long>(INT_MAX / HZ))
			return 1;
		if (*negp)
			WRITE_ONCE(*valp, -static_cast<int>(*lvalp * HZ));
		else
			WRITE_ONCE(*valp, static_cast<int>(*lvalp * HZ));
	} else {
		int_to_sign_magnitude(READ_ONCE(*valp), negp, lvalp);
		*lvalp /= HZ;
	}
	return 0;
}

static int do_proc_dointvec_userhz_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write,
						void *)
{
	if (write) {
		/* A value that does not fit an int would be stored truncated. */
		if (*lvalp > static_cast<unsigned long>(INT_MAX) + (*negp ? 1 : 0))
			return 1;
		unsigned long j = clock_t_to_jiffies(*lvalp);
		if (j > static_cast<unsigned long>(INT_MAX) + (*negp ? 1 : 0))
			return 1;
		WRITE_ONCE(*valp, *negp ? static_cast<int>(-j) : static_cast<int>(j));
	} else {
		int_to_sign_magnitude(READ_ONCE(*valp), negp, lvalp);
		*lvalp = static_cast<unsigned long>(jiffies_to_clock_t(*lvalp));
	}
	return 0;
}

static int do_proc_dointvec_ms_jiffies_conv(bool *negp, unsigned long *lvalp, int *valp, int write, void *)
{
	if (write) {
		unsigned long jif = msecs_to_jiffies(*negp ? -*lvalp : *lvalp);
		if (jif > static_cast<unsigned long>(INT_MAX))
			return 1;
		WRITE_ONCE(*valp, static_cast<int>(jif));
	} else {
		int_to_sign_magnitude(READ_ONCE(*valp), negp, lvalp);
		*lvalp = jiffies_to_msecs(*lvalp);
	}
	return 0;
}

static int do_proc_dointvec_ms_jiffies_minmax_conv(bool *negp, unsigned long *lvalp, int *valp, int write,
						   void *data)
{
	auto *param = static_cast<do_proc_dointvec_minmax_conv_param *>(data);
	int tmp;

	int ret = do_proc_dointvec_ms_jiffies_conv(negp, lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -EINVAL;
		WRITE_ONCE(*valp, tmp);
	}
	return 0;
}

extern "C" int proc_dointvec_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp,
				     loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_jiffies_conv, nullptr);
}

extern "C" int proc_dointvec_userhz_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp,
					    loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_userhz_jiffies_conv,
				nullptr);
}

extern "C" int proc_dointvec_ms_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp,
					loff_t *ppos)
{
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_ms_jiffies_conv, nullptr);
}

extern "C" int proc_dointvec_ms_jiffies_minmax(const ctl_table *table, int write, void *buffer,
					       size_t *lenp, loff_t *ppos)
{
	do_proc_dointvec_minmax_conv_param param = {
		.min = static_cast<int *>(table->extra1),
		.max = static_cast<int *>(table->extra2),
	};
	return do_proc_dointvec(table, write, buffer, lenp, ppos, do_proc_dointvec_ms_jiffies_minmax_conv,
				&param);
}

extern "C" int proc_dobool(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	bool *data = static_cast<bool *>(table->data);

	if (table->maxlen != sizeof(bool))
		return -EINVAL;

	ctl_table tmp = *table;
	int val = READ_ONCE(*data);
	tmp.maxlen = sizeof(val);
	tmp.data = &val;
	int res = proc_dointvec(&tmp, write, buffer, lenp, ppos);
	if (res)
		return res;
	if (write)
		WRITE_ONCE(*data, val != 0);
	return 0;
}

/* Unsigned int: a single value only. */

typedef int (*uint_conv_fn)(unsigned long *lvalp, unsigned int *valp, int write, void *data);

static int do_proc_douintvec_conv(unsigned long *lvalp, unsigned int *valp, int write, void *)
{
	if (write) {
		if (*lvalp > UINT_MAX)
			return -EINVAL;
		WRITE_ONCE(*valp, static_cast<unsigned int>(*lvalp));
	} else {
		*lvalp = READ_ONCE(*valp);
	}
	return 0;
}

static int do_proc_douintvec_w(unsigned int *tbl_data, const ctl_table *table, void *buffer, size_t *lenp,
			       loff_t *ppos, uint_conv_fn conv, void *data)
{
	unsigned long lval;
	size_t left = *lenp;
	bool neg;
	char *p = static_cast<char *>(buffer);

	if (proc_first_pos_non_zero_ignore(ppos, table))
		return 0;
	if (left > WRITE_LIMIT)
		left = WRITE_LIMIT;

	proc_skip_spaces(&p, &left);
	if (!left)
		return -EINVAL;
	int err = proc_get_long(&p, &left, &lval, &neg, proc_wspace_sep, sizeof(proc_wspace_sep), nullptr);
	if (err || neg)
		return -EINVAL;
	if (conv(&lval, tbl_data, 1, data))
		return -EINVAL;
	/* Text after the number is accepted and ignored. */
	return 0;
}

static int do_proc_douintvec_r(unsigned int *tbl_data, void *buffer, size_t *lenp, loff_t *ppos,
			       uint_conv_fn conv, void *data)
{
	unsigned long lval;
	size_t left = *lenp;
	char *out = static_cast<char *>(buffer);
	int err = 0;

	if (conv(&lval, tbl_data, 0, data)) {
		err = -EINVAL;
	} else {
		proc_put_long(&out, &left, lval, false);
		if (left)
			proc_put_char(&out, &left, '\n');
	}
	*lenp -= left;
	*ppos += static_cast<loff_t>(*lenp);
	return err;
}

static int __do_proc_douintvec(void *tbl_data, const ctl_table *table, int write, void *buffer,
			       size_t *lenp, loff_t *ppos, uint_conv_fn conv, void *data)
{
	if (!tbl_data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}
	/* Exactly one value: arrays of unsigned ints are not handled. */
	if (table->maxlen / static_cast<int>(sizeof(unsigned int)) != 1) {
		*lenp = 0;
		return -EINVAL;
	}
	if (!conv)
		conv = do_proc_douintvec_conv;
	auto *i = static_cast<unsigned int *>(tbl_data);
	if (write)
		return do_proc_douintvec_w(i, table, buffer, lenp, ppos, conv, data);
	return do_proc_douintvec_r(i, buffer, lenp, ppos, conv, data);
}

extern "C" int do_proc_douintvec(const ctl_table *table, int write, void *buffer, size_t *lenp,
				 loff_t *ppos, uint_conv_fn conv, void *data)
{
	return __do_proc_douintvec(table->data, table, write, buffer, lenp, ppos, conv, data);
}

extern "C" int proc_douintvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_conv, nullptr);
}

static int do_proc_douintvec_minmax_conv(unsigned long *lvalp, unsigned int *valp, int write, void *data)
{
	auto *param = static_cast<do_proc_douintvec_minmax_conv_param *>(data);
	unsigned int tmp;

	int ret = do_proc_douintvec_conv(lvalp, write ? &tmp : valp, write, nullptr);
	if (ret)
		return ret;
	if (write) {
		if ((param->min && *param->min > tmp) || (param->max && *param->max < tmp))
			return -ERANGE;
		WRITE_ONCE(*valp, tmp);
	}
	return 0;
}

extern "C" int proc_douintvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp,
				     loff_t *ppos)
{
	do_proc_douintvec_minmax_conv_param param = {
		.min = static_cast<unsigned int *>(table->extra1),
		.max = static_cast<unsigned int *>(table->extra2),
	};
	return do_proc_douintvec(table, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
}

extern "C" int proc_dou8vec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp,
				   loff_t *ppos)
{
	unsigned int min = 0, max = 255U;
	u8 *data = static_cast<u8 *>(table->data);

	if (table->maxlen != sizeof(u8))
		return -EINVAL;
	/* The bounds are unsigned ints that must fit the byte. */
	if (table->extra1) {
		min = *static_cast<unsigned int *>(table->extra1);
		if (min > 255U)
			return -EINVAL;
	}
	if (table->extra2) {
		max = *static_cast<unsigned int *>(table->extra2);
		if (max > 255U)
			return -EINVAL;
	}
	do_proc_douintvec_minmax_conv_param param = {.min = &min, .max = &max};

	ctl_table tmp = *table;
	unsigned int val = READ_ONCE(*data);
	tmp.maxlen = sizeof(val);
	tmp.data = &val;
	int res = do_proc_douintvec(&tmp, write, buffer, lenp, ppos, do_proc_douintvec_minmax_conv, &param);
	if (res)
		return res;
	if (write)
		WRITE_ONCE(*data, static_cast<u8>(val));
	return 0;
}

/* Unsigned long vectors, scaled by convmul / convdiv on the way in. */

static int __do_proc_doulongvec_minmax(void *data, const ctl_table *table, int write, void *buffer,
				       size_t *lenp, loff_t *ppos, unsigned long convmul,
				       unsigned long convdiv)
{
	unsigned long *i, *min, *max;
	int vleft, first = 1, err = 0;
	size_t left;
	char *p;
	char *out = static_cast<char *>(buffer);

	if (!data || !table->maxlen || !*lenp || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	i = static_cast<unsigned long *>(data);
	min = static_cast<unsigned long *>(table->extra1);
	max = static_cast<unsigned long *>(table->extra2);
	vleft = table->maxlen / static_cast<int>(sizeof(unsigned long));
	left = *lenp;

	if (write) {
		if (proc_first_pos_non_zero_ignore(ppos, table))
			goto out;
		if (left > WRITE_LIMIT)
			left = WRITE_LIMIT;
		p = static_cast<char *>(buffer);
	}

	for (; left && vleft--; i++, first = 0) {
		unsigned long val;

		if (write) {
			bool neg;

			proc_skip_spaces(&p, &left);
			if (!left)
				break;
			err = proc_get_long(&p, &left, &val, &neg, proc_wspace_sep, sizeof(proc_wspace_sep),
					    nullptr);
			if (err || neg) {
				err = -EINVAL;
				break;
			}
			/* Scaled in 64 bits: a product that does not fit is refused,
			 * not stored wrapped. */
			u64 scaled = static_cast<u64>(convmul) * val / convdiv;
			if (scaled > ULONG_MAX) {
				err = -EINVAL;
				break;
			}
			val = static_cast<unsigned long>(scaled);
			if ((min && val < *min) || (max && val > *max)) {
				err = -EINVAL;
				break;
			}
			WRITE_ONCE(*i, val);
		} else {
			u64 shown = static_cast<u64>(convdiv) * READ_ONCE(*i) / convmul;
			if (!first)
				proc_put_char(&out, &left, '\t');
			proc_put_long(&out, &left, shown, false);
		}
	}

	if (!write && !first && left && !err)
		proc_put_char(&out, &left, '\n');
	if (write && !err)
		proc_skip_spaces(&p, &left);
	if (write && first)
		return err ? err : -EINVAL;
	*lenp -= left;
out:
	*ppos += static_cast<loff_t>(*lenp);
	return err;
}

extern "C" int proc_doulongvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp,
				      loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, 1l, 1l);
}

extern "C" int proc_doulongvec_ms_jiffies_minmax(const ctl_table *table, int write, void *buffer,
						 size_t *lenp, loff_t *ppos)
{
	return __do_proc_doulongvec_minmax(table->data, table, write, buffer, lenp, ppos, HZ, 1000l);
}

/*
 * Bitmaps as lists of bit numbers and ranges ("1-3,5"). A write cut short
 * by the examined-bytes limit leaves an item that may be incomplete for the
 * next write to repeat.
 */
extern "C" int proc_do_large_bitmap(const ctl_table *table, int write, void *buffer, size_t *lenp,
				    loff_t *ppos)
{
	int err = 0;
	size_t left = *lenp;
	unsigned long bitmap_len = static_cast<unsigned long>(table->maxlen);
	unsigned long *bitmap = table->data ? *static_cast<unsigned long **>(table->data) : nullptr;
	unsigned long *tmp_bitmap = nullptr;
	static const char tr_a[] = {'-', ',', '\n'}, tr_b[] = {',', '\n', 0};

	if (!bitmap || table->maxlen <= 0 || !left || (*ppos && !write)) {
		*lenp = 0;
		return 0;
	}

	if (write) {
		char *p = static_cast<char *>(buffer);
		size_t skipped = 0;

		if (left > WRITE_LIMIT) {
			left = WRITE_LIMIT;
			skipped = *lenp - left;
		}

		tmp_bitmap = bitmap_zalloc(bitmap_len, GFP_KERNEL);
		if (!tmp_bitmap)
			return -ENOMEM;
		proc_skip_char(&p, &left, '\n');
		while (!err && left) {
			unsigned long val_a, val_b;
			bool neg;
			size_t saved_left = left;
			char c = 0;

			err = proc_get_long(&p, &left, &val_a, &neg, tr_a, sizeof(tr_a), &c);
			/* The cut may have split this item: leave it for the next write. */
			if (left <= 1 && skipped) {
				left = saved_left;
				break;
			}
			if (err)
				break;
			if (val_a >= bitmap_len || neg) {
				err = -EINVAL;
				break;
			}

			val_b = val_a;
			if (left) {
				p++;
				left--;
			}

			if (c == '-') {
				c = 0;
				err = proc_get_long(&p, &left, &val_b, &neg, tr_b, sizeof(tr_b), &c);
				if (!left && skipped) {
					left = saved_left;
					break;
				}
				if (err)
					break;
				if (val_b >= bitmap_len || neg || val_a > val_b) {
					err = -EINVAL;
					break;
				}
				if (left) {
					p++;
					left--;
				}
			}

			bitmap_set(tmp_bitmap, static_cast<unsigned>(val_a), static_cast<unsigned>(val_b - val_a + 1));
			proc_skip_char(&p, &left, '\n');
		}
		left += skipped;
	} else {
		char *out = static_cast<char *>(buffer);
		unsigned long bit_a, bit_b = 0;
		bool first = true;

		while (left) {
			bit_a = find_next_bit(bitmap, bitmap_len, bit_b);
			if (bit_a >= bitmap_len)
				break;
			bit_b = find_next_zero_bit(bitmap, bitmap_len, bit_a + 1) - 1;

			if (!first)
				proc_put_char(&out, &left, ',');
			proc_put_long(&out, &left, bit_a, false);
			if (bit_a != bit_b) {
				proc_put_char(&out, &left, '-');
				proc_put_long(&out, &left, bit_b, false);
			}
			first = false;
			bit_b++;
		}
		proc_put_char(&out, &left, '\n');
	}

	if (!err) {
		if (write) {
			if (*ppos)
				bitmap_or(bitmap, bitmap, tmp_bitmap, static_cast<unsigned>(bitmap_len));
			else
				bitmap_copy(bitmap, tmp_bitmap, static_cast<unsigned>(bitmap_len));
		}
		*lenp -= left;
		*ppos += static_cast<loff_t>(*lenp);
	}

	bitmap_free(tmp_bitmap);
	return err;
}
