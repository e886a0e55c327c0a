/* The handler table as start-up leaves it, the general vector, the
 * instruction-cache flushes of every vector written, the boot task's kernel
 * stack word, exception-table fix-ups of faulting loads, a full trap round
 * trip through the entry and return code, and unaligned kernel accesses. */
#include <asm/addrspace.h>
#include <asm/branch.h>
#include <asm/cacheflush.h>
#include <asm/cpu-features.h>
#include <asm/cpu-info.h>
#include <asm/idle.h>
#include <asm/kdebug.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <vorix/kdebug.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/memblock.h>
#include <vorix/notifier.h>
#include <vorix/sched.h>
#include <vorix/string.h>

extern "C" {
extern char except_vec3_generic[];
extern char except_vec_vi[], except_vec_vi_end[];
void handle_int(void);
void rollback_handle_int(void);
void handle_adel(void);
void handle_ades(void);
void handle_ibe(void);
void handle_dbe(void);
void handle_bp(void);
void handle_sys(void);
void handle_ri_rdhwr(void);
void handle_cpu(void);
void handle_ov(void);
void handle_tr(void);
void handle_msa_fpe(void);
void handle_fpe(void);
void handle_msa(void);
void handle_mdmx(void);
void handle_mcheck(void);
void handle_dsp(void);
void handle_watch(void);
void handle_reserved(void);
void handle_tlbl(void);
void handle_tlbs(void);
void handle_tlbm(void);
}

