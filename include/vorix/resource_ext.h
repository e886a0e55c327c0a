/* Lists of resources, as bus code passes windows and their offsets. */
#pragma once

#include <vorix/ioport.h>
#include <vorix/list.h>

struct resource_entry {
	struct list_head node;
	struct resource *res;     /* the described range: a caller's record or __res */
	resource_size_t offset;   /* bus address minus CPU address */
	struct resource __res;
};

EXTERN_C struct resource_entry *resource_list_create_entry(struct resource *res, size_t extra_size);
EXTERN_C void resource_list_free(struct list_head *head);

static inline void resource_list_add_tail(struct resource_entry *entry, struct list_head *head)
{
	list_add_tail(&entry->node, head);
}
