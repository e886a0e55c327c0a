/*
 * Sequence files. A read formats whole records into one buffer and hands
 * the text out as far as the reader takes it; what is left waits for the
 * next read. A record that does not fit doubles the buffer and is
 * formatted again; a change of position regenerates the text from the
 * first record up to that offset.
 */
#include <vorix/bug.h>
#include <vorix/cpumask.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/list.h>
#include <vorix/mm.h>
#include <vorix/percpu-defs.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/rculist.h>
#include <vorix/seq_file.h>
#include "files_internal.h"
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>
#include <vorix/uio.h>

namespace {

struct kmem_cache *seq_file_cache;

/* The largest buffer: the largest int rounded down to a page multiple. */
constexpr size_t SEQ_BUF_MAX = MAX_RW_COUNT;

void *seq_buf_alloc(size_t size)
{
	if (unlikely(size > SEQ_BUF_MAX))
		return nullptr;
	return kvmalloc(size, GFP_KERNEL_ACCOUNT);
}

/* Grows the buffer after an overflow: the old one is dropped, the new one
 * is twice its size; false when it could not be had. */
bool seq_grow(struct seq_file *m)
{
	kvfree(m->buf);
	m->count = 0;
	m->size <<= 1;
	m->buf = static_cast<char *>(seq_buf_alloc(m->size));
	return m->buf;
}

/* Regenerates the text from record 0 up to byte offset; what is left of
 * the straddling record stays buffered. EAGAIN: the buffer grew, walk
 * again. */
int traverse(struct seq_file *m, loff_t offset)
{
	loff_t pos = 0;
	int error = 0;
	void *p;

	m->index = 0;
	m->count = m->from = 0;
	if (!offset)
		return 0;

	if (!m->buf) {
		m->size = PAGE_SIZE;
		m->buf = static_cast<char *>(seq_buf_alloc(m->size));
		if (!m->buf)
			return -ENOMEM;
	}
	p = m->op->start(m, &m->index);
	while (p) {
		error = PTR_ERR_OR_ZERO(p);
		if (error)
			break;
		error = m->op->show(m, p);
		if (error < 0)
			break;
		if (unlikely(error)) {
			error = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m)) {
			m->op->stop(m, p);
			return seq_grow(m) ? -EAGAIN : -ENOMEM;
		}
		p = m->op->next(m, p, &m->index);
		if (pos + static_cast<loff_t>(m->count) > offset) {
			m->from = static_cast<size_t>(offset - pos);
			m->count -= m->from;
			break;
		}
		pos += static_cast<loff_t>(m->count);
		m->count = 0;
		if (pos == offset)
			break;
	}
	m->op->stop(m, p);
	return error;
}

} // namespace

