/* Read-write semaphore internals: the count and owner bits and the waiter
 * record, shared with the tests. */
#pragma once

#include <vorix/list.h>

struct task_struct;

#define RWSEM_WRITER_LOCKED  (1L << 0)
#define RWSEM_FLAG_WAITERS   (1L << 1)
#define RWSEM_FLAG_HANDOFF   (1L << 2)
#define RWSEM_FLAG_READFAIL  ((long)(1UL << 31))

#define RWSEM_READER_SHIFT 8
#define RWSEM_READER_BIAS  (1L << RWSEM_READER_SHIFT)
#define RWSEM_READER_MASK  (~(RWSEM_READER_BIAS - 1))
#define RWSEM_WRITER_MASK  RWSEM_WRITER_LOCKED
#define RWSEM_LOCK_MASK    (RWSEM_WRITER_MASK | RWSEM_READER_MASK)
/* A reader's fast path succeeds only with none of these set. */
#define RWSEM_READ_FAILED_MASK \
	(RWSEM_WRITER_MASK | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF | RWSEM_FLAG_READFAIL)

#define RWSEM_READER_OWNED     (1UL << 0)
#define RWSEM_NONSPINNABLE     (1UL << 1)
#define RWSEM_OWNER_FLAGS_MASK (RWSEM_READER_OWNED | RWSEM_NONSPINNABLE)

/* Readers admitted by one wake-up at most. */
#define MAX_READERS_WAKEUP 0x100

static_assert(RWSEM_READ_FAILED_MASK == (long)0x80000007 && RWSEM_LOCK_MASK == (long)0xffffff01);

enum rwsem_waiter_type : int {
	RWSEM_WAITING_FOR_WRITE = 0,
	RWSEM_WAITING_FOR_READ = 1,
};

enum rwsem_wake_type : int {
	RWSEM_WAKE_ANY = 0,        /* a writer or the readers at the head */
	RWSEM_WAKE_READERS = 1,    /* readers only */
	RWSEM_WAKE_READ_OWNED = 2, /* the caller holds a read lock: no bias first */
};

/* One sleeping contender; lives on its stack while it waits. */
struct rwsem_waiter {
	struct list_head list;
	/* The waiting task; the waker clears it (release) to grant a reader
	 * the lock. */
	struct task_struct *task;
	enum rwsem_waiter_type type;
	unsigned long timeout; /* after this the waiter may demand a hand-off */
	bool handoff_set;      /* this waiter set the hand-off bit */
};
