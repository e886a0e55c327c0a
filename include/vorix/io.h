/*
 * Device registers through I/O cookies: the ioread/iowrite families, the
 * 32-bit copy helpers and port mapping. Port space is a window at
 * mips_io_port_base, so a port cookie is an address like any other and
 * every accessor is one load or store with sync barriers. The buses are
 * little-endian, the processor big-endian: the plain 16- and 32-bit forms
 * swap, the "be" forms and the _rep forms do not.
 */
#pragma once

#include <asm/io.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

extern "C" {

u8 ioread8(const void __iomem *addr);
u16 ioread16(const void __iomem *addr);
u16 ioread16be(const void __iomem *addr);
u32 ioread32(const void __iomem *addr);
u32 ioread32be(const void __iomem *addr);
void iowrite8(u8 value, void __iomem *addr);
void iowrite16(u16 value, void __iomem *addr);
void iowrite16be(u16 value, void __iomem *addr);
void iowrite32(u32 value, void __iomem *addr);
void iowrite32be(u32 value, void __iomem *addr);

/* count elements from (to) the same register, in device byte order. */
void ioread8_rep(const void __iomem *addr, void *buffer, unsigned long count);
void ioread16_rep(const void __iomem *addr, void *buffer, unsigned long count);
void ioread32_rep(const void __iomem *addr, void *buffer, unsigned long count);
void iowrite8_rep(void __iomem *addr, const void *buffer, unsigned long count);
void iowrite16_rep(void __iomem *addr, const void *buffer, unsigned long count);
void iowrite32_rep(void __iomem *addr, const void *buffer, unsigned long count);

/* count 32-bit units, each moved with one 32-bit I/O access, addresses
 * rising on both sides. */
void __ioread32_copy(void *to, const void __iomem *from, size_t count);
void __iowrite32_copy(void __iomem *to, const void *from, size_t count);
/* count 64-bit units; on this 32-bit processor each is two 32-bit accesses. */
void __ioread64_copy(void *to, const void __iomem *from, size_t count);
void __iowrite64_copy(void __iomem *to, const void *from, size_t count);

/* The cookie of ports [port, port + nr); null for a port past 0xffff. */
[[nodiscard]] void __iomem *ioport_map(unsigned long port, unsigned int nr);
void ioport_unmap(void __iomem *addr);

/* Write-combining mapping of device memory, with the processor's
 * write-combine cache attribute. */
[[nodiscard]] void __iomem *ioremap_wc(phys_addr_t phys, size_t size);

} // extern "C"