extern "C" int seq_open(struct file *file, const struct seq_operations *op)
{
	WARN_ON(file->private_data);

	struct seq_file *p = static_cast<struct seq_file *>(kmem_cache_zalloc(seq_file_cache, GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	file->private_data = p;
	mutex_init(&p->lock);
	p->op = op;
	p->file = file;
	/* Reads regenerate from a position; writes have no meaning here. */
	file->f_mode &= ~FMODE_POS_WRITE;
	return 0;
}

extern "C" ssize_t seq_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	struct seq_file *m = static_cast<struct seq_file *>(iocb->ki_filp->private_data);
	size_t copied = 0;
	size_t n;
	void *p;
	int err = 0;

	if (!iov_iter_count(iter))
		return 0;

	mutex_lock(&m->lock);

	/* A read at 0 always starts over from the first record. */
	if (iocb->ki_pos == 0) {
		m->index = 0;
		m->count = 0;
	}

	if (unlikely(iocb->ki_pos != m->read_pos)) {
		while ((err = traverse(m, iocb->ki_pos)) == -EAGAIN)
			;
		if (err) {
			m->read_pos = 0;
			m->index = 0;
			m->count = 0;
			goto done;
		}
		m->read_pos = iocb->ki_pos;
	}

	if (!m->buf) {
		m->size = PAGE_SIZE;
		m->buf = static_cast<char *>(seq_buf_alloc(m->size));
		if (!m->buf) {
			err = -ENOMEM;
			goto done;
		}
	}
	/* Text left over from the last read goes first. */
	if (m->count) {
		n = copy_to_iter(m->buf + m->from, m->count, iter);
		m->count -= n;
		m->from += n;
		copied += n;
		if (m->count)
			goto done;
	}
	/* One record into the buffer, growing it until the record fits. */
	m->from = 0;
	p = m->op->start(m, &m->index);
	while (1) {
		err = PTR_ERR_OR_ZERO(p);
		if (!p || err)
			break;
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (unlikely(err))
			m->count = 0;
		if (unlikely(!m->count)) {
			p = m->op->next(m, p, &m->index);
			continue;
		}
		if (!seq_has_overflowed(m))
			goto fill;
		m->op->stop(m, p);
		if (!seq_grow(m)) {
			err = -ENOMEM;
			goto done;
		}
		p = m->op->start(m, &m->index);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto done;
fill:
	/* Whole records while they fit and the reader has room. */
	while (1) {
		size_t offs = m->count;
		loff_t pos = m->index;

		p = m->op->next(m, p, &m->index);
		if (pos == m->index) {
			pr_info_ratelimited("seq_file: buggy .next function %ps did not update position index\n",
					    reinterpret_cast<void *>(m->op->next));
			m->index++;
		}
		if (!p || IS_ERR(p))
			break;
		if (m->count >= iov_iter_count(iter))
			break;
		err = m->op->show(m, p);
		if (err > 0) { /* skip this record */
			m->count = offs;
		} else if (err || seq_has_overflowed(m)) {
			m->count = offs;
			break;
		}
	}
	m->op->stop(m, p);
	n = copy_to_iter(m->buf, m->count, iter);
	copied += n;
	m->count -= n;
	m->from = n;
done:
	if (unlikely(!copied)) {
		copied = m->count ? static_cast<size_t>(-EFAULT) : static_cast<size_t>(err);
	} else {
		iocb->ki_pos += static_cast<loff_t>(copied);
		m->read_pos += static_cast<loff_t>(copied);
	}
	mutex_unlock(&m->lock);
	return static_cast<ssize_t>(copied);
}

extern "C" ssize_t seq_read(struct file *file, char __user *buf, size_t size, loff_t *ppos)
{
	struct iovec iov = {buf, size};
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, file);
	iov_iter_init(&iter, ITER_DEST, &iov, 1, size);
	kiocb.ki_pos = *ppos;
	ret = seq_read_iter(&kiocb, &iter);
	*ppos = kiocb.ki_pos;
	return ret;
}

extern "C" loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	struct seq_file *m = static_cast<struct seq_file *>(file->private_data);
	loff_t retval = -EINVAL;

	mutex_lock(&m->lock);
	switch (whence) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0)
			break;
		retval = offset;
		if (offset != m->read_pos) {
			while ((retval = traverse(m, offset)) == -EAGAIN)
				;
			if (retval) {
				/* with extreme prejudice... */
				file->f_pos = 0;
				m->read_pos = 0;
				m->index = 0;
				m->count = 0;
			} else {
				m->read_pos = offset;
				retval = file->f_pos = offset;
			}
		} else {
			file->f_pos = offset;
		}
	}
	mutex_unlock(&m->lock);
	return retval;
}

extern "C" int seq_release(struct inode *, struct file *file)
{
	struct seq_file *m = static_cast<struct seq_file *>(file->private_data);

	kvfree(m->buf);
	kmem_cache_free(seq_file_cache, m);
	return 0;
}

extern "C" void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	void *priv = kzalloc(static_cast<size_t>(psize), GFP_KERNEL_ACCOUNT);
	if (!priv)
		return nullptr;
	if (seq_open(f, ops)) {
		kfree(priv);
		return nullptr;
	}
	static_cast<struct seq_file *>(f->private_data)->private_ = priv;
	return priv;
}

extern "C" int seq_open_private(struct file *filp, const struct seq_operations *ops, int psize)
{
	return __seq_open_private(filp, ops, psize) ? 0 : -ENOMEM;
}

extern "C" int seq_release_private(struct inode *inode, struct file *file)
{
	struct seq_file *seq = static_cast<struct seq_file *>(file->private_data);

	kfree(seq->private_);
	seq->private_ = nullptr;
	return seq_release(inode, file);
}

