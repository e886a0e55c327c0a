/*
 * The ioread/iowrite families and port mapping. Ports live in a window at
 * mips_io_port_base, so ports and memory take the same single access; a
 * sync on each side orders it against the code around it.
 */
#include <asm/cpu-info.h>
#include <vorix/byteorder.h>
#include <vorix/io.h>

namespace {

template <typename T> inline T raw_load(const void __iomem *addr)
{
	return *static_cast<const volatile T *>(addr);
}

template <typename T> inline void raw_store(void __iomem *addr, T v)
{
	*static_cast<volatile T *>(addr) = v;
}

template <typename T> inline T load(const void __iomem *addr)
{
	iobarrier();
	T v = raw_load<T>(addr);
	iobarrier();
	return v;
}

template <typename T> inline void store(void __iomem *addr, T v)
{
	iobarrier();
	raw_store<T>(addr, v);
}

template <typename T> inline void read_rep(const void __iomem *addr, void *buffer, unsigned long count)
{
	T *dst = static_cast<T *>(buffer);
	while (count--) {
		iobarrier();
		T v = raw_load<T>(addr);
		iobarrier();
		*dst++ = v;
	}
}

template <typename T> inline void write_rep(void __iomem *addr, const void *buffer, unsigned long count)
{
	const T *src = static_cast<const T *>(buffer);
	while (count--) {
		T v = *src++;
		iobarrier();
		raw_store<T>(addr, v);
	}
}

} // namespace

extern "C" {

u8 ioread8(const void __iomem *addr) { return load<u8>(addr); }
u16 ioread16(const void __iomem *addr) { return le16_to_cpu(load<u16>(addr)); }
u16 ioread16be(const void __iomem *addr) { return load<u16>(addr); }
u32 ioread32(const void __iomem *addr) { return le32_to_cpu(load<u32>(addr)); }
u32 ioread32be(const void __iomem *addr) { return load<u32>(addr); }

void iowrite8(u8 value, void __iomem *addr) { store<u8>(addr, value); }
void iowrite16(u16 value, void __iomem *addr) { store<u16>(addr, cpu_to_le16(value)); }
void iowrite16be(u16 value, void __iomem *addr) { store<u16>(addr, value); }
void iowrite32(u32 value, void __iomem *addr) { store<u32>(addr, cpu_to_le32(value)); }
void iowrite32be(u32 value, void __iomem *addr) { store<u32>(addr, value); }

void ioread8_rep(const void __iomem *addr, void *buffer, unsigned long count) { read_rep<u8>(addr, buffer, count); }
void ioread16_rep(const void __iomem *addr, void *buffer, unsigned long count) { read_rep<u16>(addr, buffer, count); }
void ioread32_rep(const void __iomem *addr, void *buffer, unsigned long count) { read_rep<u32>(addr, buffer, count); }
void iowrite8_rep(void __iomem *addr, const void *buffer, unsigned long count) { write_rep<u8>(addr, buffer, count); }
void iowrite16_rep(void __iomem *addr, const void *buffer, unsigned long count) { write_rep<u16>(addr, buffer, count); }
void iowrite32_rep(void __iomem *addr, const void *buffer, unsigned long count) { write_rep<u32>(addr, buffer, count); }

void __ioread32_copy(void *to, const void __iomem *from, size_t count)
{
	u32 *dst = static_cast<u32 *>(to);
	const u32 __iomem *src = static_cast<const u32 *>(from);

	while (count--)
		*dst++ = load<u32>(src++);
}

void __iowrite32_copy(void __iomem *to, const void *from, size_t count)
{
	u32 __iomem *dst = static_cast<u32 *>(to);
	const u32 *src = static_cast<const u32 *>(from);

	while (count--)
		store<u32>(dst++, *src++);
}

/* No 64-bit accesses on this processor: two 32-bit ones per unit. */
void __ioread64_copy(void *to, const void __iomem *from, size_t count)
{
	__ioread32_copy(to, from, count * 2);
}

void __iowrite64_copy(void __iomem *to, const void *from, size_t count)
{
	__iowrite32_copy(to, from, count * 2);
}

void __iomem *ioport_map(unsigned long port, unsigned int)
{
	if (port > 0xffff)
		return nullptr;
	return reinterpret_cast<void __iomem *>(mips_io_port_base + port);
}

void ioport_unmap(void __iomem *) {}

void __iomem *ioremap_wc(phys_addr_t phys, size_t size)
{
	return ioremap_prot(phys, size, boot_cpu_data.writecombine);
}

} // extern "C"
