/*
 * The log ring.
 *
 * Writers move the heads (head_id, head_lpos) and the tails (tail_id,
 * tail_lpos) forward by compare-and-exchange only; a writer owns its
 * reserved descriptor and data block until it commits, with local
 * interrupts disabled for that window. Readers write nothing: they copy a
 * record and then re-read its state word, so a copy that raced with a
 * writer is discarded instead of being returned torn.
 */
#include "printk_ringbuffer.h"

#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/irqflags.h>
#include <vorix/kernel.h>
#include <vorix/printk.h>
#include <vorix/string.h>

namespace {

/*
 * Word-sized atomics on the ring's counters. MIPS32 has ll/sc for 32-bit
 * words, which the compiler's builtins use; the full fences are the
 * processor's sync.
 */
inline unsigned long rb_read(const atomic_long_t *v)
{
	return static_cast<unsigned long>(__atomic_load_n(&v->counter, __ATOMIC_ACQUIRE));
}

inline void rb_set(atomic_long_t *v, unsigned long val)
{
	__atomic_store_n(&v->counter, static_cast<long>(val), __ATOMIC_RELEASE);
}

/* On failure *old receives the value found. Full ordering either way, so
 * state changes are visible before the tails or heads that depend on them. */
inline bool rb_try_cmpxchg(atomic_long_t *v, unsigned long *old, unsigned long val)
{
	long expected = static_cast<long>(*old);
	bool ok = __atomic_compare_exchange_n(&v->counter, &expected, static_cast<long>(val), false,
					      __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
	*old = static_cast<unsigned long>(expected);
	return ok;
}

inline void rb_inc(atomic_long_t *v)
{
	__atomic_fetch_add(&v->counter, 1, __ATOMIC_RELAXED);
}

inline void rb_rmb()
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/* ---- sizes and positions ---- */

inline unsigned long DESCS_COUNT(const prb_desc_ring *dr) { return 1UL << dr->count_bits; }
inline unsigned long DESC_INDEX(const prb_desc_ring *dr, u64 n) { return n & (DESCS_COUNT(dr) - 1); }
/* The id that last occupied the slot of id one wrap earlier. */
inline unsigned long DESC_ID_PREV_WRAP(const prb_desc_ring *dr, unsigned long id)
{
	return DESC_ID(id - DESCS_COUNT(dr));
}

inline unsigned long DATA_SIZE(const prb_data_ring *dr) { return 1UL << dr->size_bits; }
inline unsigned long DATA_INDEX(const prb_data_ring *dr, unsigned long lpos)
{
	return lpos & (DATA_SIZE(dr) - 1);
}
inline unsigned long DATA_WRAPS(const prb_data_ring *dr, unsigned long lpos)
{
	return lpos >> dr->size_bits;
}
inline unsigned long DATA_THIS_WRAP_START_LPOS(const prb_data_ring *dr, unsigned long lpos)
{
	return lpos & ~(DATA_SIZE(dr) - 1);
}

inline bool LPOS_DATALESS(unsigned long lpos) { return lpos & 1UL; }
inline bool BLK_DATALESS(const prb_data_blk_lpos *blk)
{
	return LPOS_DATALESS(blk->begin) && LPOS_DATALESS(blk->next);
}

constexpr unsigned int ID_SIZE = sizeof(unsigned long);

inline prb_desc *to_desc(prb_desc_ring *dr, u64 n) { return &dr->descs[DESC_INDEX(dr, n)]; }
inline printk_info *to_info(prb_desc_ring *dr, u64 n) { return &dr->infos[DESC_INDEX(dr, n)]; }
inline prb_data_block *to_block(prb_data_ring *dr, unsigned long begin_lpos)
{
	return reinterpret_cast<prb_data_block *>(&dr->data[DATA_INDEX(dr, begin_lpos)]);
}

/* A block is the id and the text, rounded up to the id's alignment. */
inline unsigned int to_blk_size(unsigned int size)
{
	return (size + ID_SIZE + ID_SIZE - 1) & ~(ID_SIZE - 1);
}

/* Whether a text of this size can ever be stored: the data ring always
 * keeps room for one id. */
bool data_check_size(prb_data_ring *dr, unsigned int size)
{
	if (size == 0)
		return true;
	return to_blk_size(size) <= DATA_SIZE(dr) - ID_SIZE;
}

desc_state get_desc_state(unsigned long id, unsigned long state_val)
{
	if (id != DESC_ID(state_val))
		return desc_miss;
	return DESC_STATE(state_val);
}

/*
 * Copies a descriptor (and the seq and caller id of its info) and returns
 * its state. The state is read before and re-read after the copy, so the
 * copy belongs to the state returned.
 */
desc_state desc_read(prb_desc_ring *desc_ring, unsigned long id, prb_desc *desc_out, u64 *seq_out,
		     u32 *caller_id_out)
{
	printk_info *info = to_info(desc_ring, id);
	prb_desc *desc = to_desc(desc_ring, id);
	unsigned long state_val = rb_read(&desc->state_var);
	desc_state d_state = get_desc_state(id, state_val);

	if (d_state == desc_miss || d_state == desc_reserved)
		goto out;

	rb_rmb();
	if (desc_out)
		desc_out->text_blk_lpos = {READ_ONCE(desc->text_blk_lpos.begin),
					   READ_ONCE(desc->text_blk_lpos.next)};
	if (seq_out)
		*seq_out = READ_ONCE(info->seq);
	if (caller_id_out)
		*caller_id_out = READ_ONCE(info->caller_id);
	rb_rmb();

	state_val = rb_read(&desc->state_var);
	d_state = get_desc_state(id, state_val);
out:
	if (desc_out)
		desc_out->state_var.counter = static_cast<long>(state_val);
	return d_state;
}

/* Finalized to reusable; a lost race means another writer already did it. */
void desc_make_reusable(prb_desc_ring *desc_ring, unsigned long id)
{
	unsigned long val_finalized = DESC_SV(id, desc_finalized);
	prb_desc *desc = to_desc(desc_ring, id);
	rb_try_cmpxchg(&desc->state_var, &val_finalized, DESC_SV(id, desc_reusable));
}

/*
 * Makes the data blocks from lpos_begin up to lpos_end reusable by making
 * their descriptors reusable. Fails on a block whose descriptor is still
 * being written, or whose area was recycled under us.
 */
bool data_make_reusable(printk_ringbuffer *rb, unsigned long lpos_begin, unsigned long lpos_end,
			unsigned long *lpos_out)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;

	while ((lpos_end - lpos_begin) - 1 < DATA_SIZE(data_ring)) {
		prb_data_block *blk = to_block(data_ring, lpos_begin);
		unsigned long id = READ_ONCE(blk->id);

		switch (desc_read(desc_ring, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;
			desc_make_reusable(desc_ring, id);
			break;
		case desc_reusable:
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;
			break;
		}
		lpos_begin = desc.text_blk_lpos.next;
	}
	*lpos_out = lpos_begin;
	return true;
}

/* Moves the data tail to at least lpos, recycling the blocks it passes. */
bool data_push_tail(printk_ringbuffer *rb, unsigned long lpos)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long tail_lpos, next_lpos;

	if (LPOS_DATALESS(lpos))
		return true;

	tail_lpos = rb_read(&data_ring->tail_lpos);
	while ((lpos - tail_lpos) - 1 < DATA_SIZE(data_ring)) {
		if (!data_make_reusable(rb, tail_lpos, lpos, &next_lpos)) {
			/* Another writer may have moved the tail meanwhile. */
			rb_rmb();
			unsigned long tail_lpos_new = rb_read(&data_ring->tail_lpos);
			if (tail_lpos_new == tail_lpos)
				return false;
			tail_lpos = tail_lpos_new;
			continue;
		}
		if (rb_try_cmpxchg(&data_ring->tail_lpos, &tail_lpos, next_lpos))
			break;
	}
	return true;
}

/* Moves the descriptor tail past tail_id, freeing its data first. */
bool desc_push_tail(printk_ringbuffer *rb, unsigned long tail_id)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;

