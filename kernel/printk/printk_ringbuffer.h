/*
 * The log ring: a descriptor ring of fixed-size metadata slots and a data
 * ring of variable-size text blocks. Any context writes without a lock
 * (reserve, fill, commit); any number of readers copy records and validate
 * the copy by re-reading the descriptor state. When full, the oldest records
 * are overwritten.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/compiler.h>
#include <vorix/dev_printk.h>
#include <vorix/types.h>

/* The metadata of one record. The fields after seq are the log's, the ring
 * only stores and copies them. */
struct printk_info {
	u64 seq;      /* sequence number */
	u64 ts_nsec;  /* time stamp in nanoseconds */
	u16 text_len; /* length of the text */
	u8 facility;  /* syslog facility */
	u8 flags : 5; /* printk_info_flags */
	u8 level : 3; /* syslog level */
	u32 caller_id;
	struct dev_printk_info dev_info;
};
static_assert(sizeof(printk_info) == 88);
static_assert(__builtin_offsetof(printk_info, ts_nsec) == 8);
static_assert(__builtin_offsetof(printk_info, text_len) == 16);
static_assert(__builtin_offsetof(printk_info, caller_id) == 20);
static_assert(__builtin_offsetof(printk_info, dev_info) == 24);

/* A caller's view of one record. */
struct printk_record {
	struct printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

/* Logical positions of a data block: its first byte and the byte after it. */
struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

struct prb_desc {
	atomic_long_t state_var; /* descriptor id (bits 0-29) and state (30-31) */
	struct prb_data_blk_lpos text_blk_lpos;
};
static_assert(sizeof(prb_desc) == 12);

struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	atomic_long_t head_lpos;
	atomic_long_t tail_lpos;
};

struct prb_desc_ring {
	unsigned int count_bits;
	struct prb_desc *descs;
	struct printk_info *infos;
	atomic_long_t head_id;
	atomic_long_t tail_id;
	atomic_long_t last_finalized_id;
};

struct printk_ringbuffer {
	struct prb_desc_ring desc_ring;
	struct prb_data_ring text_data_ring;
	atomic_long_t fail; /* failed descriptor reservations */
};
static_assert(sizeof(printk_ringbuffer) == 44);
static_assert(__builtin_offsetof(printk_ringbuffer, text_data_ring) == 24);
static_assert(__builtin_offsetof(printk_ringbuffer, fail) == 40);

/* A writer's handle between reserve and commit. */
struct prb_reserved_entry {
	struct printk_ringbuffer *rb;
	unsigned long irqflags;
	unsigned long id;
	unsigned int text_space;
};

/* Layout inside the data array: the owning descriptor id, then the text. */
struct prb_data_block {
	unsigned long id;
	char data[];
};

enum desc_state : int {
	desc_miss = -1,     /* the id in the word is not the one asked for */
	desc_reserved = 0,  /* a writer owns it */
	desc_committed = 1, /* complete, may still be extended */
	desc_finalized = 2, /* complete and final: visible to readers */
	desc_reusable = 3,  /* free to be recycled */
};

constexpr unsigned int DESC_SV_BITS = sizeof(unsigned long) * 8;
constexpr unsigned int DESC_FLAGS_SHIFT = DESC_SV_BITS - 2;
constexpr unsigned long DESC_FLAGS_MASK = 3UL << DESC_FLAGS_SHIFT;
constexpr unsigned long DESC_ID_MASK = ~DESC_FLAGS_MASK;

constexpr unsigned long DESC_ID(unsigned long sv) { return sv & DESC_ID_MASK; }
constexpr desc_state DESC_STATE(unsigned long sv) { return desc_state(3UL & (sv >> DESC_FLAGS_SHIFT)); }
constexpr unsigned long DESC_SV(unsigned long id, desc_state state)
{
	return (static_cast<unsigned long>(state) << DESC_FLAGS_SHIFT) | DESC_ID(id);
}
/* The boot state names the id one before a whole wrap, so the first
 * reservation lands in slot 0 with sequence number 0. */
constexpr unsigned long DESC0_ID(unsigned int ct_bits) { return DESC_ID(-((1UL << ct_bits) + 1)); }
constexpr unsigned long DESC0_SV(unsigned int ct_bits) { return DESC_SV(DESC0_ID(ct_bits), desc_reusable); }

/* Logical positions with no data block. */
constexpr unsigned long FAILED_LPOS = 0x1;
constexpr unsigned long EMPTY_LINE_LPOS = 0x3;
constexpr unsigned long BLK0_LPOS(unsigned int sz_bits) { return -(1UL << sz_bits); }

constexpr unsigned int PRB_AVGBITS = 5; /* one descriptor per 32 bytes of text */

/* Prepares a record for writing a text of size bytes. */
static inline void prb_rec_init_wr(struct printk_record *r, unsigned int text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

/* Prepares a record for reading into the given info and text buffer. */
static inline void prb_rec_init_rd(struct printk_record *r, struct printk_info *info, char *text_buf,
				   unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

static inline unsigned int prb_record_text_space(struct prb_reserved_entry *e)
{
	return e->text_space;
}

/*
 * Storage for a ring that is valid before any code runs: every descriptor
 * and info zero except the ones the boot state names.
 */
template <unsigned int DescBits> struct prb_static_descs {
	struct prb_desc d[1U << DescBits];
	static constexpr prb_static_descs make()
	{
		prb_static_descs s{};
		s.d[(1U << DescBits) - 1].state_var.counter = static_cast<long>(DESC0_SV(DescBits));
		s.d[(1U << DescBits) - 1].text_blk_lpos = {FAILED_LPOS, FAILED_LPOS};
		return s;
	}
};

template <unsigned int DescBits> struct prb_static_infos {
	struct printk_info i[1U << DescBits];
	static constexpr prb_static_infos make()
	{
		prb_static_infos s{};
		/* The first reservation of slot 0 adds the count and gets seq 0. */
		s.i[0].seq = -static_cast<u64>(1U << DescBits);
		s.i[(1U << DescBits) - 1].seq = 0;
		return s;
	}
};

template <unsigned int DescBits>
constexpr printk_ringbuffer prb_static_ring(char *text, unsigned int text_bits, prb_desc *descs,
					    printk_info *infos)
{
	return printk_ringbuffer{
		.desc_ring = {
			.count_bits = DescBits,
			.descs = descs,
			.infos = infos,
			.head_id = {static_cast<long>(DESC0_ID(DescBits))},
			.tail_id = {static_cast<long>(DESC0_ID(DescBits))},
			.last_finalized_id = {static_cast<long>(DESC0_ID(DescBits))},
		},
		.text_data_ring = {
			.size_bits = text_bits,
			.data = text,
			.head_lpos = {static_cast<long>(BLK0_LPOS(text_bits))},
			.tail_lpos = {static_cast<long>(BLK0_LPOS(text_bits))},
		},
		.fail = {0},
	};
}

EXTERN_C bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb,
			  struct printk_record *r);
EXTERN_C bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb,
				  struct printk_record *r, u32 caller_id, unsigned int max_size);
EXTERN_C void prb_commit(struct prb_reserved_entry *e);
EXTERN_C void prb_final_commit(struct prb_reserved_entry *e);

EXTERN_C void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int text_buf_size_bits,
		       struct prb_desc *descs, unsigned int descs_count_bits,
		       struct printk_info *infos);

EXTERN_C bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r);
EXTERN_C bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info,
				  unsigned int *line_count);
EXTERN_C u64 prb_first_valid_seq(struct printk_ringbuffer *rb);
EXTERN_C u64 prb_next_seq(struct printk_ringbuffer *rb);
