/*
 * Program execution: the record one exec builds, the executable formats
 * that accept it, and the services the formats call back into.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/types.h>
#include <uapi/vorix/resource.h>

struct cred;
struct file;
struct filename;
struct mm_struct;
struct module;
struct path;
struct task_struct;
struct vm_area_struct;
struct coredump_params;

#define BINPRM_BUF_SIZE 256

/* The largest single argument or environment string, with its NUL. */
#define MAX_ARG_STRLEN (32 * 4096)
/* The most strings one vector may hold. */
#define MAX_ARG_STRINGS 0x7FFFFFFF

/* interp_flags */
#define BINPRM_FLAGS_ENFORCE_NONDUMP 0x1 /* the executable is not readable */
#define BINPRM_FLAGS_PATH_INACCESSIBLE 0x4 /* named through a close-on-exec descriptor */
#define BINPRM_FLAGS_PRESERVE_ARGV0 0x8 /* the interpreter keeps argv[0] */

/* unsafe */
#define LSM_UNSAFE_SHARE 1
#define LSM_UNSAFE_PTRACE 2
#define LSM_UNSAFE_NO_NEW_PRIVS 4

/* execveat flags */
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_EMPTY_PATH 0x1000

/* One exec in progress: allocated by alloc_bprm, always freed by
 * free_bprm, whatever the outcome. */
struct vorix_binprm {
	struct vm_area_struct *vma; /* the stack area that receives the strings */
	unsigned long vma_pages;    /* its pages last charged to the caller */
	struct mm_struct *mm;       /* the new address space until begin_new_exec installs it */
	unsigned long p;            /* lowest address the strings use so far */
	unsigned long argmin;       /* lowest value p may take */
	unsigned int have_execfd : 1;
	unsigned int execfd_creds : 1;
	unsigned int secureexec : 1;
	unsigned int point_of_no_return : 1;
	unsigned int comm_from_dentry : 1;
	struct file *executable;  /* the first file opened, kept for have_execfd */
	struct file *interpreter; /* set by a format to ask for another search */
	struct file *file;        /* the file being loaded */
	struct cred *cred;        /* the new credentials until committed */
	int unsafe;               /* LSM_UNSAFE_* */
	unsigned int per_clear;   /* personality bits exec clears */
	int argc, envc;
	const char *filename; /* the name shown for the program */
	const char *interp;   /* the file really executed */
	const char *fdpath;   /* "/dev/fd/N[/path]" or null */
	unsigned int interp_flags;
	int execfd;
	unsigned long loader, exec; /* user addresses in the new stack */
	struct rlimit rlim_stack;   /* the caller's stack limit at allocation */
	char buf[BINPRM_BUF_SIZE];  /* the file's first bytes, zero-filled */
};

/* An executable format. load_binary answers -ENOEXEC for a file that is
 * not its own. */
struct vorix_binfmt {
	struct list_head lh;
	struct module *module;
	int (*load_binary)(struct vorix_binprm *);
	int (*load_shlib)(struct file *);
	int (*core_dump)(struct coredump_params *cprm);
	unsigned long min_coredump;
};

EXTERN_C {
void __register_binfmt(struct vorix_binfmt *fmt, int insert);
void unregister_binfmt(struct vorix_binfmt *fmt);

/* Replaces the calling task's program from kernel strings; 0, or a
 * negative error. */
[[nodiscard]] int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);

/* Services of the execution core for the formats. */
[[nodiscard]] struct file *open_exec(const char *name);
void would_dump(struct vorix_binprm *bprm, struct file *file);
void set_binfmt(struct vorix_binfmt *fmt);
[[nodiscard]] int begin_new_exec(struct vorix_binprm *bprm);
void setup_new_exec(struct vorix_binprm *bprm);
[[nodiscard]] int setup_arg_pages(struct vorix_binprm *bprm, unsigned long stack_top, int executable_stack);
void finalize_exec(struct vorix_binprm *bprm);
[[nodiscard]] int remove_arg_zero(struct vorix_binprm *bprm);
[[nodiscard]] int copy_string_kernel(const char *arg, struct vorix_binprm *bprm);
[[nodiscard]] int bprm_change_interp(const char *interp, struct vorix_binprm *bprm);
void set_dumpable(struct mm_struct *mm, int value);
int get_dumpable(struct mm_struct *mm);

/* The two built-in formats' loaders. */
int load_script(struct vorix_binprm *bprm);
int load_elf_binary(struct vorix_binprm *bprm);
}

static inline void register_binfmt(struct vorix_binfmt *fmt) { __register_binfmt(fmt, 0); }
static inline void insert_binfmt(struct vorix_binfmt *fmt) { __register_binfmt(fmt, 1); }

/* fs.suid_dumpable: the dump mode of a program that changed privilege. */
EXTERN_C int suid_dumpable;
