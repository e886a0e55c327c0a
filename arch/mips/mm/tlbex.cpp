/*
 * TLB exception handlers, generated at boot for the processor found: the
 * refill handler copied to the refill vector, the load/store/modify fast
 * paths written into their reserved text areas, and the routine that
 * publishes the page directory of the address space switched to.
 */
#include <asm/cacheflush.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/mmu_context.h>
#include <asm/pgtable.h>
#include <asm/uasm.h>
#include <vorix/init.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/string.h>

extern "C" {
extern unsigned long ebase;
void tlb_do_page_fault_0(void);
void tlb_do_page_fault_1(void);
extern u32 handle_tlbl[], handle_tlbl_end[];
extern u32 handle_tlbs[], handle_tlbs_end[];
extern u32 handle_tlbm[], handle_tlbm_end[];
extern u32 tlbmiss_handler_setup_pgd_start[], tlbmiss_handler_setup_pgd_end[];
}

/*
 * The generated routines live in the kernel text: 128 words for each fast
 * path (no-ops until generated) and 18 words for the directory set-up, whose
 * placeholder spins on itself so an early call is caught rather than run.
 */
__asm__(".pushsection .text, \"ax\"\n"
	"	.align	5\n"
	"	.globl	handle_tlbl\n"
	"handle_tlbl:\n"
	"	.space	512\n"
	"	.globl	handle_tlbl_end\n"
	"handle_tlbl_end:\n"
	"	.globl	handle_tlbs\n"
	"handle_tlbs:\n"
	"	.space	512\n"
	"	.globl	handle_tlbs_end\n"
	"handle_tlbs_end:\n"
	"	.globl	handle_tlbm\n"
	"handle_tlbm:\n"
	"	.space	512\n"
	"	.globl	handle_tlbm_end\n"
	"handle_tlbm_end:\n"
	"	.globl	tlbmiss_handler_setup_pgd\n"
	"	.globl	tlbmiss_handler_setup_pgd_start\n"
	"tlbmiss_handler_setup_pgd:\n"
	"tlbmiss_handler_setup_pgd_start:\n"
	"	.word	0x1000ffff\n" /* b . */
	"	.space	68\n"
	"	.globl	tlbmiss_handler_setup_pgd_end\n"
	"tlbmiss_handler_setup_pgd_end:\n"
	"	.popsection\n");

extern "C" {
unsigned long pgd_current[NR_CPUS];
}

struct tlb_reg_save {
	unsigned long a;
	unsigned long b;
} __aligned(64);

static_assert(sizeof(struct tlb_reg_save) == 64, "the head indexes the slots by CPU << 6");

static struct tlb_reg_save handler_reg_save[NR_CPUS];

