/* The processor masks, the possible-processor set-up and the SMP back end. */
#include <asm/setup.h>
#include <asm/smp-ops.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/ktest.h>
#include <vorix/smp.h>
#include <vorix/string.h>

namespace {

/* Masks and ids as start-up left them; cases that rewrite them put them back
 * before they report anything. */
struct cpu_state {
	struct cpumask possible, present, online;
	unsigned int ids;

	static cpu_state save()
	{
		return {__cpu_possible_mask, __cpu_present_mask, __cpu_online_mask, nr_cpu_ids};
	}
	void restore() const
	{
		__cpu_possible_mask = possible;
		__cpu_present_mask = present;
		__cpu_online_mask = online;
		nr_cpu_ids = ids;
	}
};

void uniprocessor_board_makes_one_cpu_possible(ktest *t)
{
	KEXPECT_EQ(t, mp_ops, &up_smp_ops);
	KEXPECT_EQ(t, nr_cpu_ids, 1u);
	KEXPECT_EQ(t, cpumask_bits(cpu_possible_mask)[0], 1ul);
	KEXPECT_EQ(t, cpumask_bits(cpu_present_mask)[0], 1ul);
	KEXPECT_EQ(t, cpumask_bits(cpu_online_mask)[0], 1ul);
	KEXPECT_EQ(t, cpumask_bits(cpu_active_mask)[0], 1ul);
	KEXPECT_EQ(t, __boot_cpu_id, 0u);
	KEXPECT_EQ(t, num_possible_cpus(), 1u);

	unsigned int cpu, seen = 0;
	for_each_possible_cpu(cpu)
		seen++;
	KEXPECT_EQ(t, seen, 1u);
	/* A processor beyond the ids is never in a mask, whatever its bit. */
	KEXPECT_FALSE(t, cpu_possible(1));
	KEXPECT_FALSE(t, cpu_possible(-1));
}

void possible_map_keeps_the_first_cpus_up_to_the_ids(ktest *t)
{
	struct {
		unsigned long possible;
		unsigned int ids;
		unsigned long want_possible;
		unsigned int want_ids;
	} cases[] = {
		{0x1, 2, 0x1, 1}, /* the uniprocessor back end: one processor */
		{0x3, 2, 0x3, 2}, /* a back end that made both possible */
		{0x3, 1, 0x1, 1}, /* capped at the ids there is room for */
		{0x2, 2, 0x1, 1}, /* always processors 0 .. n - 1 */
	};
	for (auto &c : cases) {
		cpu_state saved = cpu_state::save();
		cpumask_bits(&__cpu_possible_mask)[0] = c.possible;
		nr_cpu_ids = c.ids;
		prefill_possible_map();
		unsigned long got_possible = cpumask_bits(cpu_possible_mask)[0];
		unsigned int got_ids = nr_cpu_ids;
		saved.restore();

		KEXPECT_EQ(t, got_possible, c.want_possible);
		KEXPECT_EQ(t, got_ids, c.want_ids);
	}
}

void nr_cpu_ids_is_one_past_the_highest_possible_cpu(ktest *t)
{
	struct {
		unsigned long possible;
		unsigned int want;
	} cases[] = {
		{0x1, 1},
		{0x3, 2},
		{0x2, 2},
	};
	for (auto &c : cases) {
		cpu_state saved = cpu_state::save();
		cpumask_bits(&__cpu_possible_mask)[0] = c.possible;
		setup_nr_cpu_ids();
		unsigned int got = nr_cpu_ids;
		saved.restore();
		KEXPECT_EQ(t, got, c.want);
	}
}

void boot_cpu_is_possible_and_online_after_its_preparation(ktest *t)
{
	cpu_state saved = cpu_state::save();
	nr_cpu_ids = NR_CPUS;
	cpumask_clear(&__cpu_possible_mask);
	cpumask_clear(&__cpu_online_mask);
	smp_prepare_boot_cpu();
	unsigned long possible = cpumask_bits(cpu_possible_mask)[0];
	unsigned long online = cpumask_bits(cpu_online_mask)[0];
	saved.restore();

	KEXPECT_EQ(t, possible, 1ul);
	KEXPECT_EQ(t, online, 1ul);
}

void registering_a_second_back_end_warns_and_replaces(ktest *t)
{
	static const struct plat_smp_ops other = {};
	const struct plat_smp_ops *saved = mp_ops;

	u64 mark = ktest_log_mark();
	register_smp_ops(&other);
	const struct plat_smp_ops *now = mp_ops;
	mp_ops = saved;

	KEXPECT_EQ(t, now, &other);
	KEXPECT_EQ(t, ktest_logged_since(mark, "Overriding previously set SMP ops"), 1);
}

void uniprocessor_back_end_starts_and_changes_nothing(ktest *t)
{
	cpu_state saved = cpu_state::save();
	KEXPECT_EQ(t, up_smp_ops.boot_secondary(1, nullptr), 0);
	KEXPECT_TRUE(t, up_smp_ops.prepare_boot_cpu == nullptr);
	up_smp_ops.smp_setup();
	up_smp_ops.prepare_cpus(NR_CPUS);
	up_smp_ops.init_secondary();
	up_smp_ops.smp_finish();
	KEXPECT_EQ(t, cpumask_bits(cpu_possible_mask)[0], cpumask_bits(&saved.possible)[0]);
	KEXPECT_EQ(t, cpumask_bits(cpu_online_mask)[0], cpumask_bits(&saved.online)[0]);
	KEXPECT_EQ(t, nr_cpu_ids, saved.ids);
}

void smt_options_set_at_least_one_thread(ktest *t)
{
	char zero[] = "0", two[] = "2", negative[] = "-3", word[] = "many";
	struct {
		int (*handler)(char *);
		char *arg;
		int ret;
		int threads; /* 7: left as it was */
	} cases[] = {
		{early_smt, two, 0, 2},
		{early_smt, zero, 0, 1},
		{early_smt, negative, 0, 1},
		{early_smt, nullptr, -EINVAL, 7},
		{early_smt, word, -EINVAL, 7},
		{early_nosmt, nullptr, 0, 1},
	};
	int saved = smp_max_threads;
	for (auto &c : cases) {
		smp_max_threads = 7;
		KEXPECT_EQ(t, c.handler(c.arg), c.ret);
		KEXPECT_EQ(t, smp_max_threads, c.threads);
	}
	smp_max_threads = saved;
}

/* Only when asked ("ktest_smp_ipi=single" or "=mask"): the uniprocessor
 * back end has no one to interrupt, so an IPI stops the system; the
 * console checks expect the panic. */
void uniprocessor_ipi_stops_the_system(ktest *t)
{
	const char *p = strstr(boot_command_line, "ktest_smp_ipi=");
	KTEST_SKIP_UNLESS(t, p, "an IPI stops the system; boot with ktest_smp_ipi=single or =mask");
	p += strlen("ktest_smp_ipi=");
	if (!strncmp(p, "single", 6))
		mp_ops->send_ipi_single(1, SMP_CALL_FUNCTION);
	else if (!strncmp(p, "mask", 4))
		mp_ops->send_ipi_mask(cpu_online_mask, SMP_RESCHEDULE_YOURSELF);
	ktest_fail(t, __FILE__, __LINE__, "the IPI returned");
}

const ktest_case cases[] = {
	KTEST_CASE(uniprocessor_board_makes_one_cpu_possible),
	KTEST_CASE(possible_map_keeps_the_first_cpus_up_to_the_ids),
	KTEST_CASE(nr_cpu_ids_is_one_past_the_highest_possible_cpu),
	KTEST_CASE(boot_cpu_is_possible_and_online_after_its_preparation),
	KTEST_CASE(registering_a_second_back_end_warns_and_replaces),
	KTEST_CASE(uniprocessor_back_end_starts_and_changes_nothing),
	KTEST_CASE(smt_options_set_at_least_one_thread),
	KTEST_CASE(uniprocessor_ipi_stops_the_system),
	{},
};

} // namespace

KTEST_SUITE(smp, KTEST_LATE, cases);
