/*
 * The mmap lock of an address space: held for writing by every change of
 * the area set or of an area's range, flags, offset, backing or protection,
 * and for reading by lookups and page faults.
 *
 * The wrappers report to the three "mmap_lock" trace events, and only call
 * out to do so while one of them is registered.
 */
#pragma once

#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/compiler.h>
#include <vorix/mm_types.h>
#include <vorix/rwsem.h>

/* Registrations of the three events; the hooks run only while above 0. */
EXTERN_C atomic_t mmap_lock_reg_refcount;

EXTERN_C void __mmap_lock_do_trace_start_locking(struct mm_struct *mm, bool write);
EXTERN_C void __mmap_lock_do_trace_acquire_returned(struct mm_struct *mm, bool write, bool success);
EXTERN_C void __mmap_lock_do_trace_released(struct mm_struct *mm, bool write);
EXTERN_C int trace_mmap_lock_reg(void);
EXTERN_C void trace_mmap_lock_unreg(void);

static inline bool mmap_lock_trace_enabled(void)
{
	return unlikely(atomic_read(&mmap_lock_reg_refcount) > 0);
}

static inline void __mmap_lock_trace_start_locking(struct mm_struct *mm, bool write)
{
	if (mmap_lock_trace_enabled())
		__mmap_lock_do_trace_start_locking(mm, write);
}

static inline void __mmap_lock_trace_acquire_returned(struct mm_struct *mm, bool write, bool success)
{
	if (mmap_lock_trace_enabled())
		__mmap_lock_do_trace_acquire_returned(mm, write, success);
}

static inline void __mmap_lock_trace_released(struct mm_struct *mm, bool write)
{
	if (mmap_lock_trace_enabled())
		__mmap_lock_do_trace_released(mm, write);
}

static inline void mmap_init_lock(struct mm_struct *mm)
{
	init_rwsem(&mm->mmap_lock);
}

static inline void mmap_write_lock(struct mm_struct *mm) ACQUIRE(&mm->mmap_lock)
{
	__mmap_lock_trace_start_locking(mm, true);
	down_write(&mm->mmap_lock);
	__mmap_lock_trace_acquire_returned(mm, true, true);
}

static inline void mmap_write_lock_nested(struct mm_struct *mm, int subclass) ACQUIRE(&mm->mmap_lock)
{
	(void)subclass;
	__mmap_lock_trace_start_locking(mm, true);
	down_write_nested(&mm->mmap_lock, subclass);
	__mmap_lock_trace_acquire_returned(mm, true, true);
}

/* 0 with the lock held, or -EINTR when a fatal signal ended the wait. */
[[nodiscard]] static inline int mmap_write_lock_killable(struct mm_struct *mm)
	TRY_ACQUIRE(0, &mm->mmap_lock)
{
	int ret;

	__mmap_lock_trace_start_locking(mm, true);
	ret = down_write_killable(&mm->mmap_lock);
	__mmap_lock_trace_acquire_returned(mm, true, ret == 0);
	return ret;
}

static inline void mmap_write_unlock(struct mm_struct *mm) RELEASE(&mm->mmap_lock)
{
	__mmap_lock_trace_released(mm, true);
	up_write(&mm->mmap_lock);
}

static inline void mmap_write_downgrade(struct mm_struct *mm)
	RELEASE(&mm->mmap_lock) ACQUIRE_SHARED(&mm->mmap_lock)
{
	__mmap_lock_trace_acquire_returned(mm, false, true);
	downgrade_write(&mm->mmap_lock);
}

static inline void mmap_read_lock(struct mm_struct *mm) ACQUIRE_SHARED(&mm->mmap_lock)
{
	__mmap_lock_trace_start_locking(mm, false);
	down_read(&mm->mmap_lock);
	__mmap_lock_trace_acquire_returned(mm, false, true);
}

[[nodiscard]] static inline int mmap_read_lock_killable(struct mm_struct *mm)
	TRY_ACQUIRE_SHARED(0, &mm->mmap_lock)
{
	int ret;

	__mmap_lock_trace_start_locking(mm, false);
	ret = down_read_killable(&mm->mmap_lock);
	__mmap_lock_trace_acquire_returned(mm, false, ret == 0);
	return ret;
}

static inline bool mmap_read_trylock(struct mm_struct *mm) TRY_ACQUIRE_SHARED(true, &mm->mmap_lock)
{
	bool ret;

	__mmap_lock_trace_start_locking(mm, false);
	ret = down_read_trylock(&mm->mmap_lock) != 0;
	__mmap_lock_trace_acquire_returned(mm, false, ret);
	return ret;
}

static inline void mmap_read_unlock(struct mm_struct *mm) RELEASE_SHARED(&mm->mmap_lock)
{
	__mmap_lock_trace_released(mm, false);
	up_read(&mm->mmap_lock);
}

static inline void mmap_read_unlock_non_owner(struct mm_struct *mm) RELEASE_SHARED(&mm->mmap_lock)
{
	__mmap_lock_trace_released(mm, false);
	up_read_non_owner(&mm->mmap_lock);
}

static inline bool mmap_lock_is_contended(struct mm_struct *mm)
{
	return rwsem_is_contended(&mm->mmap_lock);
}

/* The caller holds the lock (documentation, and a fact for the analysis). */
static inline void mmap_assert_locked(struct mm_struct *mm) ASSERT_SHARED_CAPABILITY(&mm->mmap_lock)
{
	WARN_ON_ONCE(!rwsem_is_locked(&mm->mmap_lock));
}

static inline void mmap_assert_write_locked(struct mm_struct *mm) ASSERT_CAPABILITY(&mm->mmap_lock)
{
	WARN_ON_ONCE(!(atomic_long_read(&mm->mmap_lock.count) & 1));
}
