/* Bit operations made atomic by disabling local interrupts. */
#include <asm/bitops.h>
#include <asm/irqflags.h>

namespace {

constexpr unsigned long word_bits = 8 * sizeof(unsigned long);

enum class bit_op { set, clear, change };

int bit_rmw(unsigned long nr, volatile unsigned long *addr, bit_op op)
{
	volatile unsigned long *a = addr + nr / word_bits;
	unsigned long mask = 1ul << (nr % word_bits);
	unsigned long flags = arch_local_irq_save();
	unsigned long old = *a;
	switch (op) {
	case bit_op::set:
		*a = old | mask;
		break;
	case bit_op::clear:
		*a = old & ~mask;
		break;
	case bit_op::change:
		*a = old ^ mask;
		break;
	}
	arch_local_irq_restore(flags);
	return (old & mask) != 0;
}

} // namespace

extern "C" void __mips_set_bit(unsigned long nr, volatile unsigned long *addr)
{
	bit_rmw(nr, addr, bit_op::set);
}

extern "C" void __mips_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	bit_rmw(nr, addr, bit_op::clear);
}

extern "C" void __mips_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	bit_rmw(nr, addr, bit_op::change);
}

extern "C" int __mips_test_and_set_bit_lock(unsigned long nr, volatile unsigned long *addr)
{
	return bit_rmw(nr, addr, bit_op::set);
}

extern "C" int __mips_test_and_clear_bit(unsigned long nr, volatile unsigned long *addr)
{
	return bit_rmw(nr, addr, bit_op::clear);
}

extern "C" int __mips_test_and_change_bit(unsigned long nr, volatile unsigned long *addr)
{
	return bit_rmw(nr, addr, bit_op::change);
}
