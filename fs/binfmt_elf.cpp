/*
 * The ELF loader: 32-bit big-endian o32 programs, fixed-address or
 * position-independent, with or without a program interpreter. It maps
 * the loadable segments, places the break, builds the initial stack (argc,
 * the argument and environment pointers, the auxiliary vector) and starts
 * the new image at the interpreter's or the program's entry.
 */
#include <asm/abi.h>
#include <asm/elf.h>
#include <asm/processor.h>
#include <asm/syscall.h>
#include <uapi/vorix/elf.h>
#include <uapi/vorix/limits.h>
#include <uapi/vorix/mman.h>
#include <uapi/vorix/personality.h>
#include <vorix/binfmts.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/highmem.h>
#include <vorix/init.h>
#include <vorix/kernel.h>
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/mmap_lock.h>
#include <vorix/printk.h>
#include <vorix/random.h>
#include <vorix/sched.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/uaccess.h>
#include "binfmt_elf.h"
#include "exec_internal.h"

namespace {

/* Position-independent programs with an interpreter go two thirds of the
 * way up. */
constexpr unsigned long ELF_ET_DYN_BASE = TASK_SIZE / 3 * 2;
static_assert(ELF_ET_DYN_BASE == 0x55555554);

constexpr unsigned long ELF_MIN_ALIGN = PAGE_SIZE;

unsigned long elf_pagestart(unsigned long v) { return v & ~(ELF_MIN_ALIGN - 1); }
unsigned long elf_pageoffset(unsigned long v) { return v & (ELF_MIN_ALIGN - 1); }
unsigned long elf_pagealign(unsigned long v) { return (v + ELF_MIN_ALIGN - 1) & ~(ELF_MIN_ALIGN - 1); }

bool bad_addr(unsigned long x) { return x >= TASK_SIZE; }

struct vorix_binfmt elf_format = {
	.lh = LIST_HEAD_INIT(elf_format.lh),
	.module = nullptr,
	.load_binary = load_elf_binary,
	.load_shlib = nullptr,
	/* CALL SITE: elf_core_dump once core dumps exist. */
	.core_dump = nullptr,
	.min_coredump = ELF_EXEC_PAGESIZE,
};

/*
 * Zeroes [addr, end of its page) in the current address space by a forced
 * write, so a segment mapped without write permission gets its private
 * copy zeroed too. Zero or -EFAULT.
 */
int padzero(unsigned long addr)
{
	unsigned long nbyte = elf_pageoffset(addr);
	struct mm_struct *mm = current->mm;
	struct page *page;
	long got;

	if (!nbyte)
		return 0;
	nbyte = ELF_MIN_ALIGN - nbyte;
	mmap_read_lock(mm);
	got = get_user_pages_remote(mm, addr, 1, FOLL_FORCE | FOLL_WRITE, &page, nullptr);
	mmap_read_unlock(mm);
	if (got != 1)
		return -EFAULT;
	char *kaddr = static_cast<char *>(kmap_local_page(page));

	memset(kaddr + elf_pageoffset(addr), 0, nbyte);
	flush_dcache_page(page);
	kunmap_local(kaddr);
	put_page(page);
	return 0;
}

unsigned long elf_map(struct file *filep, unsigned long addr, const struct elf32_phdr *eppnt, int prot,
		      int type, unsigned long total_size)
{
	unsigned long map_addr;
	unsigned long size = eppnt->p_filesz + elf_pageoffset(eppnt->p_vaddr);
	unsigned long off = eppnt->p_offset - elf_pageoffset(eppnt->p_vaddr);

	addr = elf_pagestart(addr);
	size = elf_pagealign(size);

	/* A segment without file bytes maps nothing here. */
	if (!size)
		return addr;

	/* The first segment of a position-independent image reserves the
	 * whole image at once; the part beyond it is given back. */
	if (total_size) {
		total_size = elf_pagealign(total_size);
		map_addr = vm_mmap(filep, addr, total_size, static_cast<unsigned long>(prot),
				   static_cast<unsigned long>(type), off);
		if (!bad_addr(map_addr))
			vm_munmap(map_addr + size, total_size - size);
	} else {
		map_addr = vm_mmap(filep, addr, size, static_cast<unsigned long>(prot), static_cast<unsigned long>(type),
				   off);
	}

	if ((type & MAP_FIXED_NOREPLACE) && PTR_ERR(reinterpret_cast<void *>(map_addr)) == -EEXIST)
		pr_info("%d (%s): Uhuuh, elf segment at %px requested but the memory is mapped already\n",
			task_pid_nr(current), current->comm, reinterpret_cast<void *>(addr));

	return map_addr;
}

/* One whole segment: its file part, then zeroed memory up to p_memsz. */
unsigned long elf_load(struct file *filep, unsigned long addr, const struct elf32_phdr *eppnt, int prot,
		       int type, unsigned long total_size)
{
	unsigned long zero_start, zero_end;
	unsigned long map_addr;

	if (eppnt->p_filesz) {
		map_addr = elf_map(filep, addr, eppnt, prot, type, total_size);
		if (bad_addr(map_addr))
			return map_addr;
		if (eppnt->p_memsz > eppnt->p_filesz) {
			zero_start = map_addr + elf_pageoffset(eppnt->p_vaddr) + eppnt->p_filesz;
			zero_end = map_addr + elf_pageoffset(eppnt->p_vaddr) + eppnt->p_memsz;

			/* File bytes may not show where the segment's zeroes
			 * belong: a writable segment that cannot be zeroed
			 * fails. */
			if (padzero(zero_start) && (prot & PROT_WRITE))
				return static_cast<unsigned long>(-EFAULT);
		}
	} else {
		map_addr = zero_start = elf_pagestart(addr);
		zero_end = zero_start + elf_pageoffset(eppnt->p_vaddr) + eppnt->p_memsz;
	}
	if (eppnt->p_memsz > eppnt->p_filesz) {
		int error;

		zero_start = elf_pagealign(zero_start);
		zero_end = elf_pagealign(zero_end);

		error = vm_brk_flags(zero_start, zero_end - zero_start, (prot & PROT_EXEC) ? VM_EXEC : 0);
		if (error)
			map_addr = static_cast<unsigned long>(error);
	}
	return map_addr;
}

unsigned long total_mapping_size(const struct elf32_phdr *phdr, int nr)
{
	Elf32_Addr min_addr = ~0u;
	Elf32_Addr max_addr = 0;
	bool pt_load = false;

	for (int i = 0; i < nr; i++) {
		if (phdr[i].p_type == PT_LOAD) {
			min_addr = min(min_addr, static_cast<Elf32_Addr>(elf_pagestart(phdr[i].p_vaddr)));
			max_addr = max(max_addr, phdr[i].p_vaddr + phdr[i].p_memsz);
			pt_load = true;
		}
	}
	return pt_load ? (max_addr - min_addr) : 0;
}

int elf_read(struct file *file, void *buf, size_t len, loff_t pos)
{
	ssize_t rv = kernel_read(file, buf, len, &pos);

	if (unlikely(rv != static_cast<ssize_t>(len)))
		return (rv < 0) ? static_cast<int>(rv) : -EIO;
	return 0;
}

unsigned long maximum_alignment(const struct elf32_phdr *cmds, int nr)
{
	unsigned long alignment = 0;

	for (int i = 0; i < nr; i++) {
		if (cmds[i].p_type == PT_LOAD) {
			unsigned long p_align = cmds[i].p_align;

			/* Only powers of two count. */
			if (!p_align || (p_align & (p_align - 1)))
				continue;
			alignment = max(alignment, p_align);
		}
	}
	return elf_pagealign(alignment);
}

int elf_prot(unsigned int p_flags)
{
	int prot = 0;

	if (p_flags & PF_R)
		prot |= PROT_READ;
	if (p_flags & PF_W)
		prot |= PROT_WRITE;
	if (p_flags & PF_X)
		prot |= PROT_EXEC;
	return prot;
}

/* The initial stack below the strings: platform strings, the random
 * bytes, then argc, argv, envp and the auxiliary vector at the final
 * stack pointer. */
int create_elf_tables(struct vorix_binprm *bprm, const struct elf32_hdr *exec, unsigned long interp_load_addr,
		      unsigned long e_entry, unsigned long phdr_addr)
{
	struct mm_struct *mm = current->mm;
	unsigned long p = bprm->p;
	int argc = bprm->argc;
	int envc = bprm->envc;
	u32 __user *sp;
	u32 __user *u_platform = nullptr;
	u32 __user *u_base_platform = nullptr;
	u32 __user *u_rand_bytes;
	const char *k_platform = ELF_PLATFORM;
	const char *k_base_platform = ELF_BASE_PLATFORM;
	u32 k_rand_bytes[4];
	int items;
	unsigned long *elf_info;
	int ei_index;
	const struct cred *cred = current_cred();
	struct vm_area_struct *vma;

	p = arch_align_stack(p);

	if (k_platform) {
		size_t len = strlen(k_platform) + 1;

		u_platform = reinterpret_cast<u32 __user *>(p -= len);
		if (copy_to_user(u_platform, k_platform, len))
			return -EFAULT;
	}
	if (k_base_platform) {
		size_t len = strlen(k_base_platform) + 1;

		u_base_platform = reinterpret_cast<u32 __user *>(p -= len);
		if (copy_to_user(u_base_platform, k_base_platform, len))
			return -EFAULT;
	}

	for (u32 &w : k_rand_bytes)
		w = get_random_u32();
	u_rand_bytes = reinterpret_cast<u32 __user *>(p -= sizeof(k_rand_bytes));
	if (copy_to_user(u_rand_bytes, k_rand_bytes, sizeof(k_rand_bytes)))
		return -EFAULT;

	elf_info = mm->saved_auxv;
	ei_index = 0;
	auto new_aux_ent = [&](unsigned long id, unsigned long val) {
		elf_info[ei_index++] = id;
		elf_info[ei_index++] = val;
	};
	new_aux_ent(AT_SYSINFO_EHDR, reinterpret_cast<unsigned long>(mm->context.vdso));
	new_aux_ent(AT_HWCAP, ELF_HWCAP);
	new_aux_ent(AT_PAGESZ, ELF_EXEC_PAGESIZE);
	new_aux_ent(AT_CLKTCK, CLOCKS_PER_SEC);
	new_aux_ent(AT_PHDR, phdr_addr);
	new_aux_ent(AT_PHENT, sizeof(struct elf32_phdr));
	new_aux_ent(AT_PHNUM, exec->e_phnum);
	new_aux_ent(AT_BASE, interp_load_addr);
	new_aux_ent(AT_FLAGS, (bprm->interp_flags & BINPRM_FLAGS_PRESERVE_ARGV0) ? 1 : 0);
	new_aux_ent(AT_ENTRY, e_entry);
	new_aux_ent(AT_UID, from_kuid_munged(cred->user_ns, cred->uid));
	new_aux_ent(AT_EUID, from_kuid_munged(cred->user_ns, cred->euid));
	new_aux_ent(AT_GID, from_kgid_munged(cred->user_ns, cred->gid));
	new_aux_ent(AT_EGID, from_kgid_munged(cred->user_ns, cred->egid));
	new_aux_ent(AT_SECURE, bprm->secureexec);
	new_aux_ent(AT_RANDOM, reinterpret_cast<unsigned long>(u_rand_bytes));
	new_aux_ent(AT_EXECFN, bprm->exec);
	if (k_platform)
		new_aux_ent(AT_PLATFORM, reinterpret_cast<unsigned long>(u_platform));
	if (k_base_platform)
		new_aux_ent(AT_BASE_PLATFORM, reinterpret_cast<unsigned long>(u_base_platform));
	if (bprm->have_execfd)
		new_aux_ent(AT_EXECFD, static_cast<unsigned long>(bprm->execfd));
	new_aux_ent(AT_RSEQ_FEATURE_SIZE, 28);
	new_aux_ent(AT_RSEQ_ALIGN, 32);
	/* AT_NULL and the rest of the array stay zero. */
	memset(&elf_info[ei_index], 0, sizeof(mm->saved_auxv) - static_cast<size_t>(ei_index) * sizeof(elf_info[0]));
	ei_index += 2;

	items = (argc + 1) + (envc + 1) + 1;
	sp = reinterpret_cast<u32 __user *>(
		(p - static_cast<unsigned long>(ei_index + items) * sizeof(u32)) & ~15UL);
	bprm->p = reinterpret_cast<unsigned long>(sp);

	/*
	 * The stack must reach the block. The writes below may fault in
	 * fresh stack pages, and a fault takes the mmap lock itself: it is
	 * dropped as soon as the area is known to cover the block.
	 */
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	vma = find_extend_vma_locked(mm, bprm->p);
	mmap_write_unlock(mm);
	if (!vma)
		return -EFAULT;

	if (put_user(static_cast<u32>(argc), sp++))
		return -EFAULT;

	/* The pointers, found by walking the copied strings; each array
	 * ends with a zero word. */
	auto put_vector = [&](int n) -> int {
		while (n-- > 0) {
			long len;

			if (put_user(static_cast<u32>(p), sp++))
				return -EFAULT;
			len = strnlen_user(reinterpret_cast<const char __user *>(p), MAX_ARG_STRLEN);
			if (!len || len > MAX_ARG_STRLEN)
				return -EINVAL;
			p += static_cast<unsigned long>(len);
		}
		return put_user(0u, sp++);
	};
	int err;

	p = mm->arg_start;
	err = put_vector(argc);
	if (err)
		return err;
	mm->arg_end = mm->env_start = p;
	err = put_vector(envc);
	if (err)
		return err;
	mm->env_end = p;

	if (copy_to_user(sp, mm->saved_auxv, static_cast<unsigned long>(ei_index) * sizeof(elf_info[0])))
		return -EFAULT;
	return 0;
}

/* The interpreter's segments; its load address, or a bad address. */
unsigned long load_elf_interp(struct elf32_hdr *interp_elf_ex, struct file *interpreter,
			      unsigned long no_base, struct elf32_phdr *interp_elf_phdata)
{
	struct elf32_phdr *eppnt;
	unsigned long load_addr = 0;
	int load_addr_set = 0;
	unsigned long error = ~0UL;
	unsigned long total_size;
	int i;

	if (interp_elf_ex->e_type != ET_EXEC && interp_elf_ex->e_type != ET_DYN)
		goto out;
	if (!elf_check_arch(interp_elf_ex) || !interpreter->f_op->mmap)
		goto out;

	total_size = total_mapping_size(interp_elf_phdata, interp_elf_ex->e_phnum);
	if (!total_size) {
		error = static_cast<unsigned long>(-EINVAL);
		goto out;
	}

	eppnt = interp_elf_phdata;
	for (i = 0; i < interp_elf_ex->e_phnum; i++, eppnt++) {
		if (eppnt->p_type == PT_LOAD) {
			int elf_type = MAP_PRIVATE;
			int elf_prot_v = elf_prot(eppnt->p_flags);
			unsigned long vaddr = 0;
			unsigned long k, map_addr;

			vaddr = eppnt->p_vaddr;
			if (interp_elf_ex->e_type == ET_EXEC || load_addr_set)
				elf_type |= MAP_FIXED;
			else if (no_base && interp_elf_ex->e_type == ET_DYN)
				load_addr = -vaddr;

			map_addr = elf_load(interpreter, load_addr + vaddr, eppnt, elf_prot_v, elf_type, total_size);
			total_size = 0;
			error = map_addr;
			if (bad_addr(map_addr))
				goto out;

			if (!load_addr_set && interp_elf_ex->e_type == ET_DYN) {
				load_addr = map_addr - elf_pagestart(vaddr);
				load_addr_set = 1;
			}

			/* The placed segment must lie wholly in user space. */
			k = load_addr + eppnt->p_vaddr;
			if (bad_addr(k) || eppnt->p_filesz > eppnt->p_memsz || eppnt->p_memsz > TASK_SIZE ||
			    TASK_SIZE - eppnt->p_memsz < k) {
				error = static_cast<unsigned long>(-ENOMEM);
				goto out;
			}
		}
	}

	error = load_addr;
out:
	return error;
}


} // namespace

