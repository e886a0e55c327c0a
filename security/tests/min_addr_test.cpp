/*
 * The "mmap_min_addr" setting through its handler: read by anyone, written
 * only with CAP_SYS_RAWIO, and the enforced copy following each call.
 */
#include <vorix/capability.h>
#include <vorix/cred.h>
#include <vorix/errno.h>
#include <vorix/ktest.h>
#include <vorix/security.h>
#include <vorix/string.h>
#include <vorix/sysctl.h>

namespace {

int call(int write, char *buf, size_t len)
{
	loff_t pos = 0;
	return mmap_min_addr_handler(&min_addr_sysctl_table[0], write, buf, &len, &pos);
}

void reads_the_limit_and_writes_need_rawio(ktest *t)
{
	const unsigned long saved = dac_mmap_min_addr;
	char buf[32] = {};

	KEXPECT_EQ(t, mmap_min_addr, dac_mmap_min_addr);
	KEXPECT_EQ(t, call(0, buf, sizeof(buf)), 0);
	KEXPECT_STREQ(t, buf, "4096\n");

	/* Without the capability nothing is parsed and nothing changes. */
	struct cred *weak = prepare_creds();
	KASSERT_TRUE(t, weak != nullptr);
	cap_lower(&weak->cap_effective, CAP_SYS_RAWIO);
	const struct cred *old = override_creds(weak);
	strscpy(buf, "0", sizeof(buf));
	int denied = call(1, buf, 1);
	strscpy(buf, "", sizeof(buf));
	int read = call(0, buf, sizeof(buf));
	revert_creds(old);
	put_cred(weak);
	KEXPECT_EQ(t, denied, -EPERM);
	KEXPECT_EQ(t, read, 0);
	KEXPECT_STREQ(t, buf, "4096\n");
	KEXPECT_EQ(t, dac_mmap_min_addr, 4096u);

	strscpy(buf, "0", sizeof(buf));
	KEXPECT_EQ(t, call(1, buf, 1), 0);
	KEXPECT_EQ(t, dac_mmap_min_addr, 0u);
	KEXPECT_EQ(t, mmap_min_addr, 0u);

	strscpy(buf, "65536", sizeof(buf));
	KEXPECT_EQ(t, call(1, buf, 5), 0);
	KEXPECT_EQ(t, mmap_min_addr, 65536u);

	dac_mmap_min_addr = mmap_min_addr = saved;
}

const ktest_case cases[] = {
	KTEST_CASE(reads_the_limit_and_writes_need_rawio),
	{},
};

} // namespace

KTEST_SUITE(min_addr, KTEST_LATE, cases);
