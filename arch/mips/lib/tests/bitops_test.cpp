/*
 * The interrupt-atomic bit operations, the delay loop and its loop counts,
 * running through the uncached window, the PCI port map and 64-bit I/O
 * copies.
 */
#include <asm/addrspace.h>
#include <asm/bitops.h>
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <vorix/io.h>
#include <vorix/ktest.h>
#include <vorix/pci.h>
#include <vorix/string.h>

EXTERN_C unsigned long run_uncached(void *func);

namespace {

enum op { SET, CLEAR, CHANGE, TSET, TCLEAR, TCHANGE };

void bit_operations_change_one_bit_and_report_the_old_value(ktest *t)
{
	static const struct {
		op o;
		unsigned long nr;
		unsigned long before[3];
		unsigned long after[3];
		int ret; /* -1: no result */
	} cases[] = {
		{SET, 0, {0, 0, 0}, {1, 0, 0}, -1},
		{SET, 31, {0, 0, 0}, {0x80000000, 0, 0}, -1},
		{SET, 32, {0, 0, 0}, {0, 1, 0}, -1},
		{SET, 69, {0, 0, 0}, {0, 0, 0x20}, -1},
		{CLEAR, 33, {~0ul, ~0ul, ~0ul}, {~0ul, ~2ul, ~0ul}, -1},
		{CHANGE, 63, {0, 0x80000001, 0}, {0, 1, 0}, -1},
		{CHANGE, 64, {0, 0, 0}, {0, 0, 1}, -1},
		{TSET, 5, {0x20, 0, 0}, {0x20, 0, 0}, 1},
		{TSET, 37, {0, 0, 0}, {0, 0x20, 0}, 0},
		{TCLEAR, 2, {0x6, 0, 0}, {0x2, 0, 0}, 1},
		{TCLEAR, 40, {0, 0, 0}, {0, 0, 0}, 0},
		{TCHANGE, 95, {0, 0, 0}, {0, 0, 0x80000000}, 0},
		{TCHANGE, 95, {0, 0, 0x80000000}, {0, 0, 0}, 1},
	};
	for (const auto &c : cases) {
		unsigned long w[3] = {c.before[0], c.before[1], c.before[2]};
		int ret = -1;
		u32 ie = read_c0_status() & ST0_IE;
		switch (c.o) {
		case SET: __mips_set_bit(c.nr, w); break;
		case CLEAR: __mips_clear_bit(c.nr, w); break;
		case CHANGE: __mips_change_bit(c.nr, w); break;
		case TSET: ret = __mips_test_and_set_bit_lock(c.nr, w); break;
		case TCLEAR: ret = __mips_test_and_clear_bit(c.nr, w); break;
		case TCHANGE: ret = __mips_test_and_change_bit(c.nr, w); break;
		}
		KEXPECT_EQ(t, ret, c.ret);
		KEXPECT_EQ(t, w[0], c.after[0]);
		KEXPECT_EQ(t, w[1], c.after[1]);
		KEXPECT_EQ(t, w[2], c.after[2]);
		/* The interrupt state is put back. */
		KEXPECT_EQ(t, read_c0_status() & ST0_IE, ie);
	}
}

void delay_loop_counts_follow_the_calibration(ktest *t)
{
	KEXPECT_EQ(t, __udelay_loops(1, 500000), 50ul);
	KEXPECT_EQ(t, __ndelay_loops(1000, 500000), 58ul);
	KEXPECT_EQ(t, __udelay_loops(0, 500000), 0ul);
	/* Never below the exact count by more than one; above it by at most
	 * the rounding of the constant (2^32 / 10^6 and 2^32 / 10^9 taken
	 * upwards: 4295 and 5). */
	static const struct {
		unsigned long t;
		unsigned int lpj;
		bool ns;
	} cases[] = {{1, 1000000, false}, {999, 123457, false}, {20000, 2500000, false},
		     {1, 4000000, true},  {800, 999999, true},   {5000, 500000, true}};
	for (const auto &c : cases) {
		u64 per_s = c.ns ? 1000000000ull : 1000000ull;
		u64 exact = static_cast<u64>(c.t) * c.lpj * HZ / per_s;
		u64 loops = c.ns ? __ndelay_loops(c.t, c.lpj) : __udelay_loops(c.t, c.lpj);
		KEXPECT_GE(t, loops + 1, exact);
		u64 slack = c.ns ? exact * 165 / 1000 : exact / 100000;
		KEXPECT_LE(t, loops, exact + slack + 1);
	}
}

u32 count_ticks(unsigned long loops)
{
	u32 start = read_c0_count();
	__delay(loops);
	return read_c0_count() - start;
}

void delay_runs_its_loops(ktest *t)
{
	u32 none = count_ticks(0);
	u32 many = count_ticks(10000000);
	KEXPECT_GT(t, many, none);
}

/* Reports whether it runs and uses its stack in the uncached window. */
noinline unsigned long where_am_i(void)
{
	unsigned long pc, sp;
	__asm__ __volatile__(".set push\n\t.set noreorder\n\t"
			     "bal 1f\n\t nop\n"
			     "1:\tmove %0, $31\n\t"
			     ".set pop\n\t"
			     "move %1, $sp" : "=r"(pc), "=r"(sp) :: "$31");
	return ((pc & 0xe0000000) == KSEG1 ? 2 : 0) | ((sp & 0xe0000000) == KSEG1 ? 1 : 0);
}

void run_uncached_uses_the_uncached_window(ktest *t)
{
	KEXPECT_EQ(t, where_am_i(), 0ul);
	KEXPECT_EQ(t, run_uncached(reinterpret_cast<void *>(where_am_i)), 3ul);
	/* Back on the cached stack afterwards. */
	KEXPECT_EQ(t, where_am_i(), 0ul);
}

void pci_port_map_adds_the_port_to_the_controller_base(ktest *t)
{
	pci_controller ctrl = {};
	ctrl.io_map_base = 0xb8000000;
	pci_bus root = {};
	root.sysdata = &ctrl;
	pci_bus child = {};
	child.parent = &root;
	child.sysdata = &ctrl;
	child.number = 1;
	pci_dev dev = {};
	dev.bus = &child;
	KEXPECT_EQ(t, __pci_ioport_map(&dev, 0x3f8, 8), reinterpret_cast<void *>(0xb80003f8));
	KEXPECT_EQ(t, __pci_ioport_map(&dev, 0x3f8, 0), reinterpret_cast<void *>(0xb80003f8));
	KEXPECT_EQ(t, __pci_ioport_map(&dev, 0, 1), reinterpret_cast<void *>(0xb8000000));
}

void ioread64_copy_reads_twice_the_words(ktest *t)
{
	static u32 src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	u32 dst[8];
	memset(dst, 0xee, sizeof(dst));
	__ioread64_copy(dst, src, 3);
	KEXPECT_MEMEQ(t, dst, src, 24);
	KEXPECT_EQ(t, dst[6], 0xeeeeeeeeu);
}

const ktest_case bitops_cases[] = {
	KTEST_CASE(bit_operations_change_one_bit_and_report_the_old_value),
	KTEST_CASE(delay_loop_counts_follow_the_calibration),
	KTEST_CASE(delay_runs_its_loops),
	KTEST_CASE(run_uncached_uses_the_uncached_window),
	KTEST_CASE(pci_port_map_adds_the_port_to_the_controller_base),
	KTEST_CASE(ioread64_copy_reads_twice_the_words),
	{},
};

} // namespace

KTEST_SUITE(bitops, KTEST_EARLY, bitops_cases);
