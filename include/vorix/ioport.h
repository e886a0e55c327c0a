/*
 * Resources: ranges of memory addresses, port numbers, interrupts, DMA
 * channels or bus numbers, as the resource trees and "%pR" see them.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

typedef phys_addr_t resource_size_t;

struct resource {
	resource_size_t start; /* inclusive */
	resource_size_t end;   /* inclusive */
	const char *name;
	unsigned long flags;
	unsigned long desc;
	struct resource *parent, *sibling, *child;
};

static_assert(sizeof(resource_size_t) == 4);

#define IORES_TYPE_IO   0x00000100UL
#define IORES_TYPE_MEM  0x00000200UL
#define IORES_TYPE_IRQ  0x00000400UL
#define IORES_TYPE_DMA  0x00000800UL
#define IORES_TYPE_BUS  0x00001000UL
#define IORES_TYPE_MASK 0x00001f00UL

#define IORES_FLAG_PREFETCH   0x00002000UL /* no side effects on reads */
#define IORES_FLAG_SIZEALIGN  0x00040000UL
#define IORES_FLAG_STARTALIGN 0x00080000UL
#define IORES_FLAG_MEM_64     0x00100000UL /* a 64-bit memory window */
#define IORES_FLAG_WINDOW     0x00200000UL /* forwarded by a bridge */
#define IORES_FLAG_MUXED      0x00400000UL
#define IORES_FLAG_SYSRAM     0x01000000UL
#define IORES_FLAG_EXCLUSIVE  0x08000000UL
#define IORES_FLAG_DISABLED   0x10000000UL
#define IORES_FLAG_UNSET      0x20000000UL
#define IORES_FLAG_BUSY       0x80000000UL

static inline resource_size_t resource_size(const struct resource *res)
{
	return res->end - res->start + 1;
}

/* Extended type bits: the kind of memory beyond the plain type field. */
#define IORES_FLAG_EXT_TYPE_BITS IORES_FLAG_SYSRAM
#define IORES_SYSTEM_RAM (IORES_TYPE_MEM | IORES_FLAG_SYSRAM)

static_assert(IORES_TYPE_MASK == 0x1f00 && IORES_FLAG_BUSY == 0x80000000UL);

/* What a memory range is, beyond its flags. */
enum : unsigned long {
	IORES_DESC_NONE = 0,
	IORES_DESC_CRASH_KERNEL = 1,
	IORES_DESC_ACPI_TABLES = 2,
	IORES_DESC_ACPI_NV_STORAGE = 3,
	IORES_DESC_PERSISTENT_MEMORY = 4,
	IORES_DESC_PERSISTENT_MEMORY_LEGACY = 5,
	IORES_DESC_DEVICE_PRIVATE_MEMORY = 6,
	IORES_DESC_RESERVED = 7,
	IORES_DESC_SOFT_RESERVED = 8,
	IORES_DESC_CXL = 9,
};

/* Answers of region_intersects. */
enum {
	REGION_INTERSECTS = 0,
	REGION_DISJOINT = 1,
	REGION_MIXED = 2,
};

#define IO_SPACE_LIMIT 0xffff

/* The two roots: every memory range and every port range hangs below one. */
EXTERN_C struct resource ioport_resource;
EXTERN_C struct resource iomem_resource;
/* Non-zero: busy exclusive ranges are never mappable by user space. */
EXTERN_C int strict_iomem_checks;

static inline unsigned long resource_type(const struct resource *res)
{
	return res->flags & IORES_TYPE_MASK;
}

static inline unsigned long resource_ext_type(const struct resource *res)
{
	return res->flags & IORES_FLAG_EXT_TYPE_BITS;
}

/* Whether r1 holds all of r2 (same type, both with an address assigned). */
static inline bool resource_contains(const struct resource *r1, const struct resource *r2)
{
	if (resource_type(r1) != resource_type(r2))
		return false;
	if ((r1->flags | r2->flags) & IORES_FLAG_UNSET)
		return false;
	return r1->start <= r2->start && r1->end >= r2->end;
}