namespace {

unsigned long addr_of(void (*fn)(void))
{
	return reinterpret_cast<unsigned long>(fn);
}

/* The interrupt entry: the rolling-back one while r4k_wait is the idle
 * routine. */
void (*int_entry(void))(void)
{
	return cpu_wait == r4k_wait ? rollback_handle_int : handle_int;
}

void handler_table_has_each_cause_in_its_slot(ktest *t)
{
	static const struct {
		int slot;
		void (*handler)(void);
	} expected[] = {
		{EXCCODE_INT, int_entry()},        {EXCCODE_MOD, handle_tlbm},
		{EXCCODE_TLBL, handle_tlbl}, {EXCCODE_TLBS, handle_tlbs},
		{EXCCODE_ADEL, handle_adel},       {EXCCODE_ADES, handle_ades},
		{EXCCODE_IBE, handle_ibe},         {EXCCODE_DBE, handle_dbe},
		{EXCCODE_BP, handle_bp},           {EXCCODE_RI, handle_ri_rdhwr},
		{EXCCODE_CPU, handle_cpu},         {EXCCODE_OV, handle_ov},
		{EXCCODE_TR, handle_tr},           {EXCCODE_MSAFPE, handle_msa_fpe},
		{EXCCODE_MSADIS, handle_msa},      {EXCCODE_MDMX, handle_mdmx},
		{EXCCODE_MCHECK, handle_mcheck},   {EXCCODE_DSPDIS, handle_dsp},
		{EXCCODE_SYS, handle_sys},
		/* no cause of this configuration uses these */
		{17, handle_reserved},
		{18, handle_reserved},             {EXCCODE_THREAD, handle_reserved},
		{27, handle_reserved},             {31, handle_reserved},
	};
	for (const auto &e : expected) {
		if (exception_handlers[e.slot] != addr_of(e.handler))
			ktest_fail(t, __FILE__, __LINE__, "slot %d holds %pS, expected %pS", e.slot,
				   reinterpret_cast<void *>(exception_handlers[e.slot]),
				   reinterpret_cast<void *>(e.handler));
	}
	/* Only a processor with an FPU gets the FP exception handler; the
	 * watch handler only where watch registers exist. */
	KEXPECT_EQ(t, exception_handlers[EXCCODE_FPE],
		   addr_of(cpu_has_fpu ? handle_fpe : handle_reserved));
	KEXPECT_EQ(t, exception_handlers[EXCCODE_WATCH],
		   addr_of(cpu_has_watch ? handle_watch : handle_reserved));
}

void vectors_are_installed_at_ebase(ktest *t)
{
	KEXPECT_TRUE(t, ebase >= 0x80000000ul && ebase < 0xa0000000ul);
	KEXPECT_EQ(t, ebase & 0xfff, 0u);
	KEXPECT_MEMEQ(t, reinterpret_cast<void *>(ebase + 0x180), except_vec3_generic, 0x20);
	/* Interrupts: a J to the interrupt entry at ebase + 0x200 (same 256 MiB). */
	u32 j = *reinterpret_cast<u32 *>(ebase + 0x200);
	KEXPECT_EQ(t, j, 0x08000000u | ((addr_of(int_entry()) >> 2) & 0x03ffffffu));
	KEXPECT_TRUE(t, read_c0_cause() & CAUSEF_IV);
	KEXPECT_FALSE(t, read_c0_status() & ST0_BEV);
	if (cpu_has_mips_r2_r6)
		KEXPECT_EQ(t, read_c0_ebase() & 0x3ffff000u, static_cast<u32>(ebase) & 0x3ffff000u);
	KEXPECT_EQ(t, read_c0_context() >> 25, 0u);
}

/*
 * Vectors are written through the cached segment, so every writer must hand
 * the range it wrote to the instruction-cache flush, or a real processor
 * may run stale instructions (an emulator without caches never would). A
 * recorder takes the place of the flush routine in the cache operations
 * table, notes each range and passes it on.
 */
struct flush_range {
	unsigned long start, end;
};
constinit flush_range flushes[256] = {};
constinit unsigned int nr_flushes;
constinit void (*real_local_flush_icache_range)(unsigned long start, unsigned long end);

void record_icache_flush(unsigned long start, unsigned long end)
{
	if (nr_flushes < ARRAY_SIZE(flushes))
		flushes[nr_flushes] = {start, end};
	nr_flushes++;
	real_local_flush_icache_range(start, end);
}

void start_recording_flushes(void)
{
	if (local_flush_icache_range != record_icache_flush) {
		real_local_flush_icache_range = local_flush_icache_range;
		local_flush_icache_range = record_icache_flush;
	}
	nr_flushes = 0;
}

void stop_recording_flushes(void)
{
	if (local_flush_icache_range == record_icache_flush)
		local_flush_icache_range = real_local_flush_icache_range;
}

/* What trap_init set aside for the vectors. */
unsigned long vector_area_size(void)
{
	if (!cpu_has_mips_r2_r6)
		return 0x400;
	return (cpu_has_vint || cpu_has_veic) ? 0x200 + VECTORSPACING * 64 : 0x1000;
}

/* The index of the first recorded flush from `from` on that covers
 * [start, end), or -1. */
int find_flush(unsigned long start, unsigned long end, unsigned int from = 0)
{
	for (unsigned int i = from; i < min(nr_flushes, static_cast<unsigned int>(ARRAY_SIZE(flushes))); i++)
		if (flushes[i].start <= start && end <= flushes[i].end)
			return static_cast<int>(i);
	return -1;
}

void expect_flushed(ktest *t, const char *what, unsigned long start, unsigned long end, unsigned int from = 0)
{
	if (find_flush(start, end, from) < 0)
		ktest_fail(t, __FILE__, __LINE__, "%s: %#lx-%#lx was written but not flushed (%u flushes recorded)",
			   what, start, end, nr_flushes);
}

/*
 * The recorder goes in while the command line is parsed, so it sees all of
 * trap_init: nothing between the two flushes the instruction cache, and
 * trap_init's last flush is its first of the whole vector area. Suites that
 * run before this one may add flushes of their own after it.
 */
void trap_init_flushes_the_vectors_it_wrote(ktest *t)
{
	stop_recording_flushes();
	KASSERT_TRUE(t, real_local_flush_icache_range != nullptr);
	KASSERT_TRUE(t, nr_flushes <= ARRAY_SIZE(flushes));
	const unsigned long vec_size = vector_area_size();
	const int whole = find_flush(ebase, ebase + vec_size);
	if (whole < 0) {
		expect_flushed(t, "vector area", ebase, ebase + vec_size);
		return;
	}
	/* Each vector as it was written, before the final flush of the area. */
	const struct {
		const char *what;
		unsigned long offset, size;
	} written[] = {
		{"TLB refill", 0, 0x80},
		{"general vector", 0x180, 0x80},
		{"interrupt vector", 0x200, 8},
	};
	for (const auto &w : written) {
		const int at = find_flush(ebase + w.offset, ebase + w.offset + w.size);
		if (at < 0 || at >= whole)
			ktest_fail(t, __FILE__, __LINE__, "%s at %#lx: no flush before the final one (flush %d of %u)",
				   w.what, ebase + w.offset, at, nr_flushes);
	}
}

/* The pages under the vectors never reach the allocators: on a processor
 * without EBase the vectors sit at physical 0, and a page handed out from
 * there (as a DMA-zone slab, say) would overwrite them and leave every later
 * exception looping in a damaged vector. */
void vector_pages_are_reserved_in_boot_memory(ktest *t)
{
	const unsigned long vec_size = vector_area_size();
	const phys_addr_t ranges[][2] = {
		{0, 0x1000},
		{CPHYSADDR(ebase), CPHYSADDR(ebase) + vec_size},
	};
	for (const auto &r : ranges)
		for (phys_addr_t a = r[0]; a < r[1]; a += PAGE_SIZE)
			if (!memblock_is_reserved(a))
				ktest_fail(t, __FILE__, __LINE__, "vector page %#llx is not reserved",
					   static_cast<unsigned long long>(a));
}

void vector_writers_flush_what_they_wrote(ktest *t)
{
	const unsigned long int_handler = exception_handlers[EXCCODE_INT];
	/* Each writer is given what the vector already holds. */
	start_recording_flushes();
	set_handler(0x180, except_vec3_generic, 0x80);
	expect_flushed(t, "set_handler", ebase + 0x180, ebase + 0x200);
	const unsigned int before = nr_flushes;
	set_except_vector(EXCCODE_INT, reinterpret_cast<void *>(int_handler));
	expect_flushed(t, "set_except_vector(0)", ebase + 0x200, ebase + 0x208, before);
	/* Other slots are table entries only: nothing to flush. */
	const unsigned int after_int = nr_flushes;
	set_except_vector(17, set_except_vector(17, reinterpret_cast<void *>(exception_handlers[17])));
	KEXPECT_EQ(t, nr_flushes, after_int);
	stop_recording_flushes();
	KEXPECT_EQ(t, exception_handlers[EXCCODE_INT], int_handler);
}

void vectored_interrupt_handler_is_flushed(ktest *t)
{
	KTEST_SKIP_UNLESS(t, cpu_has_vint || cpu_has_veic, "the processor has no vectored interrupts");
	const int n = 2;
	const unsigned long len = except_vec_vi_end - except_vec_vi;
	const unsigned long vec = ebase + 0x200 + n * VECTORSPACING;
	start_recording_flushes();
	void *old = set_vi_handler(n, nullptr);
	expect_flushed(t, "set_vi_handler", vec, vec + len);
	/* The address is patched into the copy after set_handler's flush. */
	KEXPECT_TRUE(t, nr_flushes >= 2 && find_flush(vec, vec + len, nr_flushes - 1) >= 0);
	set_vi_handler(n, reinterpret_cast<vi_handler_t>(old));
	stop_recording_flushes();
}

void set_except_vector_returns_the_previous_handler(ktest *t)
{
	void *old = set_except_vector(17, reinterpret_cast<void *>(handle_ov));
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(old), addr_of(handle_reserved));
	void *mine = set_except_vector(17, old);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(mine), addr_of(handle_ov));
	KEXPECT_EQ(t, exception_handlers[17], addr_of(handle_reserved));
}

