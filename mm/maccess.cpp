/*
 * Kernel-memory copies that survive an unmapped source or destination.
 * Every unit is one load or store with an exception-table fix-up, so a
 * fault ends the copy at that unit; the processor has no cheap unaligned
 * access, so the widest unit both addresses allow is used, then narrower
 * ones for the tail.
 */
#include <asm/nofault.h>
#include <vorix/errno.h>
#include <vorix/nofault.h>
#include <vorix/preempt.h>
#include <vorix/types.h>

namespace {

/*
 * CALL SITE: pagefault_disable() and pagefault_enable() once the fault
 * path counts sections that refuse page faults. Until then it refuses
 * every fault taken with preemption off, which keeps a stray access from
 * waiting for an mmap lock or faulting a user page in.
 */
struct no_page_faults {
	no_page_faults() { preempt_disable(); }
	~no_page_faults() { preempt_enable(); }
	no_page_faults(const no_page_faults &) = delete;
	no_page_faults &operator=(const no_page_faults &) = delete;
};

template <typename T> int load_unit(const char *src, T &val)
{
	u32 v;
	int err;

	if constexpr (sizeof(T) == 4)
		__nofault_load("lw", src, v, err);
	else if constexpr (sizeof(T) == 2)
		__nofault_load("lhu", src, v, err);
	else
		__nofault_load("lbu", src, v, err);
	val = static_cast<T>(v);
	return err;
}

template <typename T> int store_unit(char *dst, T val)
{
	const u32 v = val;
	int err;

	if constexpr (sizeof(T) == 4)
		__nofault_store("sw", dst, v, err);
	else if constexpr (sizeof(T) == 2)
		__nofault_store("sh", dst, v, err);
	else
		__nofault_store("sb", dst, v, err);
	return err;
}

/* One unit from src to dst, the side that may fault protected. */
template <bool protect_load, typename T> bool move_unit(char *&dst, const char *&src)
{
	T v;

	if constexpr (protect_load) {
		if (load_unit(src, v))
			return false;
		*reinterpret_cast<T *>(dst) = v;
	} else {
		v = *reinterpret_cast<const T *>(src);
		if (store_unit(dst, v))
			return false;
	}
	dst += sizeof(T);
	src += sizeof(T);
	return true;
}

template <bool protect_load, typename T> bool move_units(char *&dst, const char *&src, size_t &size)
{
	for (; size >= sizeof(T); size -= sizeof(T))
		if (!move_unit<protect_load, T>(dst, src))
			return false;
	return true;
}

template <bool protect_load> long copy_units(void *to, const void *from, size_t size)
{
	char *dst = static_cast<char *>(to);
	const char *src = static_cast<const char *>(from);
	const unsigned long align = reinterpret_cast<unsigned long>(dst) | reinterpret_cast<unsigned long>(src);
	no_page_faults guard;

	if (!(align & 3) && !move_units<protect_load, u32>(dst, src, size))
		return -EFAULT;
	if (!(align & 1) && !move_units<protect_load, u16>(dst, src, size))
		return -EFAULT;
	if (!move_units<protect_load, u8>(dst, src, size))
		return -EFAULT;
	return 0;
}

} // namespace

extern "C" long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	if (!copy_from_kernel_nofault_allowed(reinterpret_cast<unsigned long>(src), size))
		return -ERANGE;
	return copy_units<true>(dst, src, size);
}

extern "C" long copy_to_kernel_nofault(void *dst, const void *src, size_t size)
{
	return copy_units<false>(dst, src, size);
}

extern "C" long strncpy_from_kernel_nofault(char *dst, const void *unsafe_addr, long count)
{
	const char *src = static_cast<const char *>(unsafe_addr);
	long i = 0;

	if (unlikely(count <= 0))
		return 0;
	if (!copy_from_kernel_nofault_allowed(reinterpret_cast<unsigned long>(unsafe_addr),
					      static_cast<size_t>(count)))
		return -ERANGE;

	no_page_faults guard;
	do {
		char c;

		if (load_unit(src + i, c)) {
			dst[i] = '\0';
			return -EFAULT;
		}
		dst[i++] = c;
	} while (dst[i - 1] && i < count);
	/* A string that fills count bytes loses its last character to the NUL. */
	dst[i - 1] = '\0';
	return i;
}
