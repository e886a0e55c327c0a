/*
 * User-mode helpers as kernel code sees them before any program runs:
 * refusals while launches are disabled (the record's cleanup still runs),
 * an empty path that starts nothing, and a request without a path.
 */
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/umh.h>

namespace {

int cleanups;

void count_cleanup(struct subprocess_info *) { cleanups++; }

int request(const char *path, int wait)
{
	static char arg0[] = "helper";
	static char *argv[] = {arg0, nullptr};
	struct subprocess_info *info =
		call_usermodehelper_setup(path, argv, nullptr, GFP_KERNEL, nullptr, count_cleanup, nullptr);

	if (!info)
		return -ENOMEM;
	return call_usermodehelper_exec(info, wait);
}

void helpers_are_refused_while_disabled(ktest *t)
{
	/* Whatever start-up chose, this case runs with launches off and
	 * puts the depth back. */
	long held = usermodehelper_read_lock_wait(1);
	bool was_enabled = held != 0;

	if (was_enabled)
		usermodehelper_read_unlock();
	__usermodehelper_set_disable_depth(UMH_DISABLED);

	cleanups = 0;
	KEXPECT_EQ(t, request("/sbin/nothing", UMH_WAIT_EXEC), -EBUSY);
	KEXPECT_EQ(t, request("/sbin/nothing", UMH_NO_WAIT), -EBUSY);
	KEXPECT_EQ(t, cleanups, 2);
	KEXPECT_EQ(t, usermodehelper_read_trylock(), -EAGAIN);

	__usermodehelper_set_disable_depth(was_enabled ? UMH_ENABLED : UMH_DISABLED);
}

void empty_path_starts_nothing(ktest *t)
{
	long held = usermodehelper_read_lock_wait(1);
	bool was_enabled = held != 0;

	if (was_enabled)
		usermodehelper_read_unlock();
	__usermodehelper_set_disable_depth(UMH_ENABLED);

	cleanups = 0;
	KEXPECT_EQ(t, request("", UMH_WAIT_PROC), 0);
	KEXPECT_EQ(t, cleanups, 1);
	KEXPECT_EQ(t, request(nullptr, UMH_WAIT_EXEC), -EINVAL);
	KEXPECT_EQ(t, cleanups, 2);
	KEXPECT_EQ(t, __usermodehelper_disable(UMH_ENABLED), -EINVAL);

	__usermodehelper_set_disable_depth(was_enabled ? UMH_ENABLED : UMH_DISABLED);
}

const ktest_case cases[] = {
	KTEST_CASE(helpers_are_refused_while_disabled),
	KTEST_CASE(empty_path_starts_nothing),
	{},
};

} // namespace

KTEST_SUITE(umh, KTEST_LATE, cases);
