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

/* Device memory: physical ranges below 512 MiB mapped uncached come back as
 * KSEG1 addresses with no mapping; null when the range cannot be mapped. The
 * protection's cache field is bits 11..9 of a page-table entry. */
extern "C" [[nodiscard]] void __iomem *ioremap_prot(phys_addr_t phys_addr, phys_addr_t size, unsigned long prot_val);
extern "C" void iounmap(const volatile void __iomem *addr);
[[nodiscard]] static inline void __iomem *ioremap(phys_addr_t phys, size_t size)
{
	return ioremap_prot(phys, size, 2UL << 9);
}
[[nodiscard]] static inline void __iomem *ioremap_uc(phys_addr_t phys, size_t size) { return ioremap(phys, size); }
