/*
 * Memory utility routines shared across the kernel, and the overcommit
 * accounting: the committed-page counter and its policies.
 */
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/highmem.h>
#include <vorix/kernel.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/rmap.h>
#include <vorix/mmzone.h>
#include <vorix/printk.h>
#include <vorix/random.h>
#include <vorix/ratelimit.h>
#include <vorix/rwsem.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/signal.h>
#include <vorix/capability.h>
#include <vorix/sections.h>
#include <vorix/slab.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>
#include <vorix/uaccess.h>
#include <vorix/vmalloc.h>
#include <vorix/workqueue.h>
#include "vma.h"

constinit int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
constinit int sysctl_overcommit_ratio = 50;
constinit unsigned long sysctl_overcommit_kbytes;

/* Initialised by mmap_init. */
constinit struct percpu_counter vm_committed_as = {
	.lock = __RAW_SPIN_LOCK_UNLOCKED(vm_committed_as.lock),
	.count = 0,
	.counters = nullptr,
};

/* "legacy_va_layout": new address spaces map bottom-up. */
constinit int sysctl_legacy_va_layout;

/* Orders taking memory off line against readers of physical memory. */
constinit DECLARE_RWSEM(page_offline_rwsem);

namespace {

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

/* ---- Mapping for the kernel and the system calls ---- */

extern "C" unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len,
				       unsigned long prot, unsigned long flag, unsigned long pgoff)
{
	unsigned long ret;
	struct mm_struct *mm = current->mm;
	unsigned long populate = 0;

	ret = static_cast<unsigned long>(security_mmap_file(file, prot, flag));
	if (!ret) {
		if (mmap_write_lock_killable(mm))
			return -EINTR;
		ret = do_mmap(file, addr, len, prot, flag, 0, pgoff, &populate, nullptr);
		mmap_write_unlock(mm);
		if (populate)
			mm_populate(ret, populate);
	}
	return ret;
}

extern "C" unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
				 unsigned long flag, unsigned long offset)
{
	if (unlikely(offset + PAGE_ALIGN(len) < offset))
		return -EINVAL;
	if (unlikely(offset_in_page(offset)))
		return -EINVAL;
	return vm_mmap_pgoff(file, addr, len, prot, flag, offset >> PAGE_SHIFT);
}

extern "C" void vma_set_file(struct vm_area_struct *vma, struct file *file)
{
	/* The new file is referenced before the old one is let go. */
	get_file(file);
	struct file *old = vma->vm_file;
	vma->vm_file = file;
	fput(old);
}

/* ---- Layout randomisation ---- */

/* The random part of the mmap base: mmap_rnd_bits page bits. */
extern "C" unsigned long arch_mmap_rnd(void)
{
	unsigned long rnd = get_random_u32() & ((1UL << mmap_rnd_bits) - 1);

	return rnd << PAGE_SHIFT;
}

namespace {

constexpr unsigned long MIN_GAP = 128UL << 20;
/* The stack's randomisation range. */
constexpr unsigned long STACK_RND_MASK = 0x7ff;

bool mmap_is_legacy(struct rlimit *rlim_stack)
{
	if (task_compat_layout(current))
		return true;
	if (rlim_stack->rlim_cur == RLIM_INFINITY)
		return true;
	return sysctl_legacy_va_layout;
}

unsigned long mmap_base(unsigned long rnd, struct rlimit *rlim_stack)
{
	unsigned long gap = rlim_stack->rlim_cur;
	unsigned long pad = stack_guard_gap;
	unsigned long stack_top = mips_stack_top();
	unsigned long max_gap = stack_top / 6 * 5;

	if (current->flags & PF_RANDOMIZE)
		pad += (STACK_RND_MASK << PAGE_SHIFT);
	/* A pad that wraps leaves the limit as it is. */
	if (gap + pad > gap)
		gap += pad;

	if (gap < MIN_GAP && MIN_GAP < max_gap)
		gap = MIN_GAP;
	else if (gap > max_gap)
		gap = max_gap;

	return PAGE_ALIGN(stack_top - gap - rnd);
}

} // namespace

extern "C" void arch_pick_mmap_layout(struct mm_struct *mm, struct rlimit *rlim_stack)
{
	unsigned long random_factor = 0;

	if (current->flags & PF_RANDOMIZE)
		random_factor = arch_mmap_rnd();

	if (mmap_is_legacy(rlim_stack)) {
		mm->mmap_base = PAGE_ALIGN(TASK_SIZE / 3) + random_factor;
		mm->get_unmapped_area = arch_get_unmapped_area;
	} else {
		mm->mmap_base = mmap_base(random_factor, rlim_stack);
		mm->get_unmapped_area = arch_get_unmapped_area_topdown;
	}
}

extern "C" unsigned long randomize_page(unsigned long start, unsigned long range)
{
	if (!IS_ALIGNED(start, PAGE_SIZE)) {
		range -= PAGE_ALIGN(start) - start;
		start = PAGE_ALIGN(start);
	}

	if (start > ULONG_MAX - range)
		range = ULONG_MAX - start;

	range >>= PAGE_SHIFT;
	if (range == 0)
		return start;

	return start + ((get_random_u32() % range) << PAGE_SHIFT);
}

