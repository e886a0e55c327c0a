/*
 * What program execution needs beyond the public headers: small helpers
 * of its own and the calls into layers it shares with other parts of the
 * kernel.
 */
#pragma once

#include <vorix/binfmts.h>
#include <vorix/compiler.h>
#include <vorix/fs.h>
#include <vorix/highmem.h>
#include <vorix/mm.h>
#include <vorix/mount.h>
#include <vorix/sched.h>
#include <vorix/sched/mm.h>
#include <vorix/sched/signal.h>
#include <vorix/security.h>
#include <vorix/string.h>

struct mmu_gather;
struct sighand_struct;

/* Dump modes of mm_struct.flags. */
#define SUID_DUMP_DISABLE 0
#define SUID_DUMP_USER    1
#define SUID_DUMP_ROOT    2

/* The default stack limit a set-id program is held to. */
#define _STK_LIM (8 * 1024 * 1024)

/* Executable-stack requests of a program header. */
#define EXSTACK_DEFAULT   0
#define EXSTACK_DISABLE_X 1
#define EXSTACK_ENABLE_X  2

#define for_other_threads(p, t) for_each_thread(p, t) if ((t) != (p))

/* CALL SITE: the task's no_new_privs bit, once prctl can set it; no task
 * carries it before. */
static inline bool task_no_new_privs(struct task_struct *) { return false; }

static inline struct mnt_idmap *file_mnt_idmap(const struct file *file) { return mnt_idmap(file->f_path.mnt); }

static inline void memcpy_to_page(struct page *page, size_t offset, const char *from, size_t len)
{
	char *to = static_cast<char *>(kmap_local_page(page));

	memcpy(to + offset, from, len);
	flush_dcache_page(page);
	kunmap_local(to);
}

static inline void setmax_mm_hiwater_rss(unsigned long *maxrss, struct mm_struct *mm)
{
	unsigned long hiwater_rss = max(mm->hiwater_rss, get_mm_rss(mm));

	if (*maxrss < hiwater_rss)
		*maxrss = hiwater_rss;
}

EXTERN_C {
/* Reads the file's first bytes into bprm->buf. */
int prepare_binprm(struct vorix_binprm *bprm);

/* The process core. */
extern struct kmem_cache *sighand_cachep;
void __cleanup_sighand(struct sighand_struct *sighand);
void exec_mm_release(struct task_struct *tsk, struct mm_struct *mm);
[[nodiscard]] int unshare_files(void);

/* The processor port. */
void flush_thread(void);
void arch_setup_new_exec(void);
unsigned long arch_align_stack(unsigned long sp);

/* The memory layer. */
int relocate_vma_down(struct vm_area_struct *vma, unsigned long shift);
}
