/* Port and memory-mapped I/O. Port numbers are offsets into the PCI I/O
 * window that the board set-up maps at mips_io_port_base. */
#pragma once

#include <vorix/types.h>
#include <vorix/byteorder.h>
#include <asm/addrspace.h>

#define __iomem

extern "C" unsigned long mips_io_port_base;

static inline void iobarrier() { __asm__ __volatile__("sync" ::: "memory"); }

static inline u8 inb(unsigned long port)
{
	iobarrier();
	u8 v = *reinterpret_cast<volatile u8 *>(mips_io_port_base + port);
	iobarrier();
	return v;
}

static inline void outb(u8 v, unsigned long port)
{
	iobarrier();
	*reinterpret_cast<volatile u8 *>(mips_io_port_base + port) = v;
}

static inline u8 readb(const volatile void __iomem *a) { iobarrier(); return *static_cast<const volatile u8 *>(a); }
static inline void writeb(u8 v, volatile void __iomem *a) { iobarrier(); *static_cast<volatile u8 *>(a) = v; }
static inline u16 readw(const volatile void __iomem *a) { iobarrier(); return le16_to_cpu(*static_cast<const volatile u16 *>(a)); }
static inline void writew(u16 v, volatile void __iomem *a) { iobarrier(); *static_cast<volatile u16 *>(a) = cpu_to_le16(v); }
/* readl/writel speak little-endian, as PCI devices do; the __raw forms are native. */
static inline u32 readl(const volatile void __iomem *a) { iobarrier(); return le32_to_cpu(*static_cast<const volatile u32 *>(a)); }
static inline void writel(u32 v, volatile void __iomem *a) { iobarrier(); *static_cast<volatile u32 *>(a) = cpu_to_le32(v); }
static inline u32 __raw_readl(const volatile void __iomem *a) { return *static_cast<const volatile u32 *>(a); }
static inline void __raw_writel(u32 v, volatile void __iomem *a) { *static_cast<volatile u32 *>(a) = v; }

/* Until mapped kernel space exists, only the uncached window below 512 MiB
 * can be reached; anything else cannot be mapped and gives null. */
static inline void __iomem *ioremap(phys_addr_t phys, size_t size)
{
	if (phys >= 0x20000000 || size > 0x20000000 - phys)
		return nullptr;
	return reinterpret_cast<void *>(CKSEG1ADDR(phys));
}
static inline void iounmap(volatile void __iomem *) {}
