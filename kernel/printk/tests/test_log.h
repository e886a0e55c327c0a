/*
 * The kernel log as the printk suites see it: a small ring of known
 * contents that stands in for the live log while a case runs, records put
 * straight into it, and records read back as stored.
 */
#pragma once

#include <vorix/string.h>

#include "../internal.h"

namespace printk_fixture {

struct stored {
	bool ok;
	printk_info info;
	char text[1100];
};

/* The record seq of the live log, as stored. Kept off the 8 KiB stack:
 * the last three reads stay valid. */
inline const stored &record_at(u64 seq)
{
	static stored slots[3];
	static unsigned int next;
	stored &s = slots[next++ % 3];
	memset(&s, 0, sizeof(s));
	printk_record r;
	prb_rec_init_rd(&r, &s.info, s.text, sizeof(s.text) - 1);
	s.ok = prb_read_valid(prb, seq, &r) && s.info.seq == seq;
	if (s.ok)
		s.text[s.info.text_len] = 0;
	return s;
}

/* A small log of known contents that stands in for the live one. */
inline char test_text[4096];
inline prb_desc test_descs[32];
inline printk_info test_infos[32];
inline printk_ringbuffer test_ring;
inline printk_ringbuffer *saved_prb;

inline void use_test_log()
{
	prb_init(&test_ring, test_text, 12, test_descs, 5, test_infos);
	saved_prb = prb;
	prb = &test_ring;
}

inline void restore_log()
{
	prb = saved_prb;
}

inline void put(const char *text, u8 level = 6, u8 flags = LOG_NEWLINE, u64 ts_nsec = 0, u8 facility = 0,
	 const dev_printk_info *dev = nullptr)
{
	prb_reserved_entry e;
	printk_record r;
	unsigned int len = strlen(text);
	prb_rec_init_wr(&r, len);
	if (!prb_reserve(&e, prb, &r))
		return;
	memcpy(r.text_buf, text, len);
	r.info->text_len = len;
	r.info->level = level;
	r.info->flags = flags;
	r.info->facility = facility;
	r.info->ts_nsec = ts_nsec;
	if (dev)
		r.info->dev_info = *dev;
	prb_final_commit(&e);
}

} // namespace printk_fixture
