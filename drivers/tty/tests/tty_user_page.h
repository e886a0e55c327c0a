/* A user page for tests that pass user addresses to terminal ioctls. */
#pragma once

#include <uapi/vorix/mman.h>
#include <vorix/mm.h>
#include <vorix/mman.h>

#include "../../../kernel/sched/tests/sched_fixture.h"
#include "../../../mm/tests/fault_fixture.h"

namespace tty_user_page {

using namespace fault_fixture;

/* Runs body on a kernel thread with a fresh address space and one
 * read-write page mapped; body gets the page's user address. */
template <typename F> inline bool with_user_page(F body)
{
	struct mm_struct *mm = create_mm();
	bool ran = false;

	if (!mm)
		return false;
	sched_test::on_thread([&] {
		adopt_mm(mm);
		unsigned long a = vm_mmap(nullptr, 0, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, 0);
		if (!IS_ERR_VALUE(a)) {
			body(reinterpret_cast<u8 __user *>(a));
			ran = true;
		}
		release_mm(mm);
	});
	destroy_mm(mm);
	return ran;
}

} // namespace tty_user_page
