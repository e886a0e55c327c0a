/*
 * Backing devices: registration and lookup by id, the attribute files of
 * /sys/class/bdi/<name>, and the per-device shares of the dirty threshold.
 */
#include <vorix/backing-dev.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "../../drivers/base/tests/sysfs_access.h"

namespace {

using namespace sysfs_access;

constexpr const char TEST_BDI[] = "vorix-bdi-test";

void registration_names_and_finds_devices(ktest *t)
{
	struct backing_dev_info *bdi = bdi_alloc(0);
	KASSERT_TRUE(t, bdi);
	KEXPECT_STREQ(t, bdi_dev_name(bdi), "(unknown)");

	/* A 70-character name keeps its first 63. */
	char long_name[71];
	memset(long_name, 'n', 70);
	long_name[70] = '\0';
	KASSERT_EQ(t, bdi_register(bdi, "%s", long_name), 0);
	KEXPECT_EQ(t, strlen(bdi_dev_name(bdi)), size_t(63));
	KEXPECT_EQ(t, strncmp(bdi_dev_name(bdi), long_name, 63), 0);
	const u64 id = bdi->id;
	KEXPECT_GT(t, id, u64(0));

	/* Registering again changes nothing. */
	KEXPECT_EQ(t, bdi_register(bdi, "other"), 0);
	KEXPECT_EQ(t, bdi->id, id);
	KEXPECT_EQ(t, strlen(bdi_dev_name(bdi)), size_t(63));

	struct backing_dev_info *found = bdi_get_by_id(id);
	KEXPECT_EQ(t, found, bdi);
	if (found)
		bdi_put(found);
	KEXPECT_EQ(t, bdi_get_by_id(id + 1000), nullptr);

	bdi_unregister(bdi);
	KEXPECT_EQ(t, bdi_get_by_id(id), nullptr);
	KEXPECT_STREQ(t, bdi_dev_name(bdi), "(unknown)");
	bdi_put(bdi);
}

void attribute_files_read_and_set(ktest *t)
{
	struct backing_dev_info *bdi = bdi_alloc(0);
	KASSERT_TRUE(t, bdi);
	KASSERT_EQ(t, bdi_register(bdi, "%s", TEST_BDI), 0);

	struct acase {
		const char *file;
		const char *write; /* null: read only */
		ssize_t write_ret; /* 0: the whole text */
		const char *file_after;
		const char *want;
	} cases[] = {
		{"read_ahead_kb", nullptr, 0, "read_ahead_kb", "128\n"},
		{"min_bytes", nullptr, 0, "min_bytes", "0\n"},
		{"max_bytes", "1x", -EINVAL, "max_ratio", "100\n"},
		/* Kept in whole pages. */
		{"read_ahead_kb", "130", 0, "read_ahead_kb", "128\n"},
		{"read_ahead_kb", "12x", -EINVAL, "read_ahead_kb", "128\n"},
		{"min_ratio", "50", 0, "min_ratio_fine", "500000\n"},
		{"min_ratio", "101", -EINVAL, "min_ratio", "50\n"},
		{"max_ratio_fine", "400000", -EINVAL, "max_ratio", "100\n"},
		{"max_ratio", "60", 0, "max_ratio_fine", "600000\n"},
		{"min_ratio_fine", "10000", 0, "min_ratio", "1\n"},
		{"strict_limit", "2", -EINVAL, "strict_limit", "0\n"},
		{"strict_limit", "1", 0, "strict_limit", "1\n"},
		{"stable_pages_required", nullptr, 0, "stable_pages_required", "0\n"},
	};
	page_buf buf;
	char path[96];
	for (const acase &c : cases) {
		if (c.write) {
			snprintf(path, sizeof(path), "class/bdi/%s/%s", TEST_BDI, c.file);
			ssize_t got = sysfs_write(path, c.write);
			ssize_t want = c.write_ret ? c.write_ret : ssize_t(strlen(c.write));
			if (got != want)
				ktest_fail(t, __FILE__, __LINE__, "writing \"%s\" to %s: %ld (want %ld)", c.write, c.file,
					   long(got), long(want));
		}
		snprintf(path, sizeof(path), "class/bdi/%s/%s", TEST_BDI, c.file_after);
		KEXPECT_GT(t, sysfs_read(path, buf), ssize_t(0));
		if (strcmp(buf.p, c.want))
			ktest_fail(t, __FILE__, __LINE__, "%s reads \"%s\" (want \"%s\")", c.file_after, buf.p, c.want);
	}
	KEXPECT_EQ(t, bdi->ra_pages, 32ul);
	KEXPECT_EQ(t, bdi->max_prop_frac, 614u);

	bdi_unregister(bdi);
	snprintf(path, sizeof(path), "class/bdi/%s", TEST_BDI);
	KEXPECT_FALSE(t, sysfs_exists(path));
	bdi_put(bdi);
}

void minimum_shares_stay_below_the_whole(ktest *t)
{
	struct backing_dev_info *a = bdi_alloc(0), *b = bdi_alloc(0);
	KASSERT_TRUE(t, a && b);
	KASSERT_EQ(t, bdi_register(a, "vorix-bdi-a"), 0);
	KASSERT_EQ(t, bdi_register(b, "vorix-bdi-b"), 0);

	KEXPECT_EQ(t, bdi_set_min_ratio(a, 60), 0);
	KEXPECT_EQ(t, bdi_set_min_ratio(b, 60), -EINVAL);
	KEXPECT_EQ(t, a->min_ratio, 600000u);
	KEXPECT_EQ(t, b->min_ratio, 0u);
	/* The sum must stay below 100 %. */
	KEXPECT_EQ(t, bdi_set_min_ratio(b, 40), -EINVAL);
	KEXPECT_EQ(t, bdi_set_min_ratio(b, 39), 0);
	/* Lowering always works. */
	KEXPECT_EQ(t, bdi_set_min_ratio(b, 0), 0);
	/* A minimum above the maximum, a maximum below the minimum. */
	KEXPECT_EQ(t, bdi_set_max_ratio(a, 50), -EINVAL);
	KEXPECT_EQ(t, bdi_set_max_ratio(b, 50), 0);
	KEXPECT_EQ(t, b->max_prop_frac, 512u);
	KEXPECT_EQ(t, bdi_set_min_ratio(b, 51), -EINVAL);

	/* An unregistered device gives its share back. */
	bdi_unregister(a);
	KEXPECT_EQ(t, a->min_ratio, 0u);
	KEXPECT_EQ(t, bdi_set_max_ratio(b, 100), 0);
	KEXPECT_EQ(t, bdi_set_min_ratio(b, 100), -EINVAL);
	KEXPECT_EQ(t, bdi_set_min_ratio(b, 99), 0);
	KEXPECT_EQ(t, bdi_set_min_ratio(b, 0), 0);
	bdi_unregister(b);
	bdi_put(a);
	bdi_put(b);
}

const ktest_case cases[] = {
	KTEST_CASE(registration_names_and_finds_devices),
	KTEST_CASE(attribute_files_read_and_set),
	KTEST_CASE(minimum_shares_stay_below_the_whole),
	{},
};

} // namespace

KTEST_SUITE(backing_dev, KTEST_LATE, cases);
