/*
 * Read-write semaphores.
 *
 * Start-up form: there is one thread and no scheduler, so a semaphore is
 * never contended and never sleeps; it counts readers (or -1 for a writer)
 * so that its state can be inspected. The locking primitives replace these
 * bodies with the sleeping form; the names and types stay.
 */
#pragma once

#include <vorix/compiler.h>

struct rw_semaphore {
	long count; /* readers holding it, or -1 while a writer does */
};

#define __RWSEM_INITIALIZER(name) { 0 }
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

static inline void init_rwsem(struct rw_semaphore *sem) { sem->count = 0; }

static inline void down_read(struct rw_semaphore *sem)
{
	WRITE_ONCE(sem->count, sem->count + 1);
	barrier();
}
static inline int down_read_trylock(struct rw_semaphore *sem)
{
	if (READ_ONCE(sem->count) < 0)
		return 0;
	down_read(sem);
	return 1;
}
static inline void up_read(struct rw_semaphore *sem)
{
	barrier();
	WRITE_ONCE(sem->count, sem->count - 1);
}
static inline void down_write(struct rw_semaphore *sem)
{
	WRITE_ONCE(sem->count, -1);
	barrier();
}
static inline int down_write_trylock(struct rw_semaphore *sem)
{
	if (READ_ONCE(sem->count) != 0)
		return 0;
	down_write(sem);
	return 1;
}
static inline void up_write(struct rw_semaphore *sem)
{
	barrier();
	WRITE_ONCE(sem->count, 0);
}
static inline bool rwsem_is_locked(struct rw_semaphore *sem) { return READ_ONCE(sem->count) != 0; }
