/* Sorting and searching exception tables by instruction address. */
#include <vorix/extable.h>
#include <vorix/bsearch.h>
#include <vorix/sort.h>

namespace {

/* Addresses compare unsigned: kernel addresses are above 0x80000000. */
int cmp_ex_sort(const void *a, const void *b)
{
	const exception_table_entry *x = static_cast<const exception_table_entry *>(a);
	const exception_table_entry *y = static_cast<const exception_table_entry *>(b);

	if (x->insn > y->insn)
		return 1;
	if (x->insn < y->insn)
		return -1;
	return 0;
}

int cmp_ex_search(const void *key, const void *elt)
{
	const exception_table_entry *e = static_cast<const exception_table_entry *>(elt);
	unsigned long k = *static_cast<const unsigned long *>(key);

	if (k > e->insn)
		return 1;
	if (k < e->insn)
		return -1;
	return 0;
}

} // namespace

void sort_extable(exception_table_entry *start, exception_table_entry *finish)
{
	sort(start, static_cast<size_t>(finish - start), sizeof(exception_table_entry), cmp_ex_sort, nullptr);
}

const exception_table_entry *search_extable(const exception_table_entry *base, size_t num, unsigned long value)
{
	return static_cast<const exception_table_entry *>(
		bsearch(&value, base, num, sizeof(exception_table_entry), cmp_ex_search));
}