namespace {

void *single_start(struct seq_file *, loff_t *pos) { return *pos ? nullptr : SEQ_START_TOKEN; }

void *single_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

void single_stop(struct seq_file *, void *) {}

} // namespace

extern "C" int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	struct seq_operations *op =
		static_cast<struct seq_operations *>(kmalloc(sizeof(*op), GFP_KERNEL_ACCOUNT));
	int res = -ENOMEM;

	if (op) {
		op->start = single_start;
		op->next = single_next;
		op->stop = single_stop;
		op->show = show;
		res = seq_open(file, op);
		if (!res)
			static_cast<struct seq_file *>(file->private_data)->private_ = data;
		else
			kfree(op);
	}
	return res;
}

extern "C" int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data,
				size_t size)
{
	char *buf = static_cast<char *>(seq_buf_alloc(size));
	int ret;

	if (!buf)
		return -ENOMEM;
	ret = single_open(file, show, data);
	if (ret) {
		kvfree(buf);
		return ret;
	}
	static_cast<struct seq_file *>(file->private_data)->buf = buf;
	static_cast<struct seq_file *>(file->private_data)->size = size;
	return 0;
}

extern "C" int single_release(struct inode *inode, struct file *file)
{
	const struct seq_operations *op = static_cast<struct seq_file *>(file->private_data)->op;
	int res = seq_release(inode, file);

	kfree(op);
	return res;
}

/* Output primitives */

extern "C" void seq_escape_mem(struct seq_file *m, const char *src, size_t len, unsigned int flags, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int ret;

	ret = string_escape_mem(src, len, buf, size, flags, esc);
	seq_commit(m, ret < static_cast<int>(size) ? ret : -1);
}

extern "C" void seq_vprintf(struct seq_file *m, const char *f, va_list args)
{
	if (m->count < m->size) {
		int len = vsnprintf(m->buf + m->count, m->size - m->count, f, args);
		if (m->count + static_cast<size_t>(len) < m->size) {
			m->count += static_cast<size_t>(len);
			return;
		}
	}
	seq_set_overflow(m);
}

extern "C" void seq_printf(struct seq_file *m, const char *f, ...)
{
	va_list args;

	va_start(args, f);
	seq_vprintf(m, f, args);
	va_end(args);
}

extern "C" void seq_bprintf(struct seq_file *m, const char *f, const u32 *binary)
{
	if (m->count < m->size) {
		int len = bstr_printf(m->buf + m->count, m->size - m->count, f, binary);
		if (m->count + static_cast<size_t>(len) < m->size) {
			m->count += static_cast<size_t>(len);
			return;
		}
	}
	seq_set_overflow(m);
}

extern "C" char *mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		char c = *p++;

		if (!c) {
			return s;
		} else if (!strchr(esc, c)) {
			*s++ = c;
		} else if (s + 4 > p) {
			break;
		} else {
			unsigned char u = static_cast<unsigned char>(c);
			*s++ = '\\';
			*s++ = static_cast<char>('0' + ((u & 0300) >> 6));
			*s++ = static_cast<char>('0' + ((u & 070) >> 3));
			*s++ = static_cast<char>('0' + (u & 07));
		}
	}
	return nullptr;
}

extern "C" int seq_path(struct seq_file *m, const struct path *path, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int res = -1;

	if (size) {
		char *p = d_path(path, buf, static_cast<int>(size));
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			if (end)
				res = static_cast<int>(end - buf);
		}
	}
	seq_commit(m, res);
	return res;
}

extern "C" int seq_file_path(struct seq_file *m, struct file *file, const char *esc)
{
	return seq_path(m, &file->f_path, esc);
}

extern "C" int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int res = -ENAMETOOLONG;

	if (size) {
		char *p = __d_path(path, root, buf, static_cast<int>(size));
		if (!p)
			return SEQ_SKIP;
		res = PTR_ERR_OR_ZERO(p);
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			if (end)
				res = static_cast<int>(end - buf);
			else
				res = -ENAMETOOLONG;
		}
	}
	seq_commit(m, res);
	return res < 0 && res != -ENAMETOOLONG ? res : 0;
}

