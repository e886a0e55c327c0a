/* Taint text, taint bits, warning reports and counting, and the panic
 * layer's boot-option parsers. */
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/panic.h>
#include <vorix/string.h>

namespace {

/* Keeps the taint and warning state of the running kernel as it was. */
struct panic_state {
	unsigned long tainted;
	unsigned long on_taint;
	bool nousertaint;
	int on_oops;
	int warn;
	panic_state()
		: tainted(tainted_mask), on_taint(panic_on_taint),
		  nousertaint(panic_on_taint_nousertaint), on_oops(panic_on_oops),
		  warn(atomic_read(&warn_count))
	{
	}
	~panic_state()
	{
		tainted_mask = tainted;
		panic_on_taint = on_taint;
		panic_on_taint_nousertaint = nousertaint;
		panic_on_oops = on_oops;
	}
};

void taint_text_places_letters_by_bit(ktest *t)
{
	panic_state keep;

	tainted_mask = 0;
	KEXPECT_STREQ(t, print_tainted(), "Not tainted");

	tainted_mask = (1ul << TAINT_DIE) | (1ul << TAINT_WARN);
	/* Bits 1..18, one column each: D at bit 7, W at bit 9. */
	KEXPECT_STREQ(t, print_tainted(), "Tainted:       D W         ");

	tainted_mask = TAINT_FLAGS_MAX & ~1ul;
	KEXPECT_STREQ(t, print_tainted(), "Tainted: FSRMBUDAWCIOELKXTN");
}

void add_taint_sets_only_its_bit(ktest *t)
{
	panic_state keep;

	tainted_mask = 0;
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	KEXPECT_EQ(t, get_taint(), 1ul << TAINT_USER);
	KEXPECT_EQ(t, test_taint(TAINT_USER), 1);
	KEXPECT_EQ(t, test_taint(TAINT_DIE), 0);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
	KEXPECT_EQ(t, get_taint(), (1ul << TAINT_USER) | (1ul << TAINT_BAD_PAGE));
}

int warn_once_site(int v)
{
	return WARN_ON_ONCE(v != 0);
}

void warnings_count_taint_and_continue(ktest *t)
{
	panic_state keep;
	int before = atomic_read(&warn_count);

	tainted_mask = 0;
	KEXPECT_EQ(t, WARN_ON(0), 0);
	KEXPECT_EQ(t, atomic_read(&warn_count), before);
	KEXPECT_EQ(t, tainted_mask, 0ul);

	KEXPECT_EQ(t, WARN(1, "panic_test: deliberate warning %d\n", 42), 1);
	KEXPECT_EQ(t, atomic_read(&warn_count), before + 1);
	KEXPECT_EQ(t, tainted_mask, 1ul << TAINT_WARN);

	/* A once-warning reports the first time only, but still answers. */
	int hits = 0;
	for (int i = 0; i < 3; i++)
		hits += warn_once_site(1);
	KEXPECT_EQ(t, hits, 3);
	KEXPECT_EQ(t, atomic_read(&warn_count), before + 2);

	WARN_TAINT(1, TAINT_USER, "panic_test: tainting warning\n");
	KEXPECT_EQ(t, tainted_mask, (1ul << TAINT_WARN) | (1ul << TAINT_USER));
}

void panic_on_taint_option_is_parsed_strictly(ktest *t)
{
	panic_state keep;
	static const struct {
		const char *arg;
		int ret;
		unsigned long mask;
		bool nousertaint;
	} rows[] = {
		{"0x200", 0, 0x200, false},
		{"200,nousertaint", 0, 0x200, true},
		{"280", 0, 0x280, false},
		{"0x80000", -EINVAL, 0, false},   /* only bits above 18 */
		{"0x80080", 0, 0x80, false},      /* bit 19 dropped */
		{"zz", -EINVAL, 0, false},
		{"", -EINVAL, 0, false},
	};
	char buf[32];
	for (const auto &r : rows) {
		panic_on_taint = 0;
		panic_on_taint_nousertaint = false;
		strlcpy(buf, r.arg, sizeof(buf));
		int ret = panic_on_taint_setup(buf);
		if (ret != r.ret || (!ret && (panic_on_taint != r.mask ||
					      panic_on_taint_nousertaint != r.nousertaint)))
			ktest_fail(t, __FILE__, __LINE__, "\"%s\": %d mask %lx nousertaint %d", r.arg,
				   ret, panic_on_taint, panic_on_taint_nousertaint);
	}
	panic_on_taint = 0;
	KEXPECT_EQ(t, panic_on_taint_setup(nullptr), -EINVAL);
}

void oops_option_sets_panic_on_oops(ktest *t)
{
	panic_state keep;
	char arg[] = "panic";
	char other[] = "whatever";

	panic_on_oops = 0;
	KEXPECT_EQ(t, oops_setup(other), 0);
	KEXPECT_EQ(t, panic_on_oops, 0);
	KEXPECT_EQ(t, oops_setup(arg), 0);
	KEXPECT_EQ(t, panic_on_oops, 1);
	KEXPECT_EQ(t, oops_setup(nullptr), -EINVAL);
}

const ktest_case cases[] = {
	KTEST_CASE(taint_text_places_letters_by_bit),
	KTEST_CASE(add_taint_sets_only_its_bit),
	KTEST_CASE(warnings_count_taint_and_continue),
	KTEST_CASE(panic_on_taint_option_is_parsed_strictly),
	KTEST_CASE(oops_option_sets_panic_on_oops),
	{},
};

} // namespace

KTEST_SUITE(panic, KTEST_LATE, cases);
