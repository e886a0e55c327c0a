/*
 * Memory utility routines shared across the kernel, and the overcommit
 * accounting: the committed-page counter and its policies.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/highmem.h>
#include <vorix/kernel.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmzone.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/rwsem.h>
#include <vorix/sched.h>
#include <vorix/sections.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/uaccess.h>
#include <vorix/vmalloc.h>
#include <vorix/workqueue.h>

constinit int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
constinit int sysctl_overcommit_ratio = 50;
constinit unsigned long sysctl_overcommit_kbytes;

/* Initialised by mmap_init. */
constinit struct percpu_counter vm_committed_as = {
	.lock = __RAW_SPIN_LOCK_UNLOCKED(vm_committed_as.lock),
	.count = 0,
	.counters = nullptr,
};

/* Orders taking memory off line against readers of physical memory. */
constinit DECLARE_RWSEM(page_offline_rwsem);

namespace {

bool is_kernel_rodata(const void *p)
{
	auto *c = static_cast<const char *>(p);

	return c >= __start_rodata && c < __end_rodata;
}

/* The allocation is charged to whoever called the duplication routine. */
void *kmalloc_for(size_t size, gfp_t gfp, unsigned long caller)
{
	return __kmalloc_node_track_caller(size, gfp, NUMA_NO_NODE, caller);
}

} // namespace

/* ---- Duplicating strings and buffers ---- */

extern "C" char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	char *buf = static_cast<char *>(kmalloc_for(len, gfp, _RET_IP_));
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

extern "C" const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}

extern "C" void kfree_const(const void *x)
{
	if (!is_kernel_rodata(x))
		kfree(x);
}

extern "C" char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	char *buf = static_cast<char *>(kmalloc_for(len + 1, gfp, _RET_IP_));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

extern "C" void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kmalloc_for(len, gfp, _RET_IP_);

	if (p)
		memcpy(p, src, len);
	return p;
}

extern "C" void *kmemdup_array(const void *src, size_t element_size, size_t count, gfp_t gfp)
{
	size_t bytes;

	/* An overflowing product asks for the largest size, which fails. */
	if (__builtin_mul_overflow(element_size, count, &bytes))
		bytes = SIZE_MAX;
	void *p = kmalloc_for(bytes, gfp, _RET_IP_);
	if (p)
		memcpy(p, src, bytes);
	return p;
}

extern "C" void *kvmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = kvmalloc_node(len, gfp, NUMA_NO_NODE);

	if (p)
		memcpy(p, src, len);
	return p;
}

extern "C" char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s)
		return nullptr;
	char *buf = static_cast<char *>(kmalloc_for(len + 1, gfp, _RET_IP_));
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

namespace {

/* A length whose sign bit is set is a caller's bug, not a size. */
bool bad_user_length(size_t len)
{
	return WARN_ON_ONCE(static_cast<long>(len) < 0);
}

/* Copies len bytes of user memory into buf; a short copy leaves no stale
 * kernel data in the buffer being freed. */
bool copy_user_into(void *buf, const void __user *src, size_t len)
{
	unsigned long left = copy_from_user(buf, src, len);

	return left == 0;
}

} // namespace

