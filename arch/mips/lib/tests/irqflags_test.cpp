/*
 * Interrupt masking: a save returns the whole Status word, a restore puts
 * back exactly bit 0 and leaves EXL, ERL and KSU clear, and the preemption
 * count is back where it was; the same for the out-of-line functions and
 * the inline forms. The interrupt-mask bits are cleared for the
 * test so that enabling interrupts cannot take one before handlers exist.
 */
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/thread_info.h>
#include <vorix/ktest.h>

namespace {

constexpr u32 status_im_bits = 0xff00;

/* The out-of-line functions and the inline forms local_irq_save() and
 * friends use must leave Status and the count alike. */
struct masking {
	const char *name;
	unsigned long (*save)();
	void (*restore)(unsigned long);
	void (*disable)();
};

const masking maskings[] = {
	{"out of line", arch_local_irq_save, arch_local_irq_restore, arch_local_irq_disable},
	{"inline", [] { return __arch_local_irq_save(); }, [](unsigned long f) { __arch_local_irq_restore(f); },
	 [] { __arch_local_irq_disable(); }},
};

void check_masking(ktest *t, const masking &m)
{
	u32 orig = read_c0_status();
	write_c0_status(orig & ~(status_im_bits | ST0_IE));
	u32 base = read_c0_status();
	int pc = current_thread_info()->preempt_count;

	/* Save returns the Status read and clears the low five bits. */
	unsigned long flags = m.save();
	KEXPECT_EQ(t, flags, static_cast<unsigned long>(base));
	KEXPECT_EQ(t, read_c0_status(), base & ~0x1fu);
	KEXPECT_TRUE(t, arch_irqs_disabled());

	static const struct {
		unsigned long flags;
		u32 low5; /* Status bits 4..0 afterwards */
	} cases[] = {
		{0x1, 0x1}, {0x1f, 0x1}, {0x1e, 0x0}, {0x0, 0x0}, {0xffffffff, 0x1}, {0xfffffffe, 0x0},
	};
	for (const auto &c : cases) {
		m.restore(c.flags);
		u32 st = read_c0_status();
		if ((st & 0x1f) != c.low5)
			ktest_fail(t, __FILE__, __LINE__, "%s restore(%#lx): low bits %#x, want %#x", m.name,
				   c.flags, st & 0x1f, c.low5);
		/* Nothing above the low five bits changes. */
		KEXPECT_EQ(t, st & ~0x1fu, base & ~0x1fu);
		KEXPECT_EQ(t, arch_irqs_disabled(), c.low5 == 0);
	}

	m.restore(1);
	m.disable();
	KEXPECT_EQ(t, read_c0_status() & 0x1f, 0u);
	/* Disabling what is already off changes nothing. */
	m.disable();
	KEXPECT_EQ(t, read_c0_status() & 0x1f, 0u);
	arch_local_irq_enable();
	KEXPECT_EQ(t, read_c0_status() & 0x1f, 1u);

	/* A nested save sees the state the outer one left. */
	unsigned long outer = m.save();
	unsigned long inner = m.save();
	KEXPECT_EQ(t, outer & ST0_IE, 1ul);
	KEXPECT_EQ(t, inner & ST0_IE, 0ul);
	KEXPECT_EQ(t, inner, outer & ~0x1ful);
	m.restore(inner);
	KEXPECT_EQ(t, read_c0_status() & ST0_IE, 0u);
	m.restore(outer);
	KEXPECT_EQ(t, read_c0_status() & ST0_IE, 1u);

	/* Restoring "off" while interrupts are on turns them off. */
	m.restore(0);
	KEXPECT_EQ(t, read_c0_status() & 0x1f, 0u);

	KEXPECT_EQ(t, current_thread_info()->preempt_count, pc);
	write_c0_status(orig);
}

void irq_save_and_restore_touch_only_the_low_bits(ktest *t)
{
	for (const auto &m : maskings)
		check_masking(t, m);
}

void flags_test_only_the_enable_bit(ktest *t)
{
	KEXPECT_TRUE(t, arch_irqs_disabled_flags(0));
	KEXPECT_TRUE(t, arch_irqs_disabled_flags(0xfffffffe));
	KEXPECT_FALSE(t, arch_irqs_disabled_flags(1));
}

const ktest_case irqflags_cases[] = {
	KTEST_CASE(irq_save_and_restore_touch_only_the_low_bits),
	KTEST_CASE(flags_test_only_the_enable_bit),
	{},
};

} // namespace

KTEST_SUITE(irqflags, KTEST_EARLY, irqflags_cases);
