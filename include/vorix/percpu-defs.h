/*
 * Per-CPU variables: definitions and access.
 *
 * A static per-CPU variable is defined once in the image's per-CPU section
 * (".data..percpu", between __per_cpu_start and __per_cpu_end). That copy is
 * only the template: start-up copies the section into one unit per possible
 * CPU and records in __per_cpu_offset[cpu] how far CPU cpu's copy lies from
 * the template. A per-CPU pointer (a static variable's address, or what the
 * dynamic allocator returns) therefore names an object on every CPU at once;
 * per_cpu_ptr adds one CPU's offset to reach that CPU's copy.
 *
 * The this_cpu operations act on the running CPU's copy and are safe
 * against preemption and interrupts; the __this_cpu and raw_cpu forms
 * expect the caller to have made that so.
 */
#pragma once

#include <asm/cache.h>
#include <vorix/compiler.h>
#include <vorix/irqflags.h>
#include <vorix/preempt.h>
#include <vorix/smp.h>
#include <vorix/threads.h>

/* Marks a per-CPU pointer: it must not be dereferenced directly. */
#define __percpu

#define PER_CPU_BASE_SECTION ".data..percpu"
#define PER_CPU_FIRST_SECTION "..first"
#define PER_CPU_SHARED_ALIGNED_SECTION "..shared_aligned"
#define PER_CPU_ALIGNED_SECTION "..shared_aligned"
#define PER_CPU_READ_MOSTLY_SECTION "..read_mostly"
#define PER_CPU_PAGE_ALIGNED_SECTION "..page_aligned"

#define __PCPU_ATTRS(sec) __section(PER_CPU_BASE_SECTION sec)

#define DECLARE_PER_CPU_SECTION(type, name, sec) extern __PCPU_ATTRS(sec) __typeof__(type) name
#define DEFINE_PER_CPU_SECTION(type, name, sec)  __PCPU_ATTRS(sec) __typeof__(type) name

#define DECLARE_PER_CPU(type, name) DECLARE_PER_CPU_SECTION(type, name, "")
#define DEFINE_PER_CPU(type, name)  DEFINE_PER_CPU_SECTION(type, name, "")

/* Comes first in the section, ahead of everything else. */
#define DECLARE_PER_CPU_FIRST(type, name) DECLARE_PER_CPU_SECTION(type, name, PER_CPU_FIRST_SECTION)
#define DEFINE_PER_CPU_FIRST(type, name)  DEFINE_PER_CPU_SECTION(type, name, PER_CPU_FIRST_SECTION)

/* On a cache line of its own, so no other variable shares its line. */
#define DECLARE_PER_CPU_SHARED_ALIGNED(type, name) \
	DECLARE_PER_CPU_SECTION(type, name, PER_CPU_SHARED_ALIGNED_SECTION) __aligned(SMP_CACHE_BYTES)
#define DEFINE_PER_CPU_SHARED_ALIGNED(type, name) \
	DEFINE_PER_CPU_SECTION(type, name, PER_CPU_SHARED_ALIGNED_SECTION) __aligned(SMP_CACHE_BYTES)
#define DECLARE_PER_CPU_ALIGNED(type, name) \
	DECLARE_PER_CPU_SECTION(type, name, PER_CPU_ALIGNED_SECTION) __aligned(SMP_CACHE_BYTES)
#define DEFINE_PER_CPU_ALIGNED(type, name) \
	DEFINE_PER_CPU_SECTION(type, name, PER_CPU_ALIGNED_SECTION) __aligned(SMP_CACHE_BYTES)

#define DECLARE_PER_CPU_PAGE_ALIGNED(type, name) \
	DECLARE_PER_CPU_SECTION(type, name, PER_CPU_PAGE_ALIGNED_SECTION) __aligned(4096)
#define DEFINE_PER_CPU_PAGE_ALIGNED(type, name) \
	DEFINE_PER_CPU_SECTION(type, name, PER_CPU_PAGE_ALIGNED_SECTION) __aligned(4096)

#define DECLARE_PER_CPU_READ_MOSTLY(type, name) \
	DECLARE_PER_CPU_SECTION(type, name, PER_CPU_READ_MOSTLY_SECTION)
#define DEFINE_PER_CPU_READ_MOSTLY(type, name) \
	DEFINE_PER_CPU_SECTION(type, name, PER_CPU_READ_MOSTLY_SECTION)

/*
 * How far each CPU's copy lies from the template. Until the per-CPU areas
 * are set up every entry is 0, so early code reaches the template itself.
 */
EXTERN_C unsigned long __per_cpu_offset[NR_CPUS];

#define per_cpu_offset(cpu) (__per_cpu_offset[(cpu)])
#define __my_cpu_offset     per_cpu_offset(raw_smp_processor_id())

/* Hides the arithmetic from the compiler, which may not assume the result
 * still points into the object the per-CPU pointer names. */
template <typename T> static __always_inline T *__pcpu_shift_ptr(T *ptr, unsigned long offset)
{
	unsigned long p = reinterpret_cast<unsigned long>(ptr);
	__asm__("" : "+r"(p));
	return reinterpret_cast<T *>(p + offset);
}
#define SHIFT_PERCPU_PTR(ptr, offset) __pcpu_shift_ptr((ptr), (offset))

#define per_cpu_ptr(ptr, cpu) SHIFT_PERCPU_PTR((ptr), per_cpu_offset((cpu)))
#define raw_cpu_ptr(ptr)      SHIFT_PERCPU_PTR((ptr), __my_cpu_offset)
#define this_cpu_ptr(ptr)     raw_cpu_ptr(ptr)