static inline bool resource_overlaps(const struct resource *r1, const struct resource *r2)
{
	return r1->start <= r2->end && r1->end >= r2->start;
}

/* Chooses a start inside the candidate window for an allocation. */
typedef resource_size_t (*resource_alignf)(void *data, const struct resource *res,
					   resource_size_t size, resource_size_t align);

struct resource_constraint {
	resource_size_t min, max, align;
	resource_alignf alignf;
	void *alignf_data;
};

/* Linking described ranges. */
EXTERN_C struct resource *request_resource_conflict(struct resource *root, struct resource *res);
EXTERN_C int request_resource(struct resource *root, struct resource *res);
EXTERN_C int release_resource(struct resource *old);
EXTERN_C int remove_resource(struct resource *old);
EXTERN_C struct resource *insert_resource_conflict(struct resource *parent, struct resource *res);
EXTERN_C int insert_resource(struct resource *parent, struct resource *res);
EXTERN_C void insert_resource_expand_to_fit(struct resource *root, struct resource *res);
EXTERN_C int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size);
EXTERN_C [[nodiscard]] int allocate_resource(struct resource *root, struct resource *res, resource_size_t size,
					     resource_size_t min, resource_size_t max, resource_size_t align,
					     resource_alignf alignf, void *alignf_data);
EXTERN_C struct resource *lookup_resource(struct resource *root, resource_size_t start);
EXTERN_C void release_child_resources(struct resource *res);
EXTERN_C resource_size_t resource_alignment(struct resource *res);
EXTERN_C void reserve_region_with_split(struct resource *root, resource_size_t start,
				       resource_size_t end, const char *name);

/* Claiming busy regions: the driver interface. */
EXTERN_C [[nodiscard]] struct resource *__request_region(struct resource *parent, resource_size_t start,
							 resource_size_t n, const char *name, int flags);
EXTERN_C void __release_region(struct resource *parent, resource_size_t start, resource_size_t n);

#define request_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), 0)
#define request_muxed_region(start, n, name) \
	__request_region(&ioport_resource, (start), (n), (name), IORES_FLAG_MUXED)
#define request_mem_region(start, n, name) __request_region(&iomem_resource, (start), (n), (name), 0)
#define request_mem_region_muxed(start, n, name) \
	__request_region(&iomem_resource, (start), (n), (name), IORES_FLAG_MUXED)
#define request_mem_region_exclusive(start, n, name) \
	__request_region(&iomem_resource, (start), (n), (name), IORES_FLAG_EXCLUSIVE)
#define release_region(start, n)     __release_region(&ioport_resource, (start), (n))
#define release_mem_region(start, n) __release_region(&iomem_resource, (start), (n))

/* Queries on the memory tree. */
EXTERN_C int region_intersects(resource_size_t start, size_t size, unsigned long flags,
			       unsigned long desc);
EXTERN_C int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end,
				 void *arg, int (*func)(struct resource *, void *));
EXTERN_C int walk_system_ram_res(u64 start, u64 end, void *arg,
				 int (*func)(struct resource *, void *));
EXTERN_C int walk_mem_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *));
EXTERN_C int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
				   int (*func)(unsigned long, unsigned long, void *));
EXTERN_C int page_is_ram(unsigned long pfn);
EXTERN_C int iomem_map_sanity_check(resource_size_t addr, unsigned long size);
EXTERN_C bool iomem_is_exclusive(u64 addr);

/* The boot options "reserve=" and "iomem=". reserve_ranges links the
 * start,count pairs of str into the port or memory tree, filling table
 * from slot *reserved and counting the ranges that linked, at most max. */
EXTERN_C int reserve_ranges(char *str, struct resource *table, int max, int *reserved);
EXTERN_C int strict_iomem(char *str);
