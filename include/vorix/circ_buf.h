/* A ring of a power-of-two size indexed by a producer's head and a
 * consumer's tail. */
#pragma once

struct circ_buf {
	char *buf;
	int head;
	int tail;
};

/* Bytes held, and bytes that may still be added (one slot stays free). */
#define CIRC_CNT(head, tail, size)   (((head) - (tail)) & ((size) - 1))
#define CIRC_SPACE(head, tail, size) CIRC_CNT((tail), ((head) + 1), (size))

/* The same, counted only up to the end of the array. */
#define CIRC_CNT_TO_END(head, tail, size)                                           \
	({                                                                          \
		int end_ = (size) - (tail);                                         \
		int n_ = ((head) + end_) & ((size) - 1);                            \
		n_ < end_ ? n_ : end_;                                              \
	})
#define CIRC_SPACE_TO_END(head, tail, size)                                         \
	({                                                                          \
		int end_ = (size) - 1 - (head);                                     \
		int n_ = (end_ + (tail)) & ((size) - 1);                            \
		n_ <= end_ ? n_ : end_ + 1;                                         \
	})