	switch (desc_read(desc_ring, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		/* The slot still holds the previous wrap's id: a writer is in the
		 * middle of reserving it. Anything else means the tail moved. */
		if (DESC_ID(static_cast<unsigned long>(desc.state_var.counter)) ==
		    DESC_ID_PREV_WRAP(desc_ring, tail_id))
			return false;
		return true;
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(desc_ring, tail_id);
		break;
	case desc_reusable:
		break;
	}

	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;

	desc_state next = desc_read(desc_ring, DESC_ID(tail_id + 1), &desc, nullptr, nullptr);
	if (next == desc_finalized || next == desc_reusable) {
		rb_try_cmpxchg(&desc_ring->tail_id, &tail_id, DESC_ID(tail_id + 1));
	} else {
		rb_rmb();
		if (rb_read(&desc_ring->tail_id) == tail_id)
			return false;
	}
	return true;
}

bool desc_reserve(printk_ringbuffer *rb, unsigned long *id_out)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long head_id = rb_read(&desc_ring->head_id);
	unsigned long id, id_prev_wrap;

	do {
		id = DESC_ID(head_id + 1);
		id_prev_wrap = DESC_ID_PREV_WRAP(desc_ring, id);
		if (id_prev_wrap == rb_read(&desc_ring->tail_id)) {
			if (!desc_push_tail(rb, id_prev_wrap))
				return false;
		}
	} while (!rb_try_cmpxchg(&desc_ring->head_id, &head_id, id));

