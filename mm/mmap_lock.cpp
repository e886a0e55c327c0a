/*
 * The reporting side of the mmap-lock wrappers: each of the three events
 * carries the address space, the path of its memory control group and the
 * kind of hold. The path costs a group lookup, so it is made only while one
 * of the events is registered.
 */
#include <vorix/atomic.h>
#include <vorix/mmap_lock.h>

constinit atomic_t mmap_lock_reg_refcount = ATOMIC_INIT(0);

namespace {

constexpr unsigned int MEMCG_PATH_BUF_SIZE = 256;

/* The group path of mm; empty when the space belongs to no group. */
const char *get_mm_memcg_path(struct mm_struct *mm, char *buf)
{
	buf[0] = '\0';
	if (atomic_read(&mmap_lock_reg_refcount) <= 0)
		return buf;
	/* CALL SITE: get_mem_cgroup_from_mm(mm) and kernfs_path_from_node of
	 * its group into buf (MEMCG_PATH_BUF_SIZE bytes) once memory control
	 * groups exist; until then no address space belongs to one. */
	(void)mm;
	return buf;
}

} // namespace

extern "C" void __mmap_lock_do_trace_start_locking(struct mm_struct *mm, bool write)
{
	char buf[MEMCG_PATH_BUF_SIZE];
	const char *path = get_mm_memcg_path(mm, buf);

	/* CALL SITE: trace_mmap_lock_start_locking(mm, path, write) once the
	 * tracing core exists. */
	(void)path;
	(void)write;
}

extern "C" void __mmap_lock_do_trace_acquire_returned(struct mm_struct *mm, bool write, bool success)
{
	char buf[MEMCG_PATH_BUF_SIZE];
	const char *path = get_mm_memcg_path(mm, buf);

	/* CALL SITE: trace_mmap_lock_acquire_returned(mm, path, write, success)
	 * once the tracing core exists. */
	(void)path;
	(void)write;
	(void)success;
}

extern "C" void __mmap_lock_do_trace_released(struct mm_struct *mm, bool write)
{
	char buf[MEMCG_PATH_BUF_SIZE];
	const char *path = get_mm_memcg_path(mm, buf);

	/* CALL SITE: trace_mmap_lock_released(mm, path, write) once the tracing
	 * core exists. */
	(void)path;
	(void)write;
}

/* The registration hooks of all three events. */
extern "C" int trace_mmap_lock_reg(void)
{
	atomic_inc(&mmap_lock_reg_refcount);
	return 0;
}

extern "C" void trace_mmap_lock_unreg(void)
{
	atomic_dec(&mmap_lock_reg_refcount);
}
