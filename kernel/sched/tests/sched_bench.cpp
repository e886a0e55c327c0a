/*
 * Scheduler figures in executed instructions (instruction-counted clock):
 * a round trip between two kernel threads that wake each other and sleep,
 * against two bare register swaps (the 11 registers a switch keeps: s0-s7,
 * sp, fp, ra), with the switches and interrupts each round trip took.
 */
#include <vorix/kbench.h>
#include <vorix/kernel_stat.h>
#include <vorix/printk.h>

#include "sched_fixture.h"

/* void bench_bare_swap(u32 *save, const u32 *load): the registers a
 * context switch keeps, saved and loaded, and nothing else. */
extern "C" void bench_bare_swap(unsigned long *save, unsigned long *load);
__asm__(".text\n"
	".globl bench_bare_swap\n"
	".ent bench_bare_swap\n"
	"bench_bare_swap:\n"
	"	sw	$16, 0($4)\n"
	"	sw	$17, 4($4)\n"
	"	sw	$18, 8($4)\n"
	"	sw	$19, 12($4)\n"
	"	sw	$20, 16($4)\n"
	"	sw	$21, 20($4)\n"
	"	sw	$22, 24($4)\n"
	"	sw	$23, 28($4)\n"
	"	sw	$29, 32($4)\n"
	"	sw	$30, 36($4)\n"
	"	sw	$31, 40($4)\n"
	"	lw	$16, 0($5)\n"
	"	lw	$17, 4($5)\n"
	"	lw	$18, 8($5)\n"
	"	lw	$19, 12($5)\n"
	"	lw	$20, 16($5)\n"
	"	lw	$21, 20($5)\n"
	"	lw	$22, 24($5)\n"
	"	lw	$23, 28($5)\n"
	"	lw	$29, 32($5)\n"
	"	lw	$30, 36($5)\n"
	"	lw	$31, 40($5)\n"
	"	jr	$31\n"
	"	nop\n"
	".end bench_bare_swap\n");

namespace {

using namespace sched_test;

constexpr unsigned int ROUNDS = 256;

/* The other side of the bare swaps: a loop on a stack of its own that
 * swaps straight back. */
unsigned long ctx_main[11], ctx_peer[11];
__aligned(16) unsigned long peer_stack[256];

[[noreturn]] void peer_loop()
{
	for (;;)
		bench_bare_swap(ctx_peer, ctx_main);
}

u32 bare_swap_pair_centi()
{
	ctx_peer[8] = reinterpret_cast<unsigned long>(&peer_stack[256 - 8]);
	ctx_peer[9] = 0;
	ctx_peer[10] = reinterpret_cast<unsigned long>(&peer_loop);
	/* Each call is two swaps: there and back. */
	return kbench_measure([] { bench_bare_swap(ctx_main, ctx_peer); }, ROUNDS);
}

struct ping_pong {
	struct task_struct *side[2];
	volatile int turn;
	u32 start, end;
	unsigned long irqs;
	u64 switches;
	struct completion done; /* the game is over: its caller sleeps meanwhile */
};

constexpr int DONE = 2;

/* Sleeps until it is this side's turn, or the game is over. */
void wait_turn(struct ping_pong *pp, int self)
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		int turn = READ_ONCE(pp->turn);
		if (turn == self || turn == DONE)
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

/* Wakes the other side and sleeps until it is this side's turn again. */
void hand_over(struct ping_pong *pp, int self)
{
	WRITE_ONCE(pp->turn, 1 - self);
	wake_up_process(pp->side[1 - self]);
	wait_turn(pp, self);
}

int side_a(void *arg)
{
	struct ping_pong *pp = static_cast<struct ping_pong *>(arg);
	wait_turn(pp, 0);
	/* Warm caches and TLB first. */
	for (int i = 0; i < 8; i++)
		hand_over(pp, 0);
	unsigned long irqs = kstat_cpu_irqs_sum(0);
	u64 switches = data_race(this_rq()->nr_switches);
	pp->start = read_c0_count();
	for (unsigned int i = 0; i < ROUNDS; i++)
		hand_over(pp, 0);
	pp->end = read_c0_count();
	pp->irqs = kstat_cpu_irqs_sum(0) - irqs;
	pp->switches = data_race(this_rq()->nr_switches) - switches;
	/* Let the other side finish. */
	WRITE_ONCE(pp->turn, DONE);
	wake_up_process(pp->side[1]);
	return 0;
}

int side_b(void *arg)
{
	struct ping_pong *pp = static_cast<struct ping_pong *>(arg);
	wait_turn(pp, 1);
	while (READ_ONCE(pp->turn) != DONE)
		hand_over(pp, 1);
	complete(&pp->done);
	return 0;
}

void ping_pong_round_trip_against_two_bare_swaps(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	quiet_irqs q;
	static struct ping_pong pp;
	struct thread a, b;

	pp = {};
	pp.turn = -1;
	init_completion(&pp.done);
	KASSERT_TRUE(t, create(&a, "bench-ping", side_a, &pp));
	KASSERT_TRUE(t, create(&b, "bench-pong", side_b, &pp));
	pp.side[0] = a.task;
	pp.side[1] = b.task;
	start(&a);
	start(&b);
	WRITE_ONCE(pp.turn, 0);
	wake_up_process(a.task);
	/* A task that may sleep stays off the processor during the game. */
	if (!on_idle_task())
		wait_for_completion(&pp.done);
	run_until([&] { return a.finished && b.finished; });
	reap(&a);
	reap(&b);

	u32 limit = bare_swap_pair_centi();
	u32 op = kbench_ticks_to_centi(static_cast<u32>(pp.end - pp.start), ROUNDS);
	kbench_report(t, "two bare swaps (11 registers each)", limit, 0);
	/* The goal is 20 times the limit; reported, not enforced. */
	kbench_report(t, "ping-pong round trip of two kernel threads", op, 0);
	pr_info("# bench goal ping_pong: at most 20.00 times two bare swaps\n");
	kbench_report_ratio("ping_pong", op, limit);
	pr_info("# bench ping_pong per round trip: %llu.%02llu switches, %lu.%02lu interrupts\n",
		pp.switches / ROUNDS, pp.switches * 100 / ROUNDS % 100, pp.irqs / ROUNDS,
		pp.irqs * 100 / ROUNDS % 100);
	/* Two switches a round. A wake-up may preempt the waker before it
	 * sleeps, which costs a switch out and one back; how often depends on
	 * where the tick falls in the game, so each interrupt during it may
	 * add such a pair on top of the occasional one. */
	KEXPECT_GE(t, pp.switches, 2ull * ROUNDS);
	KEXPECT_LE(t, pp.switches, 2ull * ROUNDS + ROUNDS / 16 + 2ull * pp.irqs);
}

const ktest_case cases[] = {
	KTEST_CASE(ping_pong_round_trip_against_two_bare_swaps),
	{},
};

} // namespace

KTEST_SUITE(sched_bench, KTEST_LATE, cases);
