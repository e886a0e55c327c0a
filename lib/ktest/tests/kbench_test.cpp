/*
 * The benchmark helpers must count instructions exactly under the
 * instruction-counted clock: a body of known length measures as that length.
 */
#include <vorix/kbench.h>

namespace {

void straight_body_measures_its_length(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	u32 c = kbench_measure([] { asm volatile(".rept 100\naddiu $t1, $t1, 1\n.endr" ::: "t1"); },
			       64);
	kbench_report(t, "100-instruction body", c, 0);
	KEXPECT_GE(t, c, 9900u);
	KEXPECT_LE(t, c, 10100u);
}

void empty_body_costs_nothing(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	u32 c = kbench_measure([] {}, 64);
	KEXPECT_LE(t, c, 100u);
}

const ktest_case cases[] = {
	KTEST_CASE(straight_body_measures_its_length),
	KTEST_CASE(empty_body_costs_nothing),
	{},
};

} // namespace

KTEST_SUITE(kbench, KTEST_LATE, cases);
