/*
 * Memory barriers.
 *
 * MIPS32 Release 1 has a single ordering instruction, SYNC (stype 0): it
 * completes every earlier load and store, device accesses included, before
 * any later one. The kernel is built for up to two processors, so the SMP
 * barriers are real SYNCs too; the compiler barrier alone suffices only for
 * ordering against the same processor (interrupt handlers).
 */
#pragma once

#include <vorix/compiler.h>

static __always_inline void __sync(void)
{
	__asm__ __volatile__("sync" ::: "memory");
}

#define mb()  __sync()
#define rmb() __sync()
#define wmb() __sync()

#define smp_mb()  __sync()
#define smp_rmb() __sync()
#define smp_wmb() __sync()

/* Read-modify-write operations built on LL/SC order nothing by themselves. */
#define smp_mb__before_atomic() smp_mb()
#define smp_mb__after_atomic()  smp_mb()

/* Turns the preceding control dependency into acquire ordering. */
#define smp_acquire__after_ctrl_dep() smp_rmb()

#define smp_store_mb(var, value)          \
	do {                              \
		WRITE_ONCE(var, value);   \
		smp_mb();                 \
	} while (0)

#define smp_load_acquire(p)                        \
	({                                         \
		__typeof__(*(p)) ___p1 = READ_ONCE(*(p)); \
		smp_mb();                          \
		___p1;                             \
	})

#define smp_store_release(p, v)      \
	do {                         \
		smp_mb();            \
		WRITE_ONCE(*(p), v); \
	} while (0)

/*
 * Spin until cond_expr, which reads the loaded value as VAL, is true; the
 * value that satisfied it is the result. The acquire form orders what
 * follows after that final load. R1 has no pause hint, so the loop only
 * keeps the load inside it (the same as cpu_relax).
 */
#define smp_cond_load_relaxed(ptr, cond_expr)                  \
	({                                                     \
		__typeof__(ptr) __PTR = (ptr);                 \
		__typeof__(*(ptr)) VAL;                        \
		for (;;) {                                     \
			VAL = READ_ONCE(*__PTR);               \
			if (cond_expr)                         \
				break;                         \
			barrier();                             \
		}                                              \
		VAL;                                           \
	})

#define smp_cond_load_acquire(ptr, cond_expr)                           \
	({                                                              \
		__typeof__(*(ptr)) _val = smp_cond_load_relaxed(ptr, cond_expr); \
		smp_acquire__after_ctrl_dep();                          \
		_val;                                                   \
	})
