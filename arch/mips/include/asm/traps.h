/* The exception handler table, its set-up and the board hooks into it. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct pt_regs;
struct notifier_block;

#define MIPS_BE_DISCARD 0
#define MIPS_BE_FIXUP   1
#define MIPS_BE_FATAL   2

/* Exception codes (Cause bits 2-6). */
#define EXCCODE_INT     0
#define EXCCODE_MOD     1
#define EXCCODE_TLBL    2
#define EXCCODE_TLBS    3
#define EXCCODE_ADEL    4
#define EXCCODE_ADES    5
#define EXCCODE_IBE     6
#define EXCCODE_DBE     7
#define EXCCODE_SYS     8
#define EXCCODE_BP      9
#define EXCCODE_RI      10
#define EXCCODE_CPU     11
#define EXCCODE_OV      12
#define EXCCODE_TR      13
#define EXCCODE_MSAFPE  14
#define EXCCODE_FPE     15
#define EXCCODE_TLBRI   19
#define EXCCODE_TLBXI   20
#define EXCCODE_MSADIS  21
#define EXCCODE_MDMX    22
#define EXCCODE_WATCH   23
#define EXCCODE_MCHECK  24
#define EXCCODE_THREAD  25
#define EXCCODE_DSPDIS  26

#define VECTORSPACING 0x100

typedef void (*vi_handler_t)(void);

EXTERN_C unsigned long exception_handlers[32];
EXTERN_C unsigned long vi_handlers[64];
EXTERN_C unsigned long ebase;
EXTERN_C unsigned int hwrena;
EXTERN_C unsigned long kernelsp[];
EXTERN_C unsigned long irq_stack[];
EXTERN_C int cp0_compare_irq, cp0_compare_irq_shift, cp0_perfcount_irq, cp0_fdc_irq;
EXTERN_C int raw_show_trace;

EXTERN_C void (*board_be_init)(void);
EXTERN_C int (*board_be_handler)(struct pt_regs *regs, int is_fixup);
EXTERN_C void (*board_nmi_handler_setup)(void);
EXTERN_C void (*board_ejtag_handler_setup)(void);
EXTERN_C void (*board_bind_eic_interrupt)(int irq, int regset);
EXTERN_C void (*board_ebase_setup)(void);
EXTERN_C void (*board_cache_error_setup)(void);

EXTERN_C void trap_init(void);
EXTERN_C void per_cpu_trap_init(bool is_boot_cpu);
EXTERN_C void *set_except_vector(int n, void *addr);
EXTERN_C void *set_vi_handler(int n, vi_handler_t addr);
EXTERN_C void set_handler(unsigned long offset, const void *addr, unsigned long size);
EXTERN_C void set_uncached_handler(unsigned long offset, void *addr, unsigned long size);
EXTERN_C void reserve_exception_space(phys_addr_t addr, phys_addr_t size);
EXTERN_C void mips_set_be_handler(int (*handler)(struct pt_regs *regs, int is_fixup));
EXTERN_C void mips_ihb(void);

EXTERN_C int register_cu2_notifier(struct notifier_block *nb);
EXTERN_C int cu2_notifier_call_chain(unsigned long val, void *v);
EXTERN_C int register_nmi_notifier(struct notifier_block *nb);

EXTERN_C void do_trap_or_bp(struct pt_regs *regs, unsigned int code, int si_code, const char *str);
EXTERN_C int process_fpemu_return(int sig, void __user *fault_addr, unsigned long fcr31);
EXTERN_C void force_fcr31_sig(unsigned long fcr31, void __user *fault_addr, struct task_struct *tsk);
EXTERN_C void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl);
EXTERN_C void show_code(void *pc, bool user);
EXTERN_C void do_page_fault(struct pt_regs *regs, unsigned long write, unsigned long address);
EXTERN_C int fixup_exception(struct pt_regs *regs);
EXTERN_C void do_ade(struct pt_regs *regs);

/* Boot-option handlers of the trap code. */
EXTERN_C int set_rdhwr_noopt(char *str);
EXTERN_C int ulri_disable(char *s);
EXTERN_C int nol1parity(char *s);
EXTERN_C int nol2parity(char *s);
EXTERN_C int set_raw_show_trace(char *str);
