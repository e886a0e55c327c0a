/*
 * Flip buffers. Drivers append received characters (each with a flag byte)
 * to the port's chain from any context and push; a work item on the unbound
 * queue hands the committed characters to the port's client. Producer and
 * consumer share no lock: the producer publishes commit and then next with
 * store-release, the consumer reads next and then commit with load-acquire.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/tty.h>
#include <vorix/tty_flip.h>
#include <asm/barrier.h>

namespace {

constexpr unsigned int MIN_TTYB_SIZE = 256;

void tty_buffer_reset(struct tty_buffer *p, size_t size)
{
	p->used = 0;
	p->size = size;
	p->next = nullptr;
	p->commit = 0;
	p->lookahead = 0;
	p->read = 0;
	p->flags = true;
}

struct tty_buffer *tty_buffer_alloc(struct tty_port *port, size_t size)
{
	struct llist_node *free;
	struct tty_buffer *p;

	size = ALIGN(size, MIN_TTYB_SIZE);
	if (size == MIN_TTYB_SIZE) {
		free = llist_del_first(&port->buf.free);
		if (free) {
			p = container_of(free, struct tty_buffer, free);
			goto found;
		}
	}
	if (atomic_read(&port->buf.mem_used) > port->buf.mem_limit)
		return nullptr;
	p = static_cast<struct tty_buffer *>(kmalloc(sizeof(struct tty_buffer) + 2 * size, GFP_ATOMIC | __GFP_NOWARN));
	if (!p)
		return nullptr;
found:
	tty_buffer_reset(p, size);
	atomic_add(size, &port->buf.mem_used);
	return p;
}

void tty_buffer_free(struct tty_port *port, struct tty_buffer *b)
{
	struct tty_bufhead *buf = &port->buf;

	WARN_ON(atomic_sub_return(b->size, &buf->mem_used) < 0);
	if (b->size > MIN_TTYB_SIZE)
		kfree(b);
	else if (b->size > 0)
		llist_add(&b->free, &buf->free);
}

/* Room for size characters in the tail buffer, starting a new buffer (with a
 * flag area when flags are needed) when the tail cannot take them. */
unsigned int __tty_buffer_request_room(struct tty_port *port, size_t size, bool need_flags)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *b = buf->tail;
	struct tty_buffer *n;
	size_t left = (b->flags ? 1 : 2) * b->size - b->used;
	bool change = !b->flags && need_flags;

	if (!change && left >= size)
		return size;

	n = tty_buffer_alloc(port, size);
	if (!n)
		return change ? 0 : left;

	n->flags = need_flags;
	buf->tail = n;
	/* The consumer must see the old tail's final commit before the link. */
	smp_store_release(&b->commit, b->used);
	smp_store_release(&b->next, n);
	return size;
}

void lookahead_bufs(struct tty_port *port, struct tty_buffer *head)
{
	head->lookahead = max(head->lookahead, head->read);

	while (head) {
		struct tty_buffer *next = smp_load_acquire(&head->next);
		unsigned int count = smp_load_acquire(&head->commit) - head->lookahead;

		if (count && port->client_ops->lookahead_buf) {
			const u8 *p = char_buf_ptr(head, head->lookahead);
			const u8 *f = head->flags ? flag_buf_ptr(head, head->lookahead) : nullptr;

			port->client_ops->lookahead_buf(port, p, f, count);
		}
		head->lookahead += count;
		head = next;
	}
}

size_t receive_buf(struct tty_port *port, struct tty_buffer *head, size_t count)
{
	u8 *p = char_buf_ptr(head, head->read);
	const u8 *f = head->flags ? flag_buf_ptr(head, head->read) : nullptr;
	size_t n = port->client_ops->receive_buf(port, p, f, count);

	/* Received input does not linger in freed memory. */
	if (n > 0)
		memset(p, 0, n);
	return n;
}

void flush_to_ldisc(struct work_struct *work)
{
	struct tty_port *port = container_of(work, struct tty_port, buf.work);
	struct tty_bufhead *buf = &port->buf;

	mutex_lock(&buf->lock);
	while (true) {
		struct tty_buffer *head = buf->head;
		struct tty_buffer *next;
		size_t count, rcvd;

		if (atomic_read(&buf->priority))
			break;

		next = smp_load_acquire(&head->next);
		count = smp_load_acquire(&head->commit) - head->read;
		if (!count) {
			if (!next)
				break;
			buf->head = next;
			tty_buffer_free(port, head);
			continue;
		}

		rcvd = receive_buf(port, head, count);
		head->read += rcvd;
		if (rcvd < count)
			lookahead_bufs(port, head);
		if (!rcvd)
			break;
		cond_resched();
	}
	mutex_unlock(&buf->lock);
}

void tty_flip_buffer_commit(struct tty_buffer *tail) { smp_store_release(&tail->commit, tail->used); }

} // namespace

extern "C" void tty_buffer_lock_exclusive(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	atomic_inc(&buf->priority);
	mutex_lock(&port->buf.lock);
}

extern "C" void tty_buffer_unlock_exclusive(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	bool restart = buf->head->commit != buf->head->read;

	atomic_dec(&buf->priority);
	mutex_unlock(&port->buf.lock);
	if (restart)
		queue_work(system_unbound_wq, &buf->work);
}

extern "C" unsigned int tty_buffer_space_avail(struct tty_port *port)
{
	int space = port->buf.mem_limit - atomic_read(&port->buf.mem_used);

	return max(space, 0);
}