	prb_desc *desc = to_desc(desc_ring, id);
	unsigned long prev_state_val = rb_read(&desc->state_var);
	if (prev_state_val && get_desc_state(id_prev_wrap, prev_state_val) != desc_reusable) {
		WARN_ON_ONCE(1);
		return false;
	}
	if (!rb_try_cmpxchg(&desc->state_var, &prev_state_val, DESC_SV(id, desc_reserved))) {
		WARN_ON_ONCE(1);
		return false;
	}
	*id_out = id;
	return true;
}

/* Where a block of size bytes that starts at lpos ends; a block that would
 * straddle the end of the array starts at the next wrap instead. */
unsigned long get_next_lpos(prb_data_ring *data_ring, unsigned long lpos, unsigned int size)
{
	unsigned long begin_lpos = lpos;
	unsigned long next_lpos = lpos + size;

	if (DATA_WRAPS(data_ring, begin_lpos) == DATA_WRAPS(data_ring, next_lpos))
		return next_lpos;
	return DATA_THIS_WRAP_START_LPOS(data_ring, next_lpos) + size;
}

char *data_alloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk_lpos,
		 unsigned long id)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long begin_lpos, next_lpos;

	if (size == 0) {
		blk_lpos->begin = EMPTY_LINE_LPOS;
		blk_lpos->next = EMPTY_LINE_LPOS;
		return nullptr;
	}

	size = to_blk_size(size);
	begin_lpos = rb_read(&data_ring->head_lpos);
	do {
		next_lpos = get_next_lpos(data_ring, begin_lpos, size);
		if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring))) {
			blk_lpos->begin = FAILED_LPOS;
			blk_lpos->next = FAILED_LPOS;
			return nullptr;
		}
	} while (!rb_try_cmpxchg(&data_ring->head_lpos, &begin_lpos, next_lpos));

	prb_data_block *blk = to_block(data_ring, begin_lpos);
	WRITE_ONCE(blk->id, id);
	if (DATA_WRAPS(data_ring, begin_lpos) != DATA_WRAPS(data_ring, next_lpos)) {
		/* Wrapping: the text starts at index 0, which names the owner too. */
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
	}
	blk_lpos->begin = begin_lpos;
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

/* Grows the newest block in place (or moves it to index 0 when the grown
 * block crosses into the next wrap). */
char *data_realloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk_lpos,
		   unsigned long id)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long head_lpos = rb_read(&data_ring->head_lpos);
	unsigned long next_lpos;
	bool wrapped;

	if (head_lpos != blk_lpos->next)
		return nullptr;

	wrapped = DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, blk_lpos->next);
	size = to_blk_size(size);
	next_lpos = get_next_lpos(data_ring, blk_lpos->begin, size);

	/* Already big enough. */
	if (head_lpos - next_lpos < DATA_SIZE(data_ring)) {
		prb_data_block *blk = wrapped ? to_block(data_ring, 0) : to_block(data_ring, blk_lpos->begin);
		return &blk->data[0];
	}

	if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring)))
		return nullptr;
	if (!rb_try_cmpxchg(&data_ring->head_lpos, &head_lpos, next_lpos))
		return nullptr;

	prb_data_block *blk = to_block(data_ring, blk_lpos->begin);
	if (DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, next_lpos)) {
		prb_data_block *old_blk = blk;
		blk = to_block(data_ring, 0);
		WRITE_ONCE(blk->id, id);
		if (!wrapped)
			memmove(&blk->data[0], &old_blk->data[0],
				(blk_lpos->next - blk_lpos->begin) - ID_SIZE);
	}
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

/* Bytes of the data array a block occupies, the skipped tail of a wrap
 * included. */