namespace {

/* Registers. */
constexpr unsigned int ZERO = 0, AT = 1, V0 = 2, A0 = 4, A1 = 5, A2 = 6, K0 = 26, K1 = 27, RA = 31;

/* Coprocessor-0 registers. */
constexpr unsigned int C0_INDEX = 0, C0_ENTRYLO0 = 2, C0_ENTRYLO1 = 3, C0_CONTEXT = 4,
		       C0_BADVADDR = 8, C0_KSCRATCH = 31;

enum label_id : int {
	label_leave = 2,
	label_tlbl_goaround1 = 14,
	label_nopage_tlbl = 16,
	label_nopage_tlbs = 17,
	label_nopage_tlbm = 18,
	label_smp_pgtable_change = 19,
};

enum tlb_write_entry { tlb_random, tlb_indexed };

struct work_registers {
	unsigned int r1, r2, r3;
};

u32 tlb_handler[128];
u32 final_handler[64];
struct uasm_label labels[128];
struct uasm_reloc relocs[128];

unsigned int kscratch_used_mask;
int scratch_reg = -1;
int pgd_reg = -1;
int run_once;

void uasm_l(struct uasm_label **l, u32 *addr, label_id id) { uasm_build_label(l, addr, id); }

int allocate_kscratch()
{
	unsigned int a = cpu_data[0].kscratch_mask & ~kscratch_used_mask;

	if (!a)
		return -1;
	int r = __builtin_ctz(a);
	kscratch_used_mask |= 1u << r;
	return r;
}

void clear_area(u32 *start, u32 *end)
{
	memset(start, 0, static_cast<size_t>(end - start) * sizeof(u32));
}

void build_setup_pgd()
{
	u32 *p = tlbmiss_handler_setup_pgd_start;
	struct uasm_label *l = labels;
	struct uasm_reloc *r = relocs;
	long pgdc = reinterpret_cast<long>(pgd_current);

	clear_area(tlbmiss_handler_setup_pgd_start, tlbmiss_handler_setup_pgd_end);
	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));
	pgd_reg = allocate_kscratch();

	uasm_i_mfc0(&p, A1, C0_CONTEXT, 0);
	uasm_i_srl(&p, A1, A1, 23);
	UASM_i_LA_mostly(&p, A2, pgdc);
	uasm_i_addu(&p, A2, A2, A1);
	uasm_i_sw(&p, A0, uasm_rel_lo(pgdc), A2);
	if (pgd_reg >= 0) {
		uasm_i_mtc0(&p, A0, C0_KSCRATCH, static_cast<unsigned int>(pgd_reg));
		uasm_i_jr(&p, RA);
		uasm_i_ehb(&p);
	} else {
		uasm_i_jr(&p, RA);
		uasm_i_nop(&p);
	}
	if (p >= tlbmiss_handler_setup_pgd_end)
		panic("tlbmiss_handler_setup_pgd space exceeded");
	uasm_resolve_relocs(relocs, labels);
	(void)l;
	(void)r;
}

void build_get_pgde32(u32 **p, unsigned int tmp, unsigned int ptr)
{
	if (pgd_reg != -1) {
		uasm_i_mfc0(p, ptr, C0_KSCRATCH, static_cast<unsigned int>(pgd_reg));
		uasm_i_mfc0(p, tmp, C0_BADVADDR, 0);
	} else {
		long pgdc = reinterpret_cast<long>(pgd_current);

		uasm_i_mfc0(p, ptr, C0_CONTEXT, 0);
		UASM_i_LA_mostly(p, tmp, pgdc);
		uasm_i_srl(p, ptr, ptr, 23);
		uasm_i_addu(p, ptr, tmp, ptr);
		uasm_i_mfc0(p, tmp, C0_BADVADDR, 0);
		uasm_i_lw(p, ptr, uasm_rel_lo(pgdc), ptr);
	}
	uasm_i_srl(p, tmp, tmp, PGDIR_SHIFT);
	uasm_i_sll(p, tmp, tmp, 2);
	uasm_i_addu(p, ptr, ptr, tmp);
}

void build_get_ptep(u32 **p, unsigned int tmp, unsigned int ptr)
{
	if (current_cpu_type() == CPU_NEVADA) {
		uasm_i_lw(p, ptr, 0, ptr);
		uasm_i_mfc0(p, tmp, C0_CONTEXT, 0);
	} else {
		uasm_i_mfc0(p, tmp, C0_CONTEXT, 0);
		uasm_i_lw(p, ptr, 0, ptr);
	}
	/* Context bits 22..4 hold address bits 31..13: the pair index x 8. */
	uasm_i_srl(p, tmp, tmp, 1);
	uasm_i_andi(p, tmp, tmp, (PTRS_PER_PTE / 2 - 1) << 3);
	uasm_i_addu(p, ptr, ptr, tmp);
}

void build_update_entries(u32 **p, unsigned int tmp, unsigned int ptep)
{
	uasm_i_lw(p, tmp, 0, ptep);
	uasm_i_lw(p, ptep, 4, ptep);
	uasm_i_srl(p, tmp, tmp, _PAGE_GLOBAL_SHIFT);
	uasm_i_mtc0(p, tmp, C0_ENTRYLO0, 0);
	uasm_i_srl(p, ptep, ptep, _PAGE_GLOBAL_SHIFT);
	uasm_i_mtc0(p, ptep, C0_ENTRYLO1, 0);
}