extern "C" {

int elf_check_header(const struct elf32_hdr *hdr, bool program)
{
	if (memcmp(hdr->e_ident, ELFMAG, SELFMAG) != 0)
		return -ENOEXEC;
	if (program && hdr->e_type != ET_EXEC && hdr->e_type != ET_DYN)
		return -ENOEXEC;
	if (!elf_check_arch(hdr))
		return -ENOEXEC;
	return 0;
}

struct elf32_phdr *load_elf_phdrs(const struct elf32_hdr *elf_ex, struct file *elf_file)
{
	struct elf32_phdr *elf_phdata = nullptr;
	int retval = -1;
	unsigned int size;

	if (elf_ex->e_phentsize != sizeof(struct elf32_phdr))
		goto out;

	size = sizeof(struct elf32_phdr) * elf_ex->e_phnum;
	if (size == 0 || size > 65536 || size > ELF_MIN_ALIGN)
		goto out;

	elf_phdata = static_cast<struct elf32_phdr *>(kmalloc(size, GFP_KERNEL));
	if (!elf_phdata)
		goto out;

	retval = elf_read(elf_file, elf_phdata, size, elf_ex->e_phoff);
out:
	if (retval) {
		kfree(elf_phdata);
		elf_phdata = nullptr;
	}
	return elf_phdata;
}

int load_elf_binary(struct vorix_binprm *bprm)
{
	struct file *interpreter = nullptr;
	unsigned long load_bias = 0, phdr_addr = 0;
	int first_pt_load = 1;
	unsigned long error;
	struct elf32_phdr *elf_ppnt, *elf_phdata, *interp_elf_phdata = nullptr;
	unsigned long elf_brk;
	int retval, i;
	unsigned long elf_entry;
	unsigned long e_entry;
	unsigned long interp_load_addr = 0;
	bool has_interp;
	unsigned long start_code, end_code, start_data, end_data;
	int executable_stack = EXSTACK_DEFAULT;
	struct elf32_hdr *elf_ex = reinterpret_cast<struct elf32_hdr *>(bprm->buf);
	struct elf32_hdr *interp_elf_ex = nullptr;
	struct arch_elf_state arch_state = INIT_ARCH_ELF_STATE;
	struct mm_struct *mm;
	struct pt_regs *regs;
	int snapshot_randomize_va_space;

	retval = elf_check_header(elf_ex, true);
	if (retval)
		goto out;
	retval = -ENOEXEC;
	if (!bprm->file->f_op->mmap)
		goto out;

	elf_phdata = load_elf_phdrs(elf_ex, bprm->file);
	if (!elf_phdata)
		goto out;

	elf_ppnt = elf_phdata;
	for (i = 0; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		char *elf_interpreter;

		if (elf_ppnt->p_type != PT_INTERP)
			continue;

		/* Only the first PT_INTERP counts. */
		retval = -ENOEXEC;
		if (elf_ppnt->p_filesz > PATH_MAX || elf_ppnt->p_filesz < 2)
			goto out_free_ph;

		retval = -ENOMEM;
		elf_interpreter = static_cast<char *>(kmalloc(elf_ppnt->p_filesz, GFP_KERNEL));
		if (!elf_interpreter)
			goto out_free_ph;

		retval = elf_read(bprm->file, elf_interpreter, elf_ppnt->p_filesz, elf_ppnt->p_offset);
		if (retval < 0) {
			kfree(elf_interpreter);
			goto out_free_ph;
		}
		/* The path must be NUL-terminated. */
		retval = -ENOEXEC;
		if (elf_interpreter[elf_ppnt->p_filesz - 1] != '\0') {
			kfree(elf_interpreter);
			goto out_free_ph;
		}

		interpreter = open_exec(elf_interpreter);
		kfree(elf_interpreter);
		retval = static_cast<int>(PTR_ERR(interpreter));
		if (IS_ERR(interpreter)) {
			interpreter = nullptr;
			goto out_free_ph;
		}

		/* An unreadable interpreter makes the process undumpable. */
		would_dump(bprm, interpreter);

		interp_elf_ex = static_cast<struct elf32_hdr *>(kmalloc(sizeof(*interp_elf_ex), GFP_KERNEL));
		if (!interp_elf_ex) {
			retval = -ENOMEM;
			goto out_free_file;
		}

		retval = elf_read(interpreter, interp_elf_ex, sizeof(*interp_elf_ex), 0);
		if (retval < 0)
			goto out_free_dentry;
		break;
	}

	elf_ppnt = elf_phdata;
	for (i = 0; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		switch (elf_ppnt->p_type) {
		case PT_GNU_STACK:
			if (elf_ppnt->p_flags & PF_X)
				executable_stack = EXSTACK_ENABLE_X;
			else
				executable_stack = EXSTACK_DISABLE_X;
			break;
		case PT_LOPROC ... PT_HIPROC:
			retval = arch_elf_pt_proc(elf_ex, elf_ppnt, bprm->file, false, &arch_state);
			if (retval)
				goto out_free_dentry;
			break;
		default:
			break;
		}
	}

	if (interpreter) {
		retval = -ELIBBAD;
		if (elf_check_header(interp_elf_ex, false))
			goto out_free_dentry;

		interp_elf_phdata = load_elf_phdrs(interp_elf_ex, interpreter);
		if (!interp_elf_phdata)
			goto out_free_dentry;

		elf_ppnt = interp_elf_phdata;
		for (i = 0; i < interp_elf_ex->e_phnum; i++, elf_ppnt++) {
			if (elf_ppnt->p_type >= PT_LOPROC && elf_ppnt->p_type <= PT_HIPROC) {
				retval = arch_elf_pt_proc(interp_elf_ex, elf_ppnt, interpreter, true, &arch_state);
				if (retval)
					goto out_free_dentry;
			}
		}
	}

	has_interp = interpreter != nullptr;
	retval = arch_check_elf(elf_ex, has_interp, interp_elf_ex, &arch_state);
	if (retval)
		goto out_free_dentry;

	/* The point of no return. */
	retval = begin_new_exec(bprm);
	if (retval)
		goto out_free_dentry;

	/* The o32 register model and the NaN mode gathered above. */
	current->thread.abi = &mips_abi;
	set_thread_flag(TIF_32BIT_FPREGS);
	clear_thread_flag(TIF_HYBRID_FPREGS);
	mips_set_personality_fp(&arch_state);
	mips_set_personality_nan(&arch_state);
	if ((current->personality & PER_MASK) != PER_DEFAULT)
		current->personality = PER_DEFAULT;

	if (mips_elf_read_implies_exec(elf_ex, executable_stack))
		current->personality |= READ_IMPLIES_EXEC;

	snapshot_randomize_va_space = READ_ONCE(randomize_va_space);
	if (!(current->personality & ADDR_NO_RANDOMIZE) && snapshot_randomize_va_space)
		current->flags |= PF_RANDOMIZE;

	setup_new_exec(bprm);

	retval = setup_arg_pages(bprm, randomize_stack_top(mips_stack_top()), executable_stack);
	if (retval < 0)
		goto out_free_dentry;

	elf_brk = 0;
	start_code = ~0UL;
	end_code = 0;
	start_data = 0;
	end_data = 0;

	for (i = 0, elf_ppnt = elf_phdata; i < elf_ex->e_phnum; i++, elf_ppnt++) {
		int elf_prot_v, elf_flags;
		unsigned long k, vaddr;
		unsigned long total_size = 0;
		unsigned long alignment;

		if (elf_ppnt->p_type != PT_LOAD)
			continue;

		elf_prot_v = elf_prot(elf_ppnt->p_flags);
		elf_flags = MAP_PRIVATE;
		vaddr = elf_ppnt->p_vaddr;

		if (!first_pt_load) {
			elf_flags |= MAP_FIXED;
		} else if (elf_ex->e_type == ET_EXEC) {
			elf_flags |= MAP_FIXED_NOREPLACE;
		} else if (elf_ex->e_type == ET_DYN) {
			total_size = total_mapping_size(elf_phdata, elf_ex->e_phnum);
			if (!total_size) {
				retval = -EINVAL;
				goto out_free_dentry;
			}

			alignment = maximum_alignment(elf_phdata, elf_ex->e_phnum);

			if (interpreter) {
				load_bias = ELF_ET_DYN_BASE;
				if (current->flags & PF_RANDOMIZE)
					load_bias += arch_mmap_rnd();
				if (alignment)
					load_bias &= ~(alignment - 1);
				elf_flags |= MAP_FIXED_NOREPLACE;
			} else if (alignment > ELF_MIN_ALIGN) {
				/* A place the memory layer chooses, then
				 * aligned: map the whole image to find it. */
				unsigned long addr = vm_mmap(nullptr, 0, total_size + alignment, PROT_NONE,
							     MAP_PRIVATE | MAP_ANONYMOUS, 0);

				if (bad_addr(addr)) {
					retval = IS_ERR_VALUE(addr) ? static_cast<int>(addr) : -EINVAL;
					goto out_free_dentry;
				}
				vm_munmap(addr, total_size + alignment);
				load_bias = (addr + alignment - 1) & ~(alignment - 1);
				elf_flags |= MAP_FIXED_NOREPLACE;
			} else {
				load_bias = 0;
			}

			load_bias = elf_pagestart(load_bias - vaddr);
		}

		error = elf_load(bprm->file, load_bias + vaddr, elf_ppnt, elf_prot_v, elf_flags, total_size);
		if (bad_addr(error)) {
			retval = IS_ERR_VALUE(error) ? static_cast<int>(error) : -EINVAL;
			goto out_free_dentry;
		}

		if (first_pt_load) {
			first_pt_load = 0;
			if (elf_ex->e_type == ET_DYN) {
				load_bias += error - elf_pagestart(load_bias + vaddr);
			}
		}

		/* The program-header table, when a segment holds it. */
		if (elf_ppnt->p_offset <= elf_ex->e_phoff &&
		    elf_ex->e_phoff < elf_ppnt->p_offset + elf_ppnt->p_filesz) {
			phdr_addr = elf_ex->e_phoff - elf_ppnt->p_offset + elf_ppnt->p_vaddr;
		}

		k = elf_ppnt->p_vaddr;
		if ((elf_ppnt->p_flags & PF_X) && k < start_code)
			start_code = k;
		if (start_data < k)
			start_data = k;

		/* The segment must lie wholly in user space. */
		if (bad_addr(k) || elf_ppnt->p_filesz > elf_ppnt->p_memsz || elf_ppnt->p_memsz > TASK_SIZE ||
		    TASK_SIZE - elf_ppnt->p_memsz < k) {
			retval = -EINVAL;
			goto out_free_dentry;
		}

		k = elf_ppnt->p_vaddr + elf_ppnt->p_filesz;
		if ((elf_ppnt->p_flags & PF_X) && (end_code < k))
			end_code = k;
		if (end_data < k)
			end_data = k;
		k = elf_ppnt->p_vaddr + elf_ppnt->p_memsz;
		if (k > elf_brk)
			elf_brk = k;
	}

	e_entry = elf_ex->e_entry + load_bias;
	phdr_addr += load_bias;
	elf_brk += load_bias;
	start_code += load_bias;
	end_code += load_bias;
	start_data += load_bias;
	end_data += load_bias;

	if (interpreter) {
		elf_entry = load_elf_interp(interp_elf_ex, interpreter, load_bias, interp_elf_phdata);
		if (!IS_ERR_VALUE(elf_entry)) {
			interp_load_addr = elf_entry;
			elf_entry += interp_elf_ex->e_entry;
		}
		if (bad_addr(elf_entry)) {
			retval = IS_ERR_VALUE(elf_entry) ? static_cast<int>(elf_entry) : -EINVAL;
			goto out_free_dentry;
		}

		exe_file_allow_write_access(interpreter);
		fput(interpreter);
		interpreter = nullptr;

		kfree(interp_elf_ex);
		interp_elf_ex = nullptr;
		kfree(interp_elf_phdata);
		interp_elf_phdata = nullptr;
	} else {
		elf_entry = e_entry;
		if (bad_addr(elf_entry)) {
			retval = -EINVAL;
			goto out_free_dentry;
		}
	}

	kfree(elf_phdata);
	elf_phdata = nullptr;

	set_binfmt(&elf_format);

	retval = arch_setup_additional_pages(bprm, has_interp);
	if (retval < 0)
		goto out;

	retval = create_elf_tables(bprm, elf_ex, interp_load_addr, e_entry, phdr_addr);
	if (retval < 0)
		goto out;

	mm = current->mm;
	mm->end_code = end_code;
	mm->start_code = start_code;
	mm->start_data = start_data;
	mm->end_data = end_data;
	mm->start_stack = bprm->p;
	mm->start_brk = mm->brk = elf_pagealign(elf_brk);

	if ((current->flags & PF_RANDOMIZE) && (snapshot_randomize_va_space > 1)) {
		mm->brk = mm->start_brk = mm->brk + PAGE_SIZE;
		mm->brk = mm->start_brk = arch_randomize_brk(mm);
		current->brk_randomized = 1;
	}

	if (current->personality & MMAP_PAGE_ZERO) {
		/* Old programs that read address 0 expect a page there. */
		(void)vm_mmap(nullptr, 0, PAGE_SIZE, PROT_READ | PROT_EXEC, MAP_FIXED | MAP_PRIVATE, 0);
	}

	regs = current_pt_regs();
	/* Nothing of the old image's registers reaches the new one. */
	for (i = 1; i <= 28; i++)
		regs->regs[i] = 0;
	regs->regs[30] = 0;
	regs->regs[31] = 0;

	finalize_exec(bprm);
	start_thread(regs, elf_entry, bprm->p);
	retval = 0;
out:
	return retval;

out_free_dentry:
	kfree(interp_elf_ex);
	kfree(interp_elf_phdata);
out_free_file:
	if (interpreter) {
		exe_file_allow_write_access(interpreter);
		fput(interpreter);
	}
out_free_ph:
	kfree(elf_phdata);
	goto out;
}

} // extern "C"

namespace {

int __init init_elf_binfmt(void)
{
	register_binfmt(&elf_format);
	return 0;
}

} // namespace

core_initcall(init_elf_binfmt);