unsigned int space_used(prb_data_ring *data_ring, prb_data_blk_lpos *blk_lpos)
{
	if (BLK_DATALESS(blk_lpos))
		return 0;
	if (DATA_WRAPS(data_ring, blk_lpos->begin) == DATA_WRAPS(data_ring, blk_lpos->next))
		return DATA_INDEX(data_ring, blk_lpos->next) - DATA_INDEX(data_ring, blk_lpos->begin);
	return DATA_INDEX(data_ring, blk_lpos->next) + DATA_SIZE(data_ring) -
	       DATA_INDEX(data_ring, blk_lpos->begin);
}

/* The text of a block and its size, or null when there is none. */
const char *get_data(prb_data_ring *data_ring, prb_data_blk_lpos *blk_lpos, unsigned int *data_size)
{
	prb_data_block *db;

	if (BLK_DATALESS(blk_lpos)) {
		if (blk_lpos->begin == EMPTY_LINE_LPOS && blk_lpos->next == EMPTY_LINE_LPOS) {
			*data_size = 0;
			return "";
		}
		return nullptr;
	}

	if (DATA_WRAPS(data_ring, blk_lpos->begin) == DATA_WRAPS(data_ring, blk_lpos->next) &&
	    blk_lpos->begin < blk_lpos->next) {
		db = to_block(data_ring, blk_lpos->begin);
		*data_size = blk_lpos->next - blk_lpos->begin;
	} else if (DATA_WRAPS(data_ring, blk_lpos->begin + DATA_SIZE(data_ring)) ==
		   DATA_WRAPS(data_ring, blk_lpos->next)) {
		db = to_block(data_ring, 0);
		*data_size = DATA_INDEX(data_ring, blk_lpos->next);
	} else {
		WARN_ON_ONCE(1);
		return nullptr;
	}

	if (WARN_ON_ONCE(!IS_ALIGNED(blk_lpos->begin, ID_SIZE) || !IS_ALIGNED(blk_lpos->next, ID_SIZE)))
		return nullptr;
	if (WARN_ON_ONCE(*data_size < ID_SIZE))
		return nullptr;
	*data_size -= ID_SIZE;
	return &db->data[0];
}

/* Reopens the newest record for extension if it is committed and was
 * written by caller_id. */
prb_desc *desc_reopen_last(prb_desc_ring *desc_ring, u32 caller_id, unsigned long *id_out)
{
	unsigned long id = rb_read(&desc_ring->head_id);
	u32 cid;

	if (desc_read(desc_ring, id, nullptr, nullptr, &cid) != desc_committed || cid != caller_id)
		return nullptr;

	prb_desc *d = to_desc(desc_ring, id);
	unsigned long prev_state_val = DESC_SV(id, desc_committed);
	if (!rb_try_cmpxchg(&d->state_var, &prev_state_val, DESC_SV(id, desc_reserved)))
		return nullptr;
	*id_out = id;
	return d;
}

/* Committed to finalized; the record can no longer be extended. */
void desc_make_final(printk_ringbuffer *rb, unsigned long id)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long prev_state_val = DESC_SV(id, desc_committed);
	prb_desc *d = to_desc(desc_ring, id);

	rb_try_cmpxchg(&d->state_var, &prev_state_val, DESC_SV(id, desc_finalized));
	rb_set(&desc_ring->last_finalized_id, id);
}

void _prb_commit(prb_reserved_entry *e, desc_state state_val)
{
	prb_desc_ring *desc_ring = &e->rb->desc_ring;
	prb_desc *d = to_desc(desc_ring, e->id);
	unsigned long prev_state_val = DESC_SV(e->id, desc_reserved);

	if (!rb_try_cmpxchg(&d->state_var, &prev_state_val, DESC_SV(e->id, state_val)))
		WARN_ON_ONCE(1);
	local_irq_restore(e->irqflags);
}

unsigned int count_lines(const char *text, unsigned int text_size)
{
	unsigned int lines = 1;
	for (unsigned int i = 0; i < text_size; i++)
		if (text[i] == '\n')
			lines++;
	return lines;
}

/* Copies up to buf_size bytes of a record's text of length len. */
bool copy_data(prb_data_ring *data_ring, prb_data_blk_lpos *blk_lpos, u16 len, char *buf,
	       unsigned int buf_size, unsigned int *line_count)
{
	unsigned int data_size;
	const char *data;

	if ((!buf || !buf_size) && !line_count)
		return true;

	data = get_data(data_ring, blk_lpos, &data_size);
	if (!data)
		return false;
	/* A block smaller than the text means the record was damaged. */
	if (data_size < len)
		return false;

	if (line_count)
		*line_count = count_lines(data, len);
	if (!buf || !buf_size)
		return true;
	memcpy(buf, data, min<unsigned int>(buf_size, len));
	return true;
}