void build_tlb_probe_entry(u32 **p)
{
	switch (current_cpu_type()) {
	case CPU_NEVADA:
	case CPU_4KC:
		uasm_i_nop(p);
		uasm_i_tlbp(p);
		break;
	default:
		uasm_i_tlbp(p);
		break;
	}
}

/* Processor types that need no hazard barrier before a TLB write. */
bool r2_write_without_ehb()
{
	switch (current_cpu_type()) {
	case CPU_74K:
	case CPU_M14KC:
	case CPU_P5600:
	case CPU_PROAPTIV:
	case CPU_1074K:
	case CPU_M5150:
	case CPU_QEMU_GENERIC:
		return true;
	default:
		return false;
	}
}

void build_tlb_write_entry(u32 **p, enum tlb_write_entry wmode)
{
	void (*tlbw)(u32 **) = wmode == tlb_random ? uasm_i_tlbwr : uasm_i_tlbwi;

	if (cpu_has_mips_r2_r6) {
		if (!r2_write_without_ehb())
			uasm_i_ehb(p);
		tlbw(p);
		return;
	}

	switch (current_cpu_type()) {
	case CPU_NEVADA:
		uasm_i_nop(p);
		uasm_i_nop(p);
		tlbw(p);
		break;
	case CPU_RM7000:
		uasm_i_nop(p);
		uasm_i_nop(p);
		uasm_i_nop(p);
		uasm_i_nop(p);
		tlbw(p);
		break;
	case CPU_PR4450:
	case CPU_5KC:
		uasm_i_nop(p);
		tlbw(p);
		break;
	case CPU_4KC:
		uasm_i_nop(p);
		tlbw(p);
		uasm_i_nop(p);
		break;
	case CPU_XBURST:
		tlbw(p);
		uasm_i_nop(p);
		break;
	case CPU_4KEC:
	case CPU_4KSC:
	case CPU_ALCHEMY:
	case CPU_BMIPS32:
	case CPU_BMIPS3300:
	case CPU_M14KC:
	case CPU_M14KEC:
	case CPU_20KC:
	case CPU_25KF:
	case CPU_SB1:
	case CPU_SB1A:
		tlbw(p);
		break;
	default:
		panic("No TLB refill handler yet (CPU type: %d)", static_cast<int>(current_cpu_type()));
	}
}

struct work_registers build_get_work_registers(u32 **p)
{
	if (scratch_reg >= 0) {
		uasm_i_mtc0(p, AT, C0_KSCRATCH, static_cast<unsigned int>(scratch_reg));
		return {K0, K1, AT};
	}

	if (NR_CPUS > 1) {
		uasm_i_mfc0(p, K0, C0_CONTEXT, 0);
		uasm_i_srl(p, K0, K0, 25);
		uasm_i_sll(p, K0, K0, 6);
		UASM_i_LA(p, K1, reinterpret_cast<long>(handler_reg_save));
		uasm_i_addu(p, K0, K0, K1);
	} else {
		UASM_i_LA(p, K0, reinterpret_cast<long>(handler_reg_save));
	}
	uasm_i_sw(p, AT, 0, K0);
	uasm_i_sw(p, V0, 4, K0);
	return {K1, AT, V0};
}

void build_restore_work_registers(u32 **p)
{
	if (scratch_reg >= 0) {
		uasm_i_ehb(p);
		uasm_i_mfc0(p, AT, C0_KSCRATCH, static_cast<unsigned int>(scratch_reg));
		return;
	}
	uasm_i_lw(p, AT, 0, K0);
	uasm_i_lw(p, V0, 4, K0);
}

void iPTE_LW(u32 **p, unsigned int pte, unsigned int ptr)
{
	uasm_i_ll(p, pte, 0, ptr);
}

void iPTE_SW(u32 **p, struct uasm_reloc **r, unsigned int pte, unsigned int ptr, unsigned int bits)
{
	uasm_i_ori(p, pte, pte, static_cast<int>(bits));
	uasm_i_sc(p, pte, 0, ptr);
	uasm_il_beqz(p, r, pte, label_smp_pgtable_change);
	uasm_i_nop(p);
}