void boot_task_kernel_stack_word_is_stack_top_minus_gap(ktest *t)
{
	/* The user frame of every task sits at base + 7976; the entry code
	 * builds it below kernelsp, so kernelsp is base + 8160. */
	unsigned long base = reinterpret_cast<unsigned long>(&init_thread_union);
	KEXPECT_EQ(t, kernelsp[0], base + 8160);
	KEXPECT_EQ(t, reinterpret_cast<unsigned long>(task_pt_regs(&init_task)), base + 7976);
	KEXPECT_EQ(t, current, &init_task);
	KEXPECT_EQ(t, current_thread_info(), &init_thread_union.thread_info);
}

void guarded_load_of_bad_address_resumes_at_fixup(ktest *t)
{
	static const u32 word = 0x12345678;
	u32 v = 1;

	KEXPECT_EQ(t, __get_word_nofault(reinterpret_cast<unsigned long>(&word), &v), 0);
	KEXPECT_EQ(t, v, 0x12345678u);

	/* Unmapped user page: a TLB refill ending in the page-fault path. */
	v = 1;
	KEXPECT_EQ(t, __get_word_nofault(0x00000010, &v), -EFAULT);
	KEXPECT_EQ(t, v, 0u);
	/* Mapped kernel segment with no mapping. */
	KEXPECT_EQ(t, __get_word_nofault(0xc0000000, &v), -EFAULT);
	/* Unaligned but readable: an address error, emulated. */
	static const u8 bytes[8] __aligned(4) = {1, 2, 3, 4, 5, 6, 7, 8};
	KEXPECT_EQ(t, __get_word_nofault(reinterpret_cast<unsigned long>(bytes) + 1, &v), 0);
	KEXPECT_EQ(t, v, 0x02030405u);
	u16 h;
	KEXPECT_EQ(t, __get_half_nofault(reinterpret_cast<unsigned long>(bytes) + 3, &h), 0);
	KEXPECT_EQ(t, h, 0x0405u);
	KEXPECT_EQ(t, __get_half_nofault(reinterpret_cast<unsigned long>(&word) + 2, &h), 0);
	KEXPECT_EQ(t, h, 0x5678u);
	/* The user limit is checked before any access. */
	KEXPECT_EQ(t, __get_inst32(&v, 0x7ffffffd, true), -EFAULT);
	/* The faulting address is left for the fix-up's caller. */
	KEXPECT_EQ(t, current->thread.cp0_baduaddr, 0xc0000000ul);
}

