/* Fixed-width and kernel-wide basic types. */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;

typedef long ssize_t;
typedef u32 phys_addr_t;
/* A bus address as a device sees it: as wide as a physical one here. */
typedef u32 dma_addr_t;
typedef long long loff_t;
/* Seconds since 1970-01-01 00:00:00 UTC. */
typedef s64 time64_t;
typedef int clockid_t;
typedef int timer_t;
/* A page index in a file or an anonymous object (offset / 4096). */
typedef unsigned long pgoff_t;

/* Wire and disk words: distinct names so conversions stay visible. */
typedef u16 __le16;
typedef u32 __le32;
typedef u64 __le64;
typedef u16 __be16;
typedef u32 __be32;
typedef u64 __be64;

static_assert(sizeof(long) == 4 && sizeof(void *) == 4, "o32: 32-bit longs and pointers");
static_assert(sizeof(long long) == 8);

/* The link of a deferred call (RCU callbacks): queued by call_rcu, run after
 * a grace period with a pointer to this head. */
struct callback_head {
	struct callback_head *next;
	void (*func)(struct callback_head *head);
} __attribute__((__aligned__(sizeof(void *))));
#define rcu_head callback_head
static_assert(sizeof(struct callback_head) == 8);
