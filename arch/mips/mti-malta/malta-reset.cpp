/*
 * Board stop for test runs: a 32-bit store of 0x42 to the board's reset
 * register resets it, and the emulator, run with -no-reboot, then exits.
 * The system's own restart path will take this over.
 */
#include <asm/addrspace.h>
#include <asm/io.h>
#include <vorix/compiler.h>

namespace {
constexpr phys_addr_t MALTA_SOFTRES_REG = 0x1f000500;
constexpr u32 GORESET = 0x42;
} // namespace

extern "C" __noreturn void ktest_board_stop(void)
{
	__raw_writel(GORESET, reinterpret_cast<void *>(CKSEG1ADDR(MALTA_SOFTRES_REG)));
	for (;;)
		;
}