extern "C" unsigned long arch_randomize_brk(struct mm_struct *mm)
{
	return randomize_page(mm->brk, 32UL << 20);
}

extern "C" unsigned long randomize_stack_top(unsigned long stack_top)
{
	unsigned long random_variable = 0;

	if (current->flags & PF_RANDOMIZE) {
		random_variable = get_random_u32();
		random_variable &= STACK_RND_MASK;
		random_variable <<= PAGE_SHIFT;
	}
	return PAGE_ALIGN(stack_top) - random_variable;
}

/* ---- Locked memory ---- */

extern "C" int __account_locked_vm(struct mm_struct *mm, unsigned long pages, bool inc,
				   struct task_struct *task, bool bypass_rlim)
{
	unsigned long locked_vm, limit;
	int ret = 0;

	mmap_assert_write_locked(mm);
	locked_vm = mm->locked_vm;
	if (inc) {
		if (!bypass_rlim) {
			limit = task_rlimit(task, RLIMIT_MEMLOCK) >> PAGE_SHIFT;
			if (locked_vm + pages > limit)
				ret = -ENOMEM;
		}
		if (!ret)
			mm->locked_vm = locked_vm + pages;
	} else {
		WARN_ON_ONCE(pages > locked_vm);
		mm->locked_vm = locked_vm - pages;
	}
	return ret;
}

extern "C" int account_locked_vm(struct mm_struct *mm, unsigned long pages, bool inc)
{
	int ret;

	if (pages == 0 || !mm)
		return 0;

	mmap_write_lock(mm);
	ret = __account_locked_vm(mm, pages, inc, current, capable(CAP_IPC_LOCK));
	mmap_write_unlock(mm);
	return ret;
}

/* ---- A process's command line ---- */

extern "C" int get_cmdline(struct task_struct *task, char *buffer, int buflen)
{
	int res = 0;
	unsigned int len;
	struct mm_struct *mm = get_task_mm(task);
	unsigned long arg_start, arg_end, env_start, env_end;

	if (!mm)
		goto out;
	if (!mm->arg_end)
		goto out_mm; /* exec has not finished */

	spin_lock(&mm->arg_lock);
	arg_start = mm->arg_start;
	arg_end = mm->arg_end;
	env_start = mm->env_start;
	env_end = mm->env_end;
	spin_unlock(&mm->arg_lock);

	len = static_cast<unsigned int>(arg_end - arg_start);
	if (len > static_cast<unsigned int>(buflen))
		len = static_cast<unsigned int>(buflen);

	res = access_process_vm(task, arg_start, buffer, static_cast<int>(len), FOLL_FORCE);

	/* A program that rewrote its arguments may run on into its
	 * environment: the result then ends at the first NUL. */
	if (res > 0 && buffer[res - 1] != '\0' && len < static_cast<unsigned int>(buflen)) {
		len = static_cast<unsigned int>(strnlen(buffer, static_cast<size_t>(res)));
		if (len < static_cast<unsigned int>(res)) {
			res = static_cast<int>(len);
		} else {
			len = static_cast<unsigned int>(env_end - env_start);
			if (len > static_cast<unsigned int>(buflen - res))
				len = static_cast<unsigned int>(buflen - res);
			res += access_process_vm(task, env_start, buffer + res, static_cast<int>(len), FOLL_FORCE);
			res = static_cast<int>(strnlen(buffer, static_cast<size_t>(res)));
		}
	}
out_mm:
	mmput(mm);
out:
	return res;
}

/* ---- Folios ---- */

extern "C" struct address_space *folio_mapping(struct folio *folio)
{
	/* This function is used from any page: a slab has no mapping. */
	if (unlikely(folio_test_slab(folio)))
		return nullptr;
	/* CALL SITE: swap_address_space(folio->swap) for a swap-cache folio once
	 * swap exists; until then no folio is in the swap cache. */
	unsigned long mapping = reinterpret_cast<unsigned long>(folio->mapping);
	if (mapping & PAGE_MAPPING_FLAGS)
		return nullptr;
	return reinterpret_cast<struct address_space *>(mapping);
}

extern "C" struct anon_vma *folio_anon_vma(struct folio *folio)
{
	unsigned long mapping = reinterpret_cast<unsigned long>(READ_ONCE(folio->mapping));

	if ((mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		return nullptr;
	return reinterpret_cast<struct anon_vma *>(mapping - PAGE_MAPPING_ANON);
}

extern "C" void folio_copy(struct folio *dst, struct folio *src)
{
	long nr = folio_nr_pages(src);

	for (long i = 0; i < nr; i++) {
		void *to = kmap_local_page(folio_page(dst, static_cast<unsigned long>(i)));
		void *from = kmap_local_page(folio_page(src, static_cast<unsigned long>(i)));

		copy_page(to, from);
		kunmap_local(from);
		kunmap_local(to);
	}
}