#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), (cpu)))
#define raw_cpu_read(pcp)  (*raw_cpu_ptr(&(pcp)))

/* A CPU's own copy, with migration prevented until the matching put. */
#define get_cpu_ptr(var)            \
	({                          \
		preempt_disable();  \
		this_cpu_ptr(var);  \
	})
#define put_cpu_ptr(var)          \
	do {                      \
		(void)(var);      \
		preempt_enable(); \
	} while (0)
#define get_cpu_var(var) (*get_cpu_ptr(&(var)))
#define put_cpu_var(var) put_cpu_ptr(&(var))

/* Operations on the running CPU's copy that the caller protects. */
#define raw_cpu_write(pcp, val)   do { *raw_cpu_ptr(&(pcp)) = (val); } while (0)
#define raw_cpu_add(pcp, val)     do { *raw_cpu_ptr(&(pcp)) += (val); } while (0)
#define raw_cpu_sub(pcp, val)     raw_cpu_add((pcp), -(val))
#define raw_cpu_inc(pcp)          raw_cpu_add((pcp), 1)
#define raw_cpu_dec(pcp)          raw_cpu_sub((pcp), 1)
#define raw_cpu_and(pcp, val)     do { *raw_cpu_ptr(&(pcp)) &= (val); } while (0)
#define raw_cpu_or(pcp, val)      do { *raw_cpu_ptr(&(pcp)) |= (val); } while (0)
#define raw_cpu_add_return(pcp, val)                                  \
	({                                                            \
		__typeof__(pcp) *__rp = raw_cpu_ptr(&(pcp));           \
		*__rp += (val);                                        \
		*__rp;                                                 \
	})
#define raw_cpu_xchg(pcp, nval)                                       \
	({                                                            \
		__typeof__(pcp) *__rp = raw_cpu_ptr(&(pcp));           \
		__typeof__(pcp) __old = *__rp;                         \
		*__rp = (nval);                                        \
		__old;                                                 \
	})
#define raw_cpu_cmpxchg(pcp, oval, nval)                              \
	({                                                            \
		__typeof__(pcp) *__rp = raw_cpu_ptr(&(pcp));           \
		__typeof__(pcp) __old = *__rp;                         \
		if (__old == (oval))                                   \
			*__rp = (nval);                                \
		__old;                                                 \
	})

#define __this_cpu_read(pcp)               raw_cpu_read(pcp)
#define __this_cpu_write(pcp, val)         raw_cpu_write(pcp, val)
#define __this_cpu_add(pcp, val)           raw_cpu_add(pcp, val)
#define __this_cpu_sub(pcp, val)           raw_cpu_sub(pcp, val)
#define __this_cpu_inc(pcp)                raw_cpu_inc(pcp)
#define __this_cpu_dec(pcp)                raw_cpu_dec(pcp)
#define __this_cpu_and(pcp, val)           raw_cpu_and(pcp, val)
#define __this_cpu_or(pcp, val)            raw_cpu_or(pcp, val)
#define __this_cpu_add_return(pcp, val)    raw_cpu_add_return(pcp, val)
#define __this_cpu_xchg(pcp, nval)         raw_cpu_xchg(pcp, nval)
#define __this_cpu_cmpxchg(pcp, oval, nval) raw_cpu_cmpxchg(pcp, oval, nval)

/*
 * The processor has no instruction that both finds the running CPU's copy
 * and changes it, so each operation masks interrupts around the pair: no
 * interrupt handler and no migration can come between them.
 */
#define __pcpu_irqsafe(expr)                                        \
	({                                                          \
		unsigned long __pcpu_flags;                         \
		local_irq_save(__pcpu_flags);                       \
		auto __pcpu_ret = (expr);                           \
		local_irq_restore(__pcpu_flags);                    \
		__pcpu_ret;                                         \
	})
#define __pcpu_irqsafe_void(stmt)                                   \
	do {                                                        \
		unsigned long __pcpu_flags;                         \
		local_irq_save(__pcpu_flags);                       \
		stmt;                                               \
		local_irq_restore(__pcpu_flags);                    \
	} while (0)

#define this_cpu_read(pcp)               __pcpu_irqsafe(raw_cpu_read(pcp))
#define this_cpu_write(pcp, val)         __pcpu_irqsafe_void(raw_cpu_write(pcp, val))
#define this_cpu_add(pcp, val)           __pcpu_irqsafe_void(raw_cpu_add(pcp, val))
#define this_cpu_sub(pcp, val)           __pcpu_irqsafe_void(raw_cpu_sub(pcp, val))
#define this_cpu_inc(pcp)                this_cpu_add((pcp), 1)
#define this_cpu_dec(pcp)                this_cpu_sub((pcp), 1)
#define this_cpu_and(pcp, val)           __pcpu_irqsafe_void(raw_cpu_and(pcp, val))
#define this_cpu_or(pcp, val)            __pcpu_irqsafe_void(raw_cpu_or(pcp, val))
#define this_cpu_add_return(pcp, val)    __pcpu_irqsafe(raw_cpu_add_return(pcp, val))
#define this_cpu_sub_return(pcp, val)    this_cpu_add_return((pcp), -(val))
#define this_cpu_inc_return(pcp)         this_cpu_add_return((pcp), 1)
#define this_cpu_dec_return(pcp)         this_cpu_add_return((pcp), -1)
#define this_cpu_xchg(pcp, nval)         __pcpu_irqsafe(raw_cpu_xchg(pcp, nval))
#define this_cpu_cmpxchg(pcp, oval, nval) __pcpu_irqsafe(raw_cpu_cmpxchg(pcp, oval, nval))