/* A debugger-style consumer of break 515: it checks the frame and steps
 * past the instruction. */
struct trap_seen {
	unsigned long epc;
	unsigned long s0;
	unsigned long a0;
	unsigned long sp;
	unsigned long status;
	int val;
	int calls;
};
constinit trap_seen seen = {};

int break_consumer(struct notifier_block *, unsigned long val, void *data)
{
	auto *args = static_cast<struct die_args *>(data);
	if (val != DIE_BREAK || args->err != 515)
		return NOTIFIER_DONE;
	seen.calls++;
	seen.val = static_cast<int>(val);
	seen.epc = args->regs->cp0_epc;
	seen.s0 = args->regs->regs[16];
	seen.a0 = args->regs->regs[4];
	seen.sp = args->regs->regs[29];
	seen.status = args->regs->cp0_status;
	args->regs->regs[16] = 0x5a5a0000; /* the return path restores it */
	args->regs->cp0_epc += 4;
	return NOTIFIER_STOP;
}

notifier_block break_nb = {.notifier_call = break_consumer, .next = nullptr, .priority = 0};

void break_trap_round_trip_restores_frame(ktest *t)
{
	unsigned long s0_after, a0_after, sp_before, sp_after, brk_addr;

	KASSERT_EQ(t, register_die_notifier(&break_nb), 0);
	seen = {};
	__asm__ __volatile__(".set push\n\t.set noreorder\n\t"
			     "move	%3, $29\n\t"
			     "li	$16, 0x1111\n\t"
			     "li	$4, 0x4444\n\t"
			     "la	%4, 1f\n"
			     "1:	break	515\n\t"
			     "move	%0, $16\n\t"
			     "move	%1, $4\n\t"
			     "move	%2, $29\n\t"
			     ".set pop"
			     : "=r"(s0_after), "=r"(a0_after), "=r"(sp_after), "=&r"(sp_before),
			       "=&r"(brk_addr)
			     :
			     : "$16", "$4", "memory");
	unregister_die_notifier(&break_nb);

	KEXPECT_EQ(t, seen.calls, 1);
	KEXPECT_EQ(t, seen.epc, brk_addr);
	KEXPECT_EQ(t, seen.s0, 0x1111ul);
	KEXPECT_EQ(t, seen.a0, 0x4444ul);
	KEXPECT_EQ(t, seen.sp, sp_before);
	/* Taken in kernel mode, with EXL set by the processor. */
	KEXPECT_EQ(t, seen.status & (ST0_KSU | ST0_EXL | ST0_CU0), static_cast<unsigned long>(ST0_EXL | ST0_CU0));
	KEXPECT_EQ(t, s0_after, 0x5a5a0000ul);
	KEXPECT_EQ(t, a0_after, 0x4444ul);
	KEXPECT_EQ(t, sp_after, sp_before);
	/* Back in kernel mode at exception level 0. */
	KEXPECT_FALSE(t, read_c0_status() & (ST0_EXL | ST0_ERL));
}