extern "C" void *memdup_user(const void __user *src, size_t len)
{
	if (bad_user_length(len))
		return ERR_PTR(-EFAULT);
	void *p = kmalloc_for(len, GFP_USER | __GFP_NOWARN, _RET_IP_);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (!copy_user_into(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

extern "C" void *vmemdup_user(const void __user *src, size_t len)
{
	if (bad_user_length(len))
		return ERR_PTR(-EFAULT);
	void *p = kvmalloc_node(len, GFP_USER, NUMA_NO_NODE);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (!copy_user_into(p, src, len)) {
		kvfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

extern "C" void *memdup_user_nul(const void __user *src, size_t len)
{
	if (bad_user_length(len))
		return ERR_PTR(-EFAULT);
	char *p = static_cast<char *>(kmalloc_for(len + 1, GFP_KERNEL, _RET_IP_));
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (!copy_user_into(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

extern "C" char *strndup_user(const char __user *s, long n)
{
	long length = strnlen_user(s, n);

	if (!length)
		return static_cast<char *>(ERR_PTR(-EFAULT));
	if (length > n)
		return static_cast<char *>(ERR_PTR(-EINVAL));
	char *p = static_cast<char *>(memdup_user(s, static_cast<size_t>(length)));
	if (IS_ERR(p))
		return p;
	p[length - 1] = '\0';
	return p;
}

/* ---- kmalloc or vmalloc ---- */

extern "C" void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	gfp_t kmalloc_flags = flags;
	void *ret;

	/* A large block is tried cheaply first: the fallback is vmalloc, which
	 * also provides what __GFP_NOFAIL promises. */
	if (size > PAGE_SIZE) {
		kmalloc_flags |= __GFP_NOWARN;
		if (!(kmalloc_flags & __GFP_RETRY_MAYFAIL))
			kmalloc_flags |= __GFP_NORETRY;
		kmalloc_flags &= ~__GFP_NOFAIL;
	}
	ret = kmalloc_node(size, kmalloc_flags, node);
	if (ret || size <= PAGE_SIZE)
		return ret;

	/* vmalloc may sleep: non-blocking callers get nothing more. */
	if (!(flags & __GFP_DIRECT_RECLAIM))
		return nullptr;
	if (unlikely(size > INT_MAX)) {
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}
	return __vmalloc_node_range(size, 1, VMALLOC_START, VMALLOC_END, flags, vmalloc_page_kernel(),
				    VM_ALLOW_HUGE_VMAP, node, __builtin_return_address(0));
}

extern "C" void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

extern "C" void kvfree_sensitive(const void *addr, size_t len)
{
	if (likely(!ZERO_OR_NULL_PTR(addr))) {
		/* A store the compiler may not drop: the memory is about to die. */
		memset(const_cast<void *>(addr), 0, len);
		barrier();
		kvfree(addr);
	}
}

extern "C" void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags)
{
	if (oldsize >= newsize)
		return const_cast<void *>(p);
	void *newp = kvmalloc_node(newsize, flags, NUMA_NO_NODE);
	if (!newp)
		return nullptr;
	memcpy(newp, p, oldsize);
	kvfree(p);
	return newp;
}

extern "C" void *__vmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (unlikely(__builtin_mul_overflow(n, size, &bytes)))
		return nullptr;
	return __vmalloc(bytes, flags);
}

extern "C" void *vmalloc_array(size_t n, size_t size)
{
	return __vmalloc_array(n, size, GFP_KERNEL);
}

extern "C" void *__vcalloc(size_t n, size_t size, gfp_t flags)
{
	return __vmalloc_array(n, size, flags | __GFP_ZERO);
}

extern "C" void *vcalloc(size_t n, size_t size)
{
	return __vmalloc_array(n, size, GFP_KERNEL | __GFP_ZERO);
}

/* ---- Overcommit ---- */

namespace {

/* Swap pages count towards what may be committed. */
unsigned long swap_pages(void)
{
	/* CALL SITE: total_swap_pages once swap areas exist; none until then. */
	return 0;
}

constinit DEFINE_RATELIMIT_STATE(vm_enough_memory_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

} // namespace

extern "C" unsigned long vm_commit_limit(void)
{
	unsigned long allowed;

	if (sysctl_overcommit_kbytes)
		allowed = sysctl_overcommit_kbytes >> (PAGE_SHIFT - 10);
	else
		allowed = totalram_pages() * static_cast<unsigned long>(sysctl_overcommit_ratio) / 100;
	return allowed + swap_pages();
}

extern "C" unsigned long vm_memory_committed(void)
{
	return static_cast<unsigned long>(percpu_counter_sum_positive(&vm_committed_as));
}

extern "C" int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin)
{
	long allowed;

	vm_acct_memory(pages);

	if (sysctl_overcommit_memory == OVERCOMMIT_ALWAYS)
		return 0;

	if (sysctl_overcommit_memory == OVERCOMMIT_GUESS) {
		if (pages > static_cast<long>(totalram_pages() + swap_pages()))
			goto error;
		return 0;
	}

	allowed = static_cast<long>(vm_commit_limit());
	/* The administrator keeps a reserve to recover the system with. */
	if (!cap_sys_admin)
		allowed -= static_cast<long>(sysctl_admin_reserve_kbytes >> (PAGE_SHIFT - 10));
	/* No single process takes the last memory a user needs to stop it. */
	if (mm) {
		long reserve = static_cast<long>(sysctl_user_reserve_kbytes >> (PAGE_SHIFT - 10));
		long share = static_cast<long>(mm->total_vm / 32);

		allowed -= share < reserve ? share : reserve;
	}
	if (percpu_counter_read_positive(&vm_committed_as) < allowed)
		return 0;
error:
	if (__ratelimit(&vm_enough_memory_rs))
		pr_warn("%s: pid: %d, comm: %s, not enough memory for the allocation\n", __func__,
			current->pid, current->comm);
	vm_unacct_memory(pages);
	return -ENOMEM;
}

/* Folds this CPU's share of the commitment into the total. */
extern "C" void sync_overcommit_as(struct work_struct *)
{
	percpu_counter_sync(&vm_committed_as);
}

extern "C" int overcommit_policy_handler(const struct ctl_table *table, int write, void *buffer,
					  size_t *lenp, loff_t *ppos)
{
	struct ctl_table t;
	int new_policy = -1;
	int ret;

	if (!write)
		return proc_dointvec_minmax(table, write, buffer, lenp, ppos);

	/* Parsed into a copy: a bad value changes nothing. */
	t = *table;
	t.data = &new_policy;
	ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || new_policy == -1)
		return ret;

	/* The strict policy reads the counter's approximate total: shrink the
	 * batch, then fold every CPU's share, before the policy applies. */
	mm_compute_batch(new_policy);
	if (new_policy == OVERCOMMIT_NEVER)
		schedule_on_each_cpu(sync_overcommit_as);
	sysctl_overcommit_memory = new_policy;
	return ret;
}

extern "C" int overcommit_ratio_handler(const struct ctl_table *table, int write, void *buffer,
					 size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);

	if (ret == 0 && write)
		sysctl_overcommit_kbytes = 0;
	return ret;
}

extern "C" int overcommit_kbytes_handler(const struct ctl_table *table, int write, void *buffer,
					  size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);

	if (ret == 0 && write)
		sysctl_overcommit_ratio = 0;
	return ret;
}

/* ---- Areas ---- */

extern "C" int vma_is_stack_for_current(struct vm_area_struct *vma)
{
	unsigned long sp = KSTK_ESP(current);

	return vma->vm_start <= sp && sp <= vma->vm_end;
}

/* ---- Pages ---- */

extern "C" int memcmp_pages(struct page *page1, struct page *page2)
{
	char *addr1 = static_cast<char *>(kmap_local_page(page1));
	char *addr2 = static_cast<char *>(kmap_local_page(page2));
	int ret = memcmp(addr1, addr2, PAGE_SIZE);

	kunmap_local(addr2);
	kunmap_local(addr1);
	return ret;
}

extern "C" void mem_dump_obj(void *object)
{
	const char *type;

	if (kmem_dump_obj(object))
		return;
	if (vmalloc_dump_obj(object))
		return;

	if (is_vmalloc_addr(object))
		type = "vmalloc memory";
	else if (virt_addr_valid(object))
		type = "non-slab/vmalloc memory";
	else if (object == nullptr)
		type = "NULL pointer";
	else if (object == ZERO_SIZE_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	pr_cont(" %s\n", type);
}

extern "C" void page_offline_freeze(void)
{
	down_read(&page_offline_rwsem);
}

extern "C" void page_offline_thaw(void)
{
	up_read(&page_offline_rwsem);
}

extern "C" void page_offline_begin(void)
{
	down_write(&page_offline_rwsem);
}

extern "C" void page_offline_end(void)
{
	up_write(&page_offline_rwsem);
}