extern "C" void tty_buffer_free_all(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *p;
	struct llist_node *llist;
	unsigned int freed = 0;
	int still_used;

	while ((p = buf->head) != nullptr) {
		buf->head = p->next;
		freed += p->size;
		if (p->size > 0)
			kfree(p);
	}
	while ((llist = llist_del_first(&buf->free)) != nullptr) {
		p = container_of(llist, struct tty_buffer, free);
		kfree(p);
	}
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;

	still_used = atomic_xchg(&buf->mem_used, 0);
	WARN(still_used != static_cast<int>(freed), "we still have not freed %d bytes!",
	     still_used - static_cast<int>(freed));
}

extern "C" void tty_buffer_flush(struct tty_struct *tty, struct tty_ldisc *ld)
{
	struct tty_port *port = tty->port;
	struct tty_bufhead *buf = &port->buf;
	struct tty_buffer *next;

	atomic_inc(&buf->priority);

	mutex_lock(&buf->lock);
	/* Everything before the last buffer goes; the last is emptied. */
	while ((next = smp_load_acquire(&buf->head->next)) != nullptr) {
		tty_buffer_free(port, buf->head);
		buf->head = next;
	}
	buf->head->read = buf->head->commit;
	buf->head->lookahead = buf->head->read;

	if (ld && ld->ops->flush_buffer)
		ld->ops->flush_buffer(tty);

	atomic_dec(&buf->priority);
	mutex_unlock(&buf->lock);
}

extern "C" unsigned int tty_buffer_request_room(struct tty_port *port, size_t size)
{
	return __tty_buffer_request_room(port, size, true);
}

extern "C" size_t __tty_insert_flip_string_flags(struct tty_port *port, const u8 *chars, const u8 *flags,
						  bool mutable_flags, size_t size)
{
	bool need_flags = mutable_flags || flags[0] != TTY_NORMAL;
	size_t copied = 0;

	do {
		size_t goal = min_t(size_t, size - copied, TTY_BUFFER_PAGE);
		size_t space = __tty_buffer_request_room(port, goal, need_flags);
		struct tty_buffer *tb = port->buf.tail;

		if (unlikely(space == 0))
			break;

		memcpy(char_buf_ptr(tb, tb->used), chars, space);

		if (mutable_flags) {
			memcpy(flag_buf_ptr(tb, tb->used), flags, space);
			flags += space;
		} else if (tb->flags) {
			memset(flag_buf_ptr(tb, tb->used), flags[0], space);
		} else {
			/* The buffer has no flag area although flags were needed. */
			WARN_ON_ONCE(need_flags);
		}

		tb->used += space;
		copied += space;
		chars += space;
	} while (unlikely(size > copied));

	return copied;
}

extern "C" size_t tty_prepare_flip_string(struct tty_port *port, u8 **chars, size_t size)
{
	size_t space = __tty_buffer_request_room(port, size, false);

	if (likely(space)) {
		struct tty_buffer *tb = port->buf.tail;

		*chars = char_buf_ptr(tb, tb->used);
		if (tb->flags)
			memset(flag_buf_ptr(tb, tb->used), TTY_NORMAL, space);
		tb->used += space;
	}
	return space;
}

extern "C" size_t tty_ldisc_receive_buf(struct tty_ldisc *ld, const u8 *p, const u8 *f, size_t count)
{
	if (ld->ops->receive_buf2) {
		count = ld->ops->receive_buf2(ld->tty, p, f, count);
	} else {
		count = min_t(size_t, count, ld->tty->receive_room);
		if (count && ld->ops->receive_buf)
			ld->ops->receive_buf(ld->tty, p, f, count);
	}
	return count;
}

extern "C" void tty_flip_buffer_push(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	tty_flip_buffer_commit(buf->tail);
	queue_work(system_unbound_wq, &buf->work);
}

extern "C" size_t tty_insert_flip_string_and_push_buffer(struct tty_port *port, const u8 *chars, size_t size)
{
	struct tty_bufhead *buf = &port->buf;
	unsigned long flags;

	spin_lock_irqsave(&port->lock, flags);
	size = tty_insert_flip_string(port, chars, size);
	if (size)
		tty_flip_buffer_commit(buf->tail);
	spin_unlock_irqrestore(&port->lock, flags);

	queue_work(system_unbound_wq, &buf->work);
	return size;
}

extern "C" void tty_buffer_init(struct tty_port *port)
{
	struct tty_bufhead *buf = &port->buf;

	mutex_init(&buf->lock);
	tty_buffer_reset(&buf->sentinel, 0);
	buf->head = &buf->sentinel;
	buf->tail = &buf->sentinel;
	init_llist_head(&buf->free);
	atomic_set(&buf->mem_used, 0);
	atomic_set(&buf->priority, 0);
	INIT_WORK(&buf->work, flush_to_ldisc);
	buf->mem_limit = TTYB_DEFAULT_MEM_LIMIT;
}

extern "C" int tty_buffer_set_limit(struct tty_port *port, int limit)
{
	if (limit < static_cast<int>(MIN_TTYB_SIZE))
		return -EINVAL;
	port->buf.mem_limit = limit;
	return 0;
}

extern "C" void tty_buffer_set_lock_subclass(struct tty_port *port) {}

extern "C" bool tty_buffer_restart_work(struct tty_port *port)
{
	return queue_work(system_unbound_wq, &port->buf.work);
}

extern "C" bool tty_buffer_cancel_work(struct tty_port *port) { return cancel_work_sync(&port->buf.work); }

extern "C" void tty_buffer_flush_work(struct tty_port *port) { flush_work(&port->buf.work); }