/* 0 for a finalized record with this seq, -EINVAL when it is not (yet)
 * there, -ENOENT when it exists but has no data. */
int desc_read_finalized_seq(prb_desc_ring *desc_ring, unsigned long id, u64 seq, prb_desc *desc_out)
{
	u64 s;
	desc_state d_state = desc_read(desc_ring, id, desc_out, &s, nullptr);
	prb_data_blk_lpos *blk_lpos = &desc_out->text_blk_lpos;

	if (d_state == desc_miss || d_state == desc_reserved || d_state == desc_committed || s != seq)
		return -EINVAL;
	if (d_state == desc_reusable ||
	    (blk_lpos->begin == FAILED_LPOS && blk_lpos->next == FAILED_LPOS))
		return -ENOENT;
	return 0;
}

int prb_read(printk_ringbuffer *rb, u64 seq, printk_record *r, unsigned int *line_count)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	printk_info *info = to_info(desc_ring, seq);
	prb_desc *rdesc = to_desc(desc_ring, seq);
	prb_desc desc;
	unsigned long id = DESC_ID(rb_read(&rdesc->state_var));
	int err;

	err = desc_read_finalized_seq(desc_ring, id, seq, &desc);
	if (err || !r)
		return err;

	u16 text_len = READ_ONCE(info->text_len);
	if (r->info)
		memcpy(r->info, info, sizeof(*r->info));
	if (!copy_data(&rb->text_data_ring, &desc.text_blk_lpos, text_len, r->text_buf,
		       r->text_buf_size, line_count))
		return -ENOENT;

	/* Only a copy that the writer did not overtake is valid. */
	return desc_read_finalized_seq(desc_ring, id, seq, &desc);
}

u64 prb_first_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	u64 seq = 0;

	for (;;) {
		unsigned long id = rb_read(&desc_ring->tail_id);
		desc_state d_state = desc_read(desc_ring, id, nullptr, &seq, nullptr);
		/* The tail is always finalized or reusable once it stops moving. */
		if (d_state == desc_finalized || d_state == desc_reusable)
			break;
		rb_rmb();
	}
	return seq;
}

/* Reads the first readable record at or after *seq and updates *seq. */
bool _prb_read_valid(printk_ringbuffer *rb, u64 *seq, printk_record *r, unsigned int *line_count)
{
	int err;

	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail_seq = prb_first_seq(rb);
		if (*seq < tail_seq)
			*seq = tail_seq; /* overwritten: continue at the oldest */
		else if (err == -ENOENT)
			(*seq)++;        /* data-less record: skip it */
		else
			return false;    /* not written yet */
	}
	return true;
}

} // namespace

extern "C" bool prb_reserve(prb_reserved_entry *e, printk_ringbuffer *rb, printk_record *r)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id;

	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;

	/* A reserved descriptor blocks the tail: keep the window short. */
	local_irq_save(e->irqflags);
	if (!desc_reserve(rb, &id)) {
		rb_inc(&rb->fail);
		local_irq_restore(e->irqflags);
		goto fail;
	}

	{
		prb_desc *d = to_desc(desc_ring, id);
		printk_info *info = to_info(desc_ring, id);
		u64 seq = info->seq;

		memset(info, 0, sizeof(*info));
		e->rb = rb;
		e->id = id;

		/* Sequence numbers and ids of a slot are congruent modulo the count. */
		if (seq == 0 && DESC_INDEX(desc_ring, id) != 0)
			info->seq = DESC_INDEX(desc_ring, id);
		else
			info->seq = seq + DESCS_COUNT(desc_ring);

		/* A newer record exists now: the previous one can never grow. */
		if (info->seq > 0)
			desc_make_final(rb, DESC_ID(id - 1));

		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
		if (r->text_buf_size && !r->text_buf) {
			/* The seq is used up; readers skip the data-less record. */
			prb_commit(e);
			goto fail;
		}

		r->info = info;
		e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	}
	return true;
fail:
	memset(r, 0, sizeof(*r));
	return false;
}