void build_r4000_tlb_refill_handler()
{
	u32 *p = tlb_handler;
	struct uasm_label *l = labels;
	struct uasm_reloc *r = relocs;
	u32 *f;
	unsigned int final_len;

	memset(tlb_handler, 0, sizeof(tlb_handler));
	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));
	memset(final_handler, 0, sizeof(final_handler));

	build_get_pgde32(&p, K0, K1);
	build_get_ptep(&p, K0, K1);
	build_update_entries(&p, K0, K1);
	build_tlb_write_entry(&p, tlb_random);
	uasm_l(&l, p, label_leave);
	uasm_i_eret(&p);

	if (p - tlb_handler > 64)
		panic("TLB refill handler space exceeded");

	f = final_handler;
	uasm_copy_handler(relocs, labels, tlb_handler, p, f);
	final_len = static_cast<unsigned int>(p - tlb_handler);
	uasm_resolve_relocs(relocs, labels);
	(void)r;
	(void)final_len;

	memcpy(reinterpret_cast<void *>(ebase), final_handler, 0x100);
	local_flush_icache_range(ebase, ebase + 0x100);
}

void build_r4000_tlbchange_handler_head(u32 **p, struct uasm_label **l, struct uasm_reloc **r,
					struct work_registers *wr)
{
	*wr = build_get_work_registers(p);
	build_get_pgde32(p, wr->r1, wr->r2);
	uasm_i_mfc0(p, wr->r1, C0_BADVADDR, 0);
	uasm_i_lw(p, wr->r2, 0, wr->r2);
	uasm_i_srl(p, wr->r1, wr->r1, PAGE_SHIFT - 2);
	uasm_i_andi(p, wr->r1, wr->r1, (PTRS_PER_PTE - 1) << 2);
	uasm_i_addu(p, wr->r2, wr->r2, wr->r1);
	uasm_l(l, *p, label_smp_pgtable_change);
	iPTE_LW(p, wr->r1, wr->r2);
	if (current_cpu_type() != CPU_4KC) {
		build_tlb_probe_entry(p);
		if (cpu_has_htw) {
			/* The walker may have replaced the entry meanwhile. */
			uasm_i_ehb(p);
			uasm_i_mfc0(p, wr->r3, C0_INDEX, 0);
			uasm_il_bltz(p, r, wr->r3, label_leave);
			uasm_i_nop(p);
		}
	}
}

void build_r4000_tlbchange_handler_tail(u32 **p, struct uasm_label **l, unsigned int pte,
					unsigned int ptr)
{
	uasm_i_ori(p, ptr, ptr, sizeof(pte_t));
	uasm_i_xori(p, ptr, ptr, sizeof(pte_t));
	build_update_entries(p, pte, ptr);
	build_tlb_write_entry(p, tlb_indexed);
	uasm_l(l, *p, label_leave);
	build_restore_work_registers(p);
	uasm_i_eret(p);
}

void build_pte_present(u32 **p, struct uasm_reloc **r, unsigned int pte, unsigned int ptr,
		       unsigned int scratch, label_id lid)
{
	unsigned int t = scratch;

	if (!cpu_has_rixi) {
		uasm_i_andi(p, t, pte, _PAGE_PRESENT | _PAGE_NO_READ);
		uasm_i_xori(p, t, t, _PAGE_PRESENT);
	} else {
		uasm_i_andi(p, t, pte, _PAGE_PRESENT);
	}
	if (cpu_has_rixi)
		uasm_il_beqz(p, r, t, lid);
	else
		uasm_il_bnez(p, r, t, lid);
	if (pte == t)
		iPTE_LW(p, pte, ptr);
	(void)ptr;
}

void build_pte_writable(u32 **p, struct uasm_reloc **r, unsigned int pte, unsigned int ptr,
			unsigned int scratch, label_id lid)
{
	unsigned int t = scratch;

	uasm_i_andi(p, t, pte, _PAGE_PRESENT | _PAGE_WRITE);
	uasm_i_xori(p, t, t, _PAGE_PRESENT | _PAGE_WRITE);
	uasm_il_bnez(p, r, t, lid);
	if (pte == t)
		iPTE_LW(p, pte, ptr);
	else
		uasm_i_nop(p);
}