extern "C" int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int res = -1;

	if (size) {
		char *p = dentry_path(dentry, buf, static_cast<int>(size));
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			if (end)
				res = static_cast<int>(end - buf);
		}
	}
	seq_commit(m, res);
	return res;
}

extern "C" void seq_pad(struct seq_file *m, char c)
{
	size_t size = m->pad_until - m->count;

	if (m->pad_until > m->count) {
		if (size + m->count > m->size) {
			seq_set_overflow(m);
			return;
		}
		memset(m->buf + m->count, ' ', size);
		m->count += size;
	}
	if (c)
		seq_putc(m, c);
}

extern "C" void seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}

extern "C" void seq_puts(struct seq_file *m, const char *s)
{
	size_t len = strlen(s);

	if (m->count + len >= m->size) {
		seq_set_overflow(m);
		return;
	}
	memcpy(m->buf + m->count, s, len);
	m->count += len;
}

namespace {

void seq_put_delimiter(struct seq_file *m, const char *delimiter)
{
	if (delimiter && delimiter[0]) {
		if (delimiter[1] == 0)
			seq_putc(m, delimiter[0]);
		else
			seq_puts(m, delimiter);
	}
}

} // namespace

extern "C" void seq_put_decimal_ull_width(struct seq_file *m, const char *delimiter, unsigned long long num,
					  unsigned int width)
{
	int len;

	if (m->count + 2 >= m->size) /* we'll write 2 bytes at least */
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (!width)
		width = 1;
	if (m->count + width >= m->size)
		goto overflow;
	len = num_to_str(m->buf + m->count, static_cast<int>(m->size - m->count), num, width);
	if (!len)
		goto overflow;
	m->count += static_cast<size_t>(len);
	return;
overflow:
	seq_set_overflow(m);
}

extern "C" void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num)
{
	seq_put_decimal_ull_width(m, delimiter, num, 0);
}

extern "C" void seq_put_hex_ll(struct seq_file *m, const char *delimiter, unsigned long long v, unsigned int width)
{
	unsigned int len;

	seq_put_delimiter(m, delimiter);
	/* the digits, not the whole number of bits: 1 for zero */
	len = 1;
	for (unsigned long long x = v >> 4; x; x >>= 4)
		len++;
	if (len < width)
		len = width;
	if (m->count + len > m->size) {
		seq_set_overflow(m);
		return;
	}
	for (int i = static_cast<int>(len) - 1; i >= 0; i--) {
		m->buf[m->count + static_cast<size_t>(i)] = "0123456789abcdef"[v & 0xf];
		v >>= 4;
	}
	m->count += len;
}

extern "C" void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num)
{
	int len;

	if (m->count + 3 >= m->size) /* we'll write 2 bytes at least */
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (m->count + 2 >= m->size)
		goto overflow;

	unsigned long long mag;
	if (num < 0) {
		m->buf[m->count++] = '-';
		mag = 0ull - static_cast<unsigned long long>(num);
	} else {
		mag = static_cast<unsigned long long>(num);
	}
	if (mag < 10) {
		m->buf[m->count++] = static_cast<char>(mag + '0');
		return;
	}
	len = num_to_str(m->buf + m->count, static_cast<int>(m->size - m->count), mag, 0);
	if (!len)
		goto overflow;
	m->count += static_cast<size_t>(len);
	return;
overflow:
	seq_set_overflow(m);
}

extern "C" int seq_write(struct seq_file *seq, const void *data, size_t len)
{
	if (seq->count + len < seq->size) {
		memcpy(seq->buf + seq->count, data, len);
		seq->count += len;
		return 0;
	}
	seq_set_overflow(seq);
	return -1;
}

