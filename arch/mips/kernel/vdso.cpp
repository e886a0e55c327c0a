/*
 * The vDSO and its mapping. Every new program gets, just above its stack
 * top: a page for the FP emulator's delay-slot code, then the vDSO region:
 * the time data page the time keeping keeps current, read-only, and the
 * one-page image (built in arch/mips/vdso) that reads it and holds the
 * signal-return trampolines.
 */
#include <asm/abi.h>
#include <asm/elf.h>
#include <asm/cacheflush.h>
#include <asm/processor.h>
#include <asm/vdso.h>
#include <asm/vdso_datapage.h>
#include <vorix/binfmts.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/mm.h>
#include <vorix/mmap_lock.h>
#include <vorix/random.h>
#include <vorix/sched.h>

/* Room for a random vDSO start above the stack top. */
constexpr unsigned long VDSO_RANDOMIZE_SIZE = 1ul << 20;

extern "C" {

/* The image bytes (vdso-image.S): one page, page aligned. */
extern char vdso_image_data[];

/* The time data page: the records the image reads, in a page of its own
 * that is mapped into every program. */
union mips_vdso_data_page {
	struct vdso_data data[CS_BASES];
	u8 page[PAGE_SIZE];
};
static_assert(sizeof(union mips_vdso_data_page) == PAGE_SIZE);
union mips_vdso_data_page mips_vdso_data __aligned(PAGE_SIZE);

/* What the time keeping writes through. */
struct vdso_data *vdso_data = mips_vdso_data.data;

} // extern "C"

namespace {

/* The image's pages, filled at start-up; null-terminated. */
struct page *vdso_pages[PAGE_SIZE / PAGE_SIZE + 1];

/* The data page. CALL SITE: remap_pfn_range of the page-insertion code,
 * which maps the page by its frame into a page-less "[vvar]" area; until
 * it exists the area serves the page from this array. */
struct page *vvar_pages[2];

int vdso_mremap(const struct vm_special_mapping *, struct vm_area_struct *new_vma)
{
	current->mm->context.vdso = reinterpret_cast<void *>(new_vma->vm_start);
	return 0;
}

const struct vm_special_mapping vdso_vvar_mapping = {
	.name = "[vvar]",
	.pages = vvar_pages,
	.fault = nullptr,
	.mremap = nullptr,
};

/* The hint for the region: a page above the stack top (the emulation
 * page's), plus a random part below 1 MiB for a randomised task. */
unsigned long vdso_base(void)
{
	unsigned long base = STACK_TOP + PAGE_SIZE;

	if (current->flags & PF_RANDOMIZE) {
		base += get_random_u32() >> 12;
		base = PAGE_ALIGN(base);
	}
	return base;
}

/* The board has no GIC driver: no counter page to map. CALL SITE:
 * mips_gic_base of the GIC driver once one exists; its user page then goes
 * below the data page, mapped uncached. */
constexpr unsigned long gic_size = 0;

} // namespace

extern "C" {

struct mips_vdso_image vdso_image = {
	.data = vdso_image_data,
	.size = PAGE_SIZE,
	.off_sigreturn = 0xa48,
	.off_rt_sigreturn = 0xa40,
	.mapping =
		{
			.name = "[vdso]",
			.pages = vdso_pages,
			.fault = nullptr,
			.mremap = vdso_mremap,
		},
};

unsigned long mips_stack_top(void)
{
	const struct mips_abi *abi = current->thread.abi;
	unsigned long top = 0x7ffff000ul;

	if (abi) {
		/* Room for the emulation page, the data page, the image and
		 * its random start. */
		top = 0x7fffe000ul - gic_size - PAGE_ALIGN(abi->vdso->size);
		if (current->flags & PF_RANDOMIZE)
			top -= VDSO_RANDOMIZE_SIZE;
	}
	if (cpu_has_dc_aliases())
		top -= shm_align_mask + 1;
	return top;
}

int arch_setup_additional_pages(struct vorix_binprm *, int)
{
	struct mips_vdso_image *image = current->thread.abi->vdso;
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long base, size, data_addr, vdso_addr;
	long ret;

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	/* The FP emulator's page for instructions in branch delay slots. */
	base = mmap_region(nullptr, STACK_TOP, PAGE_SIZE, VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC,
			   0, nullptr);
	if (IS_ERR_VALUE(base)) {
		ret = static_cast<long>(base);
		goto out;
	}

	size = gic_size + PAGE_SIZE + image->size;
	/* Room to give the data page the kernel page's cache colour. */
	if (cpu_has_dc_aliases())
		size += shm_align_mask + 1;

	base = get_unmapped_area(nullptr, vdso_base(), size, 0, 0);
	if (IS_ERR_VALUE(base)) {
		ret = static_cast<long>(base);
		goto out;
	}
	if (cpu_has_dc_aliases()) {
		base = (base + shm_align_mask) & ~shm_align_mask;
		base += (reinterpret_cast<unsigned long>(&mips_vdso_data) - gic_size) & shm_align_mask;
	}

	data_addr = base + gic_size;
	vdso_addr = data_addr + PAGE_SIZE;

	vma = _install_special_mapping(mm, base, gic_size + PAGE_SIZE, VM_READ | VM_MAYREAD, &vdso_vvar_mapping);
	if (IS_ERR(vma)) {
		ret = PTR_ERR(vma);
		goto out;
	}

	vma = _install_special_mapping(mm, vdso_addr, image->size,
				       VM_READ | VM_EXEC | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC, &image->mapping);
	if (IS_ERR(vma)) {
		ret = PTR_ERR(vma);
		goto out;
	}

	mm->context.vdso = reinterpret_cast<void *>(vdso_addr);
	ret = 0;
out:
	mmap_write_unlock(mm);
	return static_cast<int>(ret);
}

} // extern "C"

namespace {

int __init init_vdso(void)
{
	struct page *first = virt_to_page(vdso_image.data);

	for (unsigned long i = 0; i < vdso_image.size / PAGE_SIZE; i++)
		vdso_pages[i] = first + i;
	vvar_pages[0] = virt_to_page(&mips_vdso_data);
	return 0;
}

} // namespace

subsys_initcall(init_vdso);
