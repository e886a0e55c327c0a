/*
 * What the mapping code reports on the console when a limit refuses a
 * mapping, one kind per boot chosen with "ktest_mmap_report=KIND" (a report
 * printed once per boot must be the boot's first); without it the suite
 * does nothing.
 */
#include <uapi/vorix/mman.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include "mm_fixture.h"

namespace {

using namespace mm_fixture;

/* A soft data limit of 1 MiB refuses a 2 MiB private writable mapping, and
 * says so once. */
void report_data_limit(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	struct rlimit *data = &current->signal->rlim[RLIMIT_DATA];
	const struct rlimit saved = *data;
	char want[160];

	data->rlim_cur = 1048576;
	{
		adopted in(mm);
		for (int i = 0; i < 2; i++)
			KEXPECT_EQ(t, vm_mmap(nullptr, 0, 2UL << 20, PROT_READ | PROT_WRITE,
					      MAP_PRIVATE | MAP_ANONYMOUS, 0),
				   static_cast<unsigned long>(-ENOMEM));
		/* A read-only mapping is not data: it maps. */
		KEXPECT_FALSE(t, IS_ERR_VALUE(vm_mmap(nullptr, 0, 2UL << 20, PROT_READ,
						      MAP_PRIVATE | MAP_ANONYMOUS, 0)));
	}
	*data = saved;
	destroy_mm(mm);
	snprintf(want, sizeof(want),
		 "mmap: %s (%d): VmData 2097152 exceed data ulimit 1048576. Update limits or use boot option "
		 "ignore_rlimit_data.",
		 current->comm, current->pid);
	KEXPECT_EQ(t, ktest_logged_since(0, want), 1);
}

/* Under the strict policy with a limit below what is committed, even one
 * page is refused. */
void report_overcommit(ktest *t)
{
	struct mm_struct *mm = create_mm();
	KASSERT_TRUE(t, mm != nullptr);
	const int policy = sysctl_overcommit_memory;
	const unsigned long kbytes = sysctl_overcommit_kbytes;
	const int ratio = sysctl_overcommit_ratio;
	char want[128];
	u64 mark = ktest_log_mark();

	{
		adopted in(mm);
		/* Four pages committed first; then a limit of one page. */
		KEXPECT_FALSE(t, IS_ERR_VALUE(vm_mmap(nullptr, 0x10000000, 4 * PAGE_SIZE, PROT_READ | PROT_WRITE,
						      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0)));
		sysctl_overcommit_kbytes = 4;
		KEXPECT_EQ(t, write_overcommit_policy("2"), 0);
		KEXPECT_EQ(t, vm_mmap(nullptr, 0x20000000, PAGE_SIZE, PROT_READ | PROT_WRITE,
				      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0),
			   static_cast<unsigned long>(-ENOMEM));
		KEXPECT_EQ(t, mm->map_count, 1);
	}
	sysctl_overcommit_memory = policy;
	sysctl_overcommit_kbytes = kbytes;
	sysctl_overcommit_ratio = ratio;
	mm_compute_batch(policy);
	destroy_mm(mm);
	snprintf(want, sizeof(want), "__vm_enough_memory: pid: %d, comm: %s, not enough memory for the allocation",
		 current->pid, current->comm);
	KEXPECT_EQ(t, ktest_logged_since(mark, want), 1);
}

const mm_fixture::report_kind report_kinds[] = {
	{"data_limit", report_data_limit},
	{"overcommit", report_overcommit},
};

void report(ktest *t)
{
	mm_fixture::run_chosen_kind(t, "ktest_mmap_report=", report_kinds);
}

const ktest_case cases[] = {
	KTEST_CASE(report),
	{},
};

} // namespace

KTEST_SUITE(mmap_report, KTEST_LATE, cases);