void build_pte_modifiable(u32 **p, struct uasm_reloc **r, unsigned int pte, unsigned int ptr,
			  unsigned int scratch, label_id lid)
{
	unsigned int t = scratch;

	uasm_i_srl(p, t, pte, _PAGE_WRITE_SHIFT);
	uasm_i_andi(p, t, t, 1);
	uasm_il_beqz(p, r, t, lid);
	if (pte == t)
		iPTE_LW(p, pte, ptr);
}

void flush_area(u32 *start, u32 *end)
{
	local_flush_icache_range(reinterpret_cast<unsigned long>(start), reinterpret_cast<unsigned long>(end));
}

void build_r4000_tlb_load_handler()
{
	u32 *p = handle_tlbl;
	struct uasm_label *l = labels;
	struct uasm_reloc *r = relocs;
	struct work_registers wr;

	clear_area(handle_tlbl, handle_tlbl_end);
	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));

	build_r4000_tlbchange_handler_head(&p, &l, &r, &wr);
	build_pte_present(&p, &r, wr.r1, wr.r2, wr.r3, label_nopage_tlbl);
	if (current_cpu_type() == CPU_4KC)
		build_tlb_probe_entry(&p);

	if (cpu_has_rixi && !cpu_has_rixiex) {
		/* An entry already valid in the TLB means the inhibit bits
		 * refused the access: that is for the slow path. */
		if (cpu_has_htw)
			printk(KERN_WARNING "Unhandled race in RiXi path\n");
		uasm_i_andi(&p, wr.r3, wr.r1, _PAGE_VALID);
		uasm_il_beqz(&p, &r, wr.r3, label_tlbl_goaround1);
		uasm_i_nop(&p);
		uasm_i_tlbr(&p);
		if (!r2_write_without_ehb())
			uasm_i_ehb(&p);
		uasm_i_andi(&p, wr.r3, wr.r2, sizeof(pte_t));
		uasm_i_beq(&p, wr.r3, ZERO, 8);
		uasm_i_mfc0(&p, wr.r3, C0_ENTRYLO0, 0);
		uasm_i_mfc0(&p, wr.r3, C0_ENTRYLO1, 0);
		uasm_i_andi(&p, wr.r3, wr.r3, 2);
		uasm_il_bnez(&p, &r, wr.r3, label_nopage_tlbl);
		uasm_i_nop(&p);
		uasm_l(&l, p, label_tlbl_goaround1);
	}
	iPTE_SW(&p, &r, wr.r1, wr.r2, _PAGE_ACCESSED | _PAGE_VALID);
	build_r4000_tlbchange_handler_tail(&p, &l, wr.r1, wr.r2);

	uasm_l(&l, p, label_nopage_tlbl);
	build_restore_work_registers(&p);
	uasm_i_j(&p, reinterpret_cast<unsigned long>(tlb_do_page_fault_0) & 0x0fffffff);
	uasm_i_nop(&p);

	if (p >= handle_tlbl_end)
		panic("TLB load handler fastpath space exceeded");
	uasm_resolve_relocs(relocs, labels);
}

void build_r4000_tlb_store_handler()
{
	u32 *p = handle_tlbs;
	struct uasm_label *l = labels;
	struct uasm_reloc *r = relocs;
	struct work_registers wr;

	clear_area(handle_tlbs, handle_tlbs_end);
	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));

	build_r4000_tlbchange_handler_head(&p, &l, &r, &wr);
	build_pte_writable(&p, &r, wr.r1, wr.r2, wr.r3, label_nopage_tlbs);
	if (current_cpu_type() == CPU_4KC)
		build_tlb_probe_entry(&p);
	iPTE_SW(&p, &r, wr.r1, wr.r2, _PAGE_ACCESSED | _PAGE_MODIFIED | _PAGE_VALID | _PAGE_DIRTY);
	build_r4000_tlbchange_handler_tail(&p, &l, wr.r1, wr.r2);

	uasm_l(&l, p, label_nopage_tlbs);
	build_restore_work_registers(&p);
	uasm_i_j(&p, reinterpret_cast<unsigned long>(tlb_do_page_fault_1) & 0x0fffffff);
	uasm_i_nop(&p);

	if (p >= handle_tlbs_end)
		panic("TLB store handler fastpath space exceeded");
	uasm_resolve_relocs(relocs, labels);
}

