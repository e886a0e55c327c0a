/*
 * User memory for the file-call suites: a bare address space with a few
 * anonymous pages at USER_BASE, adopted by a kernel thread that runs the
 * case's body, so that copies to and from user addresses take the real
 * path. Faults that no area covers oops until exception fix-ups exist, so
 * EFAULT is provoked through the range checks (kernel addresses) only.
 */
#pragma once

#include <vorix/ktest.h>
#include <vorix/uaccess.h>

#include "../../kernel/sched/tests/sched_fixture.h"
#include "../../mm/tests/fault_fixture.h"

namespace user_fixture {

constexpr unsigned long USER_BASE = 0x00400000;
constexpr unsigned long USER_PAGES = 8;
/* An address every user copy refuses by its range check. */
inline void __user *bad_user_ptr() { return reinterpret_cast<void __user *>(0x80000000ul); }

inline char __user *uaddr(unsigned long off) { return reinterpret_cast<char __user *>(USER_BASE + off); }

/* Runs body() on a kernel thread that has adopted a fresh address space
 * with USER_PAGES writable pages at USER_BASE. */
template <typename F> bool with_user_memory(ktest *t, F body)
{
	struct mm_struct *mm = fault_fixture::create_mm();
	if (!mm) {
		KEXPECT_TRUE(t, mm);
		return false;
	}
	if (!fault_fixture::add_anon(mm, USER_BASE, USER_BASE + USER_PAGES * PAGE_SIZE)) {
		KEXPECT_TRUE(t, false);
		fault_fixture::destroy_mm(mm);
		return false;
	}
	sched_test::on_thread([&] {
		fault_fixture::adopt_mm(mm);
		body();
		fault_fixture::release_mm(mm);
	});
	fault_fixture::destroy_mm(mm);
	return true;
}

} // namespace user_fixture