void unaligned_kernel_accesses_are_emulated(ktest *t)
{
	static u8 buf[12] __aligned(4);
	memset(buf, 0, sizeof(buf));
	volatile u32 *w = reinterpret_cast<volatile u32 *>(buf + 1);
	volatile u16 *h = reinterpret_cast<volatile u16 *>(buf + 7);
	volatile s16 *sh = reinterpret_cast<volatile s16 *>(buf + 7);

	*w = 0x11223344;
	*h = 0x8899;
	static const u8 expect[12] = {0, 0x11, 0x22, 0x33, 0x44, 0, 0, 0x88, 0x99, 0, 0, 0};
	KEXPECT_MEMEQ(t, buf, expect, sizeof(expect));
	KEXPECT_EQ(t, *w, 0x11223344u);
	KEXPECT_EQ(t, *h, 0x8899u);
	KEXPECT_EQ(t, *sh, static_cast<s16>(0x8899));
	/* A guarded unaligned access to an unmapped page still fails cleanly. */
	u32 v;
	KEXPECT_EQ(t, __get_word_nofault(0x00000011, &v), -EFAULT);
}

const ktest_case cases[] = {
	KTEST_CASE(handler_table_has_each_cause_in_its_slot),
	KTEST_CASE(vectors_are_installed_at_ebase),
	KTEST_CASE_BOOT(trap_init_flushes_the_vectors_it_wrote, start_recording_flushes),
	KTEST_CASE(vector_writers_flush_what_they_wrote),
	KTEST_CASE(vector_pages_are_reserved_in_boot_memory),
	KTEST_CASE(vectored_interrupt_handler_is_flushed),
	KTEST_CASE(set_except_vector_returns_the_previous_handler),
	KTEST_CASE(boot_task_kernel_stack_word_is_stack_top_minus_gap),
	KTEST_CASE(guarded_load_of_bad_address_resumes_at_fixup),
	KTEST_CASE(break_trap_round_trip_restores_frame),
	KTEST_CASE(unaligned_kernel_accesses_are_emulated),
	{},
};

} // namespace

KTEST_SUITE(traps, KTEST_EARLY, cases);