void build_r4000_tlb_modify_handler()
{
	u32 *p = handle_tlbm;
	struct uasm_label *l = labels;
	struct uasm_reloc *r = relocs;
	struct work_registers wr;

	clear_area(handle_tlbm, handle_tlbm_end);
	memset(labels, 0, sizeof(labels));
	memset(relocs, 0, sizeof(relocs));

	build_r4000_tlbchange_handler_head(&p, &l, &r, &wr);
	build_pte_modifiable(&p, &r, wr.r1, wr.r2, wr.r3, label_nopage_tlbm);
	if (current_cpu_type() == CPU_4KC)
		build_tlb_probe_entry(&p);
	iPTE_SW(&p, &r, wr.r1, wr.r2, _PAGE_ACCESSED | _PAGE_MODIFIED | _PAGE_VALID | _PAGE_DIRTY);
	build_r4000_tlbchange_handler_tail(&p, &l, wr.r1, wr.r2);

	uasm_l(&l, p, label_nopage_tlbm);
	build_restore_work_registers(&p);
	uasm_i_j(&p, reinterpret_cast<unsigned long>(tlb_do_page_fault_1) & 0x0fffffff);
	uasm_i_nop(&p);

	if (p >= handle_tlbm_end)
		panic("TLB modify handler fastpath space exceeded");
	uasm_resolve_relocs(relocs, labels);
}

void flush_tlb_handlers()
{
	flush_area(handle_tlbl, handle_tlbl_end);
	flush_area(handle_tlbs, handle_tlbs_end);
	flush_area(handle_tlbm, handle_tlbm_end);
	flush_area(tlbmiss_handler_setup_pgd_start, tlbmiss_handler_setup_pgd_end);
}

void config_htw_params()
{
	constexpr u32 PWFIELD_PTEI_SHIFT = 0, PWFIELD_PTEI_MASK = 0x3f;
	u32 pwfield = read_c0_pwfield();

	pwfield = (pwfield & 0xc0fff03f) | 0x16000306;
	write_c0_pwfield(pwfield);
	__asm__ __volatile__("sll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 3");
	pwfield = read_c0_pwfield();
	if (((pwfield >> PWFIELD_PTEI_SHIFT) & PWFIELD_PTEI_MASK) != _PAGE_GLOBAL_SHIFT) {
		printk(KERN_WARNING "Unsupported PTEI field value: 0x%lx. HTW will not be enabled",
		       static_cast<unsigned long>(_PAGE_GLOBAL_SHIFT));
		current_cpu_data.options &= ~MIPS_CPU_HTW;
		return;
	}
	write_c0_pwsize(0x0a000280);
	__asm__ __volatile__("sll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 1\n\tsll $0, $0, 3");
	write_c0_pwctl(0x80000000);
	printk(KERN_INFO "Hardware Page Table Walker enabled\n");
}

} // namespace

extern "C" void build_tlb_refill_handler(void)
{
	if (!run_once) {
		scratch_reg = allocate_kscratch();
		build_setup_pgd();
		build_r4000_tlb_load_handler();
		build_r4000_tlb_store_handler();
		build_r4000_tlb_modify_handler();
		build_r4000_tlb_refill_handler();
		flush_tlb_handlers();
		run_once++;
	}
	if (cpu_has_htw)
		config_htw_params();
}

/* "noxpa": this system has no extended physical addressing to turn off. */
static int __init xpa_disable(char *)
{
	return 1;
}
__setup("noxpa", xpa_disable);