extern "C" void seq_hex_dump(struct seq_file *m, const char *prefix_str, int prefix_type, int rowsize,
			     int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	size_t remaining = len;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (size_t i = 0; i < len && !seq_has_overflowed(m); i += static_cast<size_t>(rowsize)) {
		size_t linelen = min(remaining, static_cast<size_t>(rowsize));
		remaining -= static_cast<size_t>(rowsize);

		switch (prefix_type) {
		case 1: /* the address */
			seq_printf(m, "%s%p: ", prefix_str, ptr + i);
			break;
		case 2: /* the offset */
			seq_printf(m, "%s%.8x: ", prefix_str, static_cast<unsigned int>(i));
			break;
		default:
			seq_printf(m, "%s", prefix_str);
			break;
		}

		char *dst;
		size_t size = seq_get_buf(m, &dst);
		int ret = hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, dst, size, ascii);
		seq_commit(m, ret < static_cast<int>(size) ? ret : -1);

		seq_putc(m, '\n');
	}
}

/* List iterators */

extern "C" struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	struct list_head *lh;

	list_for_each(lh, head)
		if (pos-- == 0)
			return lh;
	return nullptr;
}

extern "C" struct list_head *seq_list_start_head(struct list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}

extern "C" struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = static_cast<struct list_head *>(v)->next;

	++*ppos;
	return lh == head ? nullptr : lh;
}

extern "C" struct list_head *seq_list_start_rcu(struct list_head *head, loff_t pos)
{
	for (struct list_head *lh = READ_ONCE(head->next); lh != head; lh = READ_ONCE(lh->next))
		if (pos-- == 0)
			return lh;
	return nullptr;
}

extern "C" struct list_head *seq_list_start_head_rcu(struct list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start_rcu(head, pos - 1);
}

extern "C" struct list_head *seq_list_next_rcu(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = READ_ONCE(static_cast<struct list_head *>(v)->next);

	++*ppos;
	return lh == head ? nullptr : lh;
}

extern "C" struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos)
{
	for (struct hlist_node *node = head->first; node; node = node->next)
		if (pos-- == 0)
			return node;
	return nullptr;
}

extern "C" struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos)
{
	if (!pos)
		return static_cast<struct hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start(head, pos - 1);
}

extern "C" struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos)
{
	struct hlist_node *node = static_cast<struct hlist_node *>(v);

	++*ppos;
	if (v == SEQ_START_TOKEN)
		return head->first;
	return node->next;
}

extern "C" struct hlist_node *seq_hlist_start_rcu(struct hlist_head *head, loff_t pos)
{
	for (struct hlist_node *node = hlist_first_rcu(head); node; node = hlist_next_rcu(node))
		if (pos-- == 0)
			return node;
	return nullptr;
}

extern "C" struct hlist_node *seq_hlist_start_head_rcu(struct hlist_head *head, loff_t pos)
{
	if (!pos)
		return static_cast<struct hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start_rcu(head, pos - 1);
}

extern "C" struct hlist_node *seq_hlist_next_rcu(void *v, struct hlist_head *head, loff_t *ppos)
{
	struct hlist_node *node = static_cast<struct hlist_node *>(v);

	++*ppos;
	if (v == SEQ_START_TOKEN)
		return hlist_first_rcu(head);
	return hlist_next_rcu(node);
}

extern "C" struct hlist_node *seq_hlist_start_percpu(struct hlist_head *head, int *cpu, loff_t pos)
{
	for_each_possible_cpu(*cpu) {
		for (struct hlist_node *node = per_cpu_ptr(head, *cpu)->first; node; node = node->next)
			if (pos-- == 0)
				return node;
	}
	return nullptr;
}

extern "C" struct hlist_node *seq_hlist_next_percpu(void *v, struct hlist_head *head, int *cpu, loff_t *pos)
{
	struct hlist_node *node = static_cast<struct hlist_node *>(v);

	++*pos;
	if (node->next)
		return node->next;
	for (*cpu = static_cast<int>(cpumask_next(*cpu, cpu_possible_mask)); *cpu < static_cast<int>(nr_cpu_ids);
	     *cpu = static_cast<int>(cpumask_next(*cpu, cpu_possible_mask))) {
		struct hlist_head *bucket = per_cpu_ptr(head, *cpu);
		if (bucket->first)
			return bucket->first;
	}
	return nullptr;
}

extern "C" void __init seq_file_init(void)
{
	seq_file_cache = kmem_cache_create("seq_file", sizeof(struct seq_file), 0, SLAB_ACCOUNT | SLAB_PANIC, nullptr);
}
