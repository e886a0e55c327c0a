/* The kernel's own exception table and the search over all tables. */
#include <vorix/extable.h>
#include <vorix/init.h>
#include <vorix/printk.h>

/* Cleared by a build step that sorts the table in the image already. */
constinit int main_extable_sort_needed = 1;

/* The table's length from its bounds as numbers: as arrays they are
 * distinct objects, which the compiler may assume never to overlap. */
static size_t main_extable_entries(void)
{
	return (reinterpret_cast<unsigned long>(__stop___ex_table) -
		reinterpret_cast<unsigned long>(__start___ex_table)) / sizeof(exception_table_entry);
}

void __init sort_main_extable(void)
{
	if (main_extable_sort_needed && main_extable_entries()) {
		pr_notice("Sorting __ex_table...\n");
		sort_extable(__start___ex_table, __start___ex_table + main_extable_entries());
	}
}

const exception_table_entry *search_kernel_exception_table(unsigned long addr)
{
	return search_extable(__start___ex_table, main_extable_entries(), addr);
}

const exception_table_entry *search_exception_tables(unsigned long addr)
{
	const exception_table_entry *e = search_kernel_exception_table(addr);
	/* modules: search_module_extables(addr) once loadable modules exist */
	/* bpf: search_bpf_extables(addr) once the BPF JIT exists */
	return e;
}
