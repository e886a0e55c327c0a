/*
 * msync on an adopted address space: argument checks, which areas write
 * their file back (shared file areas only, over the right byte range),
 * holes reported after the rest of the range, and invalidation of locked
 * memory refused.
 */
#include <uapi/vorix/mman.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include "fault_fixture.h"
#include "mm_fixture.h"

namespace {

using fault_fixture::add_anon;
using fault_fixture::map_file;
using fault_fixture::test_file;

constexpr unsigned long P = PAGE_SIZE;
constexpr vm_flags_t SHARED_RW = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;

/* What the file system was asked to write back. */
struct sync_call {
	loff_t start, end;
	int datasync;
};
struct sync_log {
	sync_call calls[4];
	int nr;
	int result;
};
sync_log *log_now; /* the running case's log; cases run one at a time */

int record_fsync(struct file *, loff_t start, loff_t end, int datasync)
{
	if (log_now->nr < 4)
		log_now->calls[log_now->nr] = {start, end, datasync};
	log_now->nr++;
	return log_now->result;
}

/* An adopted address space with one file whose write-backs are logged. */
struct space : mm_fixture::adopted_space {
	test_file f = {};
	bool have_file = false;
	struct file_operations fops = {};
	sync_log log = {};
	struct vm_area_struct *mapped[4] = {};
	int nr_mapped = 0;

	space()
	{
		have_file = mm && fault_fixture::open_file(&f);
		fops.fsync = record_fsync;
		f.file.f_op = &fops;
		log_now = &log;
	}
	~space()
	{
		for (int i = 0; i < nr_mapped; i++)
			fault_fixture::unmap_file(mapped[i]);
		release();
		if (have_file)
			fault_fixture::close_file(&f);
		log_now = nullptr;
	}
	bool ok() const { return mm && have_file; }
	bool map(unsigned long start, unsigned long nr, pgoff_t pgoff, vm_flags_t flags)
	{
		struct vm_area_struct *vma = map_file(mm, &f, start, nr, pgoff, flags);
		if (vma && nr_mapped < 4)
			mapped[nr_mapped++] = vma;
		return vma != nullptr;
	}
};

void argument_checks(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	KASSERT_TRUE(t, s.map(0x400000, 2, 0, SHARED_RW));

	static const struct {
		const char *what;
		unsigned long start, len;
		int flags;
		long want;
	} rows[] = {
		{"unknown flag", 0x400000, P, MS_SYNC | 0x8, -EINVAL},
		{"unaligned start", 0x400004, P, MS_SYNC, -EINVAL},
		{"async and sync together", 0x400000, P, MS_ASYNC | MS_SYNC, -EINVAL},
		{"range wraps", 0xfffff000, 2 * P, MS_SYNC, -ENOMEM},
		{"empty length", 0x400000, 0, MS_SYNC, 0},
		{"nothing mapped at or after start", 0x10000000, P, MS_SYNC, -ENOMEM},
		{"range begins before the area and ends in front of it", 0x100000, P, MS_SYNC, -ENOMEM},
	};
	for (const auto &r : rows) {
		long got = sys_msync(r.start, r.len, r.flags);
		if (got != r.want)
			ktest_fail(t, __FILE__, __LINE__, "%s: %ld, want %ld", r.what, got, r.want);
	}
	KEXPECT_EQ(t, s.log.nr, 0);
}

void sync_writes_shared_file_ranges_only(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	/* A shared area at file page 3, a private one, and anonymous memory,
	 * back to back; the range ends halfway through the last page rounded
	 * up, starting a page into the shared area. */
	KASSERT_TRUE(t, s.map(0x500000, 4, 3, SHARED_RW));
	KASSERT_TRUE(t, s.map(0x504000, 2, 0, VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE));
	KASSERT_TRUE(t, add_anon(s.mm, 0x506000, 0x508000) != nullptr);

	KEXPECT_EQ(t, sys_msync(0x501000, 7 * P - 100, MS_SYNC), 0);
	KASSERT_EQ(t, s.log.nr, 1);
	KEXPECT_EQ(t, s.log.calls[0].start, static_cast<loff_t>(4 * P));
	KEXPECT_EQ(t, s.log.calls[0].end, static_cast<loff_t>(7 * P - 1));
	KEXPECT_EQ(t, s.log.calls[0].datasync, 1);

	/* Asynchronous and invalidating requests write nothing back. */
	KEXPECT_EQ(t, sys_msync(0x500000, 8 * P, MS_ASYNC), 0);
	KEXPECT_EQ(t, sys_msync(0x500000, 8 * P, MS_INVALIDATE), 0);
	KEXPECT_EQ(t, s.log.nr, 1);

	/* The file system's error is the call's. */
	s.log.result = -EIO;
	KEXPECT_EQ(t, sys_msync(0x500000, P, MS_SYNC), -EIO);
}

void holes_are_reported_after_the_rest(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	KASSERT_TRUE(t, s.map(0x600000, 1, 0, SHARED_RW));
	KASSERT_TRUE(t, s.map(0x603000, 1, 5, SHARED_RW));

	/* Both areas are written, then the hole between them is reported. */
	KEXPECT_EQ(t, sys_msync(0x600000, 4 * P, MS_SYNC), -ENOMEM);
	KEXPECT_EQ(t, s.log.nr, 2);
	KEXPECT_EQ(t, s.log.calls[1].start, static_cast<loff_t>(5 * P));
	/* Asynchronous alone stops at the hole. */
	KEXPECT_EQ(t, sys_msync(0x600000, 4 * P, MS_ASYNC), -ENOMEM);
	/* A range ending inside the hole. */
	KEXPECT_EQ(t, sys_msync(0x600000, 2 * P, MS_SYNC), -ENOMEM);
	KEXPECT_EQ(t, s.log.nr, 3);
}

void invalidate_of_locked_memory_is_busy(ktest *t)
{
	space s;
	KASSERT_TRUE(t, s.ok());
	KASSERT_TRUE(t, s.map(0x700000, 2, 0, SHARED_RW | VM_LOCKED));

	KEXPECT_EQ(t, sys_msync(0x700000, 2 * P, MS_INVALIDATE), -EBUSY);
	KEXPECT_EQ(t, sys_msync(0x700000, 2 * P, MS_SYNC | MS_INVALIDATE), -EBUSY);
	KEXPECT_EQ(t, s.log.nr, 0);
	KEXPECT_EQ(t, sys_msync(0x700000, 2 * P, MS_SYNC), 0);
	KEXPECT_EQ(t, s.log.nr, 1);
}

const ktest_case cases[] = {
	KTEST_CASE(argument_checks),
	KTEST_CASE(sync_writes_shared_file_ranges_only),
	KTEST_CASE(holes_are_reported_after_the_rest),
	KTEST_CASE(invalidate_of_locked_memory_is_busy),
	{},
};

} // namespace

KTEST_SUITE(msync, KTEST_LATE, cases);