extern "C" bool prb_reserve_in_last(prb_reserved_entry *e, printk_ringbuffer *rb, printk_record *r,
				    u32 caller_id, unsigned int max_size)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned int data_size;
	printk_info *info;
	prb_desc *d;
	unsigned long id;

	local_irq_save(e->irqflags);
	d = desc_reopen_last(desc_ring, caller_id, &id);
	if (!d) {
		local_irq_restore(e->irqflags);
		goto fail_reopen;
	}

	info = to_info(desc_ring, id);
	e->rb = rb;
	e->id = id;

	/* The descriptor may have been recycled between reading and reopening. */
	if (caller_id != info->caller_id)
		goto fail;

	if (BLK_DATALESS(&d->text_blk_lpos)) {
		if (WARN_ON_ONCE(info->text_len != 0)) {
			pr_warn_once("wrong text_len value (%hu, expecting 0)\n", info->text_len);
			info->text_len = 0;
		}
		if (!data_check_size(data_ring, r->text_buf_size))
			goto fail;
		if (r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	} else {
		if (!get_data(data_ring, &d->text_blk_lpos, &data_size))
			goto fail;
		if (WARN_ON_ONCE(info->text_len > data_size)) {
			pr_warn_once("wrong text_len value (%hu, expecting <=%u)\n", info->text_len,
				     data_size);
			info->text_len = static_cast<u16>(data_size);
		}
		r->text_buf_size += info->text_len;
		if (!data_check_size(data_ring, r->text_buf_size))
			goto fail;
		if (r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_realloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	}
	if (r->text_buf_size && !r->text_buf)
		goto fail;

	r->info = info;
	e->text_space = space_used(data_ring, &d->text_blk_lpos);
	return true;
fail:
	prb_commit(e);
fail_reopen:
	memset(r, 0, sizeof(*r));
	return false;
}

extern "C" void prb_commit(prb_reserved_entry *e)
{
	prb_desc_ring *desc_ring = &e->rb->desc_ring;

	_prb_commit(e, desc_committed);
	/* Not the newest any more: it can never be extended, so finalize it. */
	if (rb_read(&desc_ring->head_id) != e->id)
		desc_make_final(e->rb, e->id);
}

extern "C" void prb_final_commit(prb_reserved_entry *e)
{
	_prb_commit(e, desc_finalized);
	rb_set(&e->rb->desc_ring.last_finalized_id, e->id);
}

extern "C" bool prb_read_valid(printk_ringbuffer *rb, u64 seq, printk_record *r)
{
	return _prb_read_valid(rb, &seq, r, nullptr);
}

extern "C" bool prb_read_valid_info(printk_ringbuffer *rb, u64 seq, printk_info *info,
				    unsigned int *line_count)
{
	printk_record r;
	prb_rec_init_rd(&r, info, nullptr, 0);
	return _prb_read_valid(rb, &seq, &r, line_count);
}

extern "C" u64 prb_first_valid_seq(printk_ringbuffer *rb)
{
	u64 seq = 0;
	if (!_prb_read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

extern "C" u64 prb_next_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id = rb_read(&desc_ring->last_finalized_id);
	u64 seq = 0;

	desc_state d_state = desc_read(desc_ring, id, nullptr, &seq, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		/* The boot state's reusable descriptor also carries seq 0. */
		if (seq != 0)
			seq++;
	} else {
		seq = 0;
	}

	while (_prb_read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

extern "C" void prb_init(printk_ringbuffer *rb, char *text_buf, unsigned int textbits,
			 prb_desc *descs, unsigned int descbits, printk_info *infos)
{
	unsigned long count = 1UL << descbits;

	memset(descs, 0, count * sizeof(descs[0]));
	memset(infos, 0, count * sizeof(infos[0]));

	rb->desc_ring.count_bits = descbits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	rb_set(&rb->desc_ring.head_id, DESC0_ID(descbits));
	rb_set(&rb->desc_ring.tail_id, DESC0_ID(descbits));
	rb_set(&rb->desc_ring.last_finalized_id, DESC0_ID(descbits));

	rb->text_data_ring.size_bits = textbits;
	rb->text_data_ring.data = text_buf;
	rb_set(&rb->text_data_ring.head_lpos, BLK0_LPOS(textbits));
	rb_set(&rb->text_data_ring.tail_lpos, BLK0_LPOS(textbits));

	rb_set(&rb->fail, 0);

	descs[count - 1].state_var.counter = static_cast<long>(DESC0_SV(descbits));
	descs[count - 1].text_blk_lpos.begin = FAILED_LPOS;
	descs[count - 1].text_blk_lpos.next = FAILED_LPOS;

	infos[0].seq = -static_cast<u64>(count);
	infos[count - 1].seq = 0;
}
