/*
 * Weak stand-ins for parts of the address-space code the fault, reverse-map
 * and unmapping code calls before they exist; their definitions replace
 * these.
 */
#include <vorix/errno.h>
#include <vorix/mm.h>
#include <vorix/rmap.h>

extern "C" {

/* CALL SITE: the utility routines' folio_mapping, which also follows a
 * swap-cache folio to its swap space. */
__weak struct address_space *folio_mapping(struct folio *folio)
{
	if (folio_test_slab(folio))
		return nullptr;
	unsigned long mapping = reinterpret_cast<unsigned long>(folio->mapping);
	if (mapping & PAGE_MAPPING_FLAGS)
		return nullptr;
	return reinterpret_cast<struct address_space *>(mapping);
}

/* CALL SITE: the utility routines' folio_anon_vma. */
__weak struct anon_vma *folio_anon_vma(struct folio *folio)
{
	unsigned long mapping = reinterpret_cast<unsigned long>(READ_ONCE(folio->mapping));
	if ((mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		return nullptr;
	return reinterpret_cast<struct anon_vma *>(mapping - PAGE_MAPPING_ANON);
}

/* CALL SITE: the mapping code's unlink_file_vma. No file is mapped before
 * file mappings exist, so there is nothing to unlink. */
__weak void unlink_file_vma(struct vm_area_struct *vma)
{
	WARN_ON_ONCE(vma->vm_file);
}

/* CALL SITE: stack growth's expand_stack_locked; until it exists a stack
 * does not grow. */
__weak int expand_stack_locked(struct vm_area_struct *, unsigned long) { return -ENOMEM; }

/* CALL SITE: area merging's find_mergeable_anon_vma; until it exists every
 * area gets an anon_vma of its own. */
__weak struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *) { return nullptr; }

} // extern "C"
