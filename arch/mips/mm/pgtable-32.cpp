/* Page-directory initialisation for the 32-bit two-level layout. */
#include <asm/pgtable-32.h>

/* Every empty slot points at invalid_pte_table rather than 0, so the refill
 * handler can index the table without testing for its absence. */
void pgd_init(void *addr)
{
	pgd_t *p = static_cast<pgd_t *>(addr);
	const pgd_t entry = reinterpret_cast<pgd_t>(invalid_pte_table);
	for (unsigned long i = 0; i < USER_PTRS_PER_PGD; i++)
		p[i] = entry;
}
