/*
 * Costs of the device model against the bare work each operation must do:
 * a kernfs lookup against a binary search of the same keys, a uevent
 * against building its environment, a platform device's life against the
 * kernfs nodes it makes, a number-map lookup among many ranges against
 * one range, and an open, read and close of a one-line attribute against
 * the same on a sequence file of the file layer.
 *
 * These operations take sleeping locks, so they are measured with
 * interrupts on.
 */
#include <vorix/cred.h>
#include <vorix/device.h>
#include <vorix/fs.h>
#include <vorix/kbench.h>
#include <vorix/kernfs.h>
#include <vorix/kobj_map.h>
#include <vorix/ktest.h>
#include <vorix/mutex.h>
#include <vorix/platform_device.h>
#include <vorix/seq_file.h>
#include <vorix/slab.h>
#include <vorix/sort.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>
#include <uapi/vorix/fcntl.h>

#include "../../../fs/tests/files_fixture.h"
#include "sysfs_access.h"

namespace {

/*
 * Hundredths of an instruction per call: the cheapest of several batches,
 * so that a batch the timer interrupt ran in does not count. A batch is a
 * fraction of a tick's worth of instructions.
 */
template <typename F>
u32 measure(F &&body, unsigned batch)
{
	constexpr int BATCHES = 24;
	u32 best = ~0u;

	body();
	for (int b = 0; b < BATCHES; b++) {
		u32 start = read_c0_count();
		for (unsigned i = 0; i < batch; i++) {
			body();
			asm volatile("" : "+r"(i)::"memory");
		}
		u32 used = read_c0_count() - start;
		if (used < best)
			best = used;
	}
	return kbench_ticks_to_centi(best, batch);
}

/* ---- kernfs lookup in a 1,000-entry directory ---- */

constexpr int NR_ENTRIES = 1000;

struct key {
	unsigned int hash;
	char name[12];
};

int key_cmp(const void *a, const void *b)
{
	auto *x = static_cast<const key *>(a);
	auto *y = static_cast<const key *>(b);

	if (x->hash != y->hash)
		return x->hash < y->hash ? -1 : 1;
	return strcmp(x->name, y->name);
}

/* The reference: hash the name, then a binary search of (hash, name). */
const key *search_keys(const key *keys, int n, const char *name)
{
	key k;
	k.hash = kernfs_name_hash(name, nullptr);
	int lo = 0;
	int hi = n - 1;

	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		int r = k.hash != keys[mid].hash ? (k.hash < keys[mid].hash ? -1 : 1) : strcmp(name, keys[mid].name);
		if (r == 0)
			return &keys[mid];
		if (r < 0)
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	return nullptr;
}

void kernfs_lookup_in_a_large_directory(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct kernfs_node *dir = kernfs_create_dir(sysfs_root_kn, "vorix-bench", 0755, nullptr);
	auto *keys = static_cast<key *>(kcalloc(NR_ENTRIES, sizeof(key), GFP_KERNEL));
	KTEST_SKIP_UNLESS(t, !IS_ERR_OR_NULL(dir) && keys, "no memory for the directory");
	kernfs_activate(dir);

	for (int i = 0; i < NR_ENTRIES; i++) {
		snprintf(keys[i].name, sizeof(keys[i].name), "e%d", i * 7919 % 100000);
		keys[i].hash = kernfs_name_hash(keys[i].name, nullptr);
		struct kernfs_node *kn = kernfs_create_dir(dir, keys[i].name, 0755, nullptr);
		KEXPECT_FALSE(t, IS_ERR(kn));
	}
	kernfs_activate(dir);
	sort(keys, NR_ENTRIES, sizeof(key), key_cmp, nullptr);

	const char *probe = keys[NR_ENTRIES / 3].name;
	u32 op = measure([&] { kernfs_put(kernfs_find_and_get(dir, probe)); }, 16);
	u32 limit = measure([&] { (void)search_keys(keys, NR_ENTRIES, probe); }, 16);
	KEXPECT_TRUE(t, search_keys(keys, NR_ENTRIES, probe) != nullptr);
	kbench_report_ratio("kernfs_lookup_1000", op, limit);

	kernfs_remove(dir);
	kfree(keys);
}

/* ---- uevents ---- */

void uevent_against_its_environment(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct platform_device *p = platform_device_register_simple("vorix-bench", PLATFORM_DEVID_NONE, nullptr, 0);
	KTEST_SKIP_UNLESS(t, !IS_ERR(p), "device not registered");
	struct kobject *kobj = &p->dev.kobj;
	u64 seq = 0;

	u32 op = measure([&] { (void)kobject_uevent_env(kobj, KOBJ_CHANGE, nullptr); }, 2);
	/* What the event needs whatever becomes of it: the variables. */
	u32 limit = measure(
		[&] {
			auto *env = static_cast<struct kobj_uevent_env *>(
				kmalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL));
			memset(env->argv, 0, sizeof(env->argv));
			env->envp[0] = nullptr;
			env->envp_idx = 0;
			env->buflen = 0;
			char *path = kobject_get_path(kobj, GFP_KERNEL);
			add_uevent_var(env, "ACTION=%s", "change");
			add_uevent_var(env, "DEVPATH=%s", path);
			add_uevent_var(env, "SUBSYSTEM=%s", "platform");
			devices_kset->uevent_ops->uevent(kobj, env);
			add_uevent_var(env, "SEQNUM=%llu", static_cast<unsigned long long>(++seq));
			kfree(path);
			kfree(env);
		},
		2);
	kbench_report_ratio("kobject_uevent_env", op, limit);
	platform_device_unregister(p);
}

/* ---- a platform device's life ---- */

const struct kernfs_ops bench_file_ops = {};

void platform_device_against_its_nodes(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct kernfs_node *devices_dir = kernfs_walk_and_get(sysfs_root_kn, "devices/platform");
	struct kernfs_node *bus_dir = kernfs_walk_and_get(sysfs_root_kn, "bus/platform/devices");
	struct kernfs_node *bus_top = kernfs_walk_and_get(sysfs_root_kn, "bus/platform");
	KTEST_SKIP_UNLESS(t, devices_dir && bus_dir && bus_top, "platform bus not in sysfs");

	u32 op = measure(
		[&] { platform_device_unregister(platform_device_register_simple("vorix-bench", -1, nullptr, 0)); },
		1);
	/* The same nodes made and removed directly: the directory, its
	 * uevent, modalias and driver_override files, the link from the bus
	 * and the subsystem link. */
	u32 limit = measure(
		[&] {
			struct kernfs_node *d = kernfs_create_dir(devices_dir, "vorix-bench", 0755, nullptr);
			static const char *const files[] = { "uevent", "modalias", "driver_override" };
			for (const char *f : files)
				__kernfs_create_file(d, f, 0644, GLOBAL_ROOT_UID, GLOBAL_ROOT_GID, 4096,
						     &bench_file_ops, nullptr, nullptr, nullptr);
			kernfs_create_link(d, "subsystem", bus_top);
			kernfs_create_link(bus_dir, "vorix-bench", d);
			kernfs_activate(d);
			kernfs_activate(bus_dir);
			kernfs_remove_by_name(bus_dir, "vorix-bench");
			kernfs_remove(d);
		},
		1);
	kbench_report_ratio("platform_device_register_unregister", op, limit);
	kernfs_put(devices_dir);
	kernfs_put(bus_dir);
	kernfs_put(bus_top);
}

/* ---- the number map ---- */

DEFINE_MUTEX(bench_map_lock);

struct kobject *bench_get(dev_t dev, int *index, void *data)
{
	return static_cast<struct kobject *>(data);
}

void number_map_lookup_among_many_ranges(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct kobj_map *one = kobj_map_init(bench_get, &bench_map_lock);
	struct kobj_map *many = kobj_map_init(bench_get, &bench_map_lock);
	KTEST_SKIP_UNLESS(t, one && many, "no memory for the maps");
	struct kobject dummy;
	int index;

	KEXPECT_EQ(t, kobj_map(one, MKDEV(100, 0), 16, nullptr, bench_get, nullptr, &dummy), 0);
	for (unsigned int major = 40; major < 40 + 64; major++)
		KEXPECT_EQ(t, kobj_map(many, MKDEV(major, 0), 16, nullptr, bench_get, nullptr, &dummy), 0);

	u32 op = measure([&] { (void)kobj_lookup(many, MKDEV(100, 5), &index); }, 32);
	u32 limit = measure([&] { (void)kobj_lookup(one, MKDEV(100, 5), &index); }, 32);
	kbench_report_ratio("kobj_lookup_64_ranges", op, limit);
	/* The maps themselves have no destructor; their ranges go. */
	kobj_unmap(one, MKDEV(100, 0), 16);
	for (unsigned int major = 40; major < 40 + 64; major++)
		kobj_unmap(many, MKDEV(major, 0), 16);
}

/* ---- open, read and close of a one-line attribute ---- */

const char bench_line[] = "0123456789abcdef\n";

ssize_t bench_line_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%s", bench_line);
}

struct kobj_attribute bench_line_attr = __ATTR(line, 0444, bench_line_show, nullptr);

/* The same text from a sequence file of the file layer. */
int bench_seq_show(struct seq_file *m, void *v)
{
	seq_printf(m, "%s", bench_line);
	return 0;
}

int bench_seq_open(struct inode *inode, struct file *file) { return single_open(file, bench_seq_show, nullptr); }

constexpr struct file_operations bench_seq_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = bench_seq_open,
	.release = single_release,
};

/* Open an already looked-up path, read it whole, close it. */
ssize_t open_read_close(const struct path *p, char *buf)
{
	struct file *f = dentry_open(p, O_RDONLY, current_cred());
	loff_t pos = 0;
	ssize_t n;

	if (IS_ERR(f))
		return PTR_ERR(f);
	n = kernel_read(f, buf, 64, &pos);
	__fput_sync(f);
	return n;
}

void sysfs_read_against_a_sequence_file(ktest *t)
{
	KBENCH_REQUIRE_COUNTED_CLOCK(t);
	struct kobject *k = kobject_create_and_add("vorix-bench", nullptr);
	KTEST_SKIP_UNLESS(t, k, "no kobject");
	KASSERT_EQ(t, sysfs_create_file(k, &bench_line_attr.attr), 0);
	files_fixture::object *o = files_fixture::new_object(S_IFREG | 0444, &bench_seq_fops);
	sysfs_access::sysfs_mount sm;
	struct path attr_path;
	KASSERT_TRUE(t, o && sm.m);
	KASSERT_EQ(t, sm.lookup("vorix-bench/line", 0, &attr_path), 0);
	char buf[64];

	KEXPECT_EQ(t, open_read_close(&attr_path, buf), static_cast<ssize_t>(sizeof(bench_line) - 1));
	KEXPECT_EQ(t, memcmp(buf, bench_line, sizeof(bench_line) - 1), 0);
	KEXPECT_EQ(t, open_read_close(&o->path, buf), static_cast<ssize_t>(sizeof(bench_line) - 1));

	u32 op = kbench_measure_sleepable([&] { (void)open_read_close(&attr_path, buf); }, 16);
	u32 limit = kbench_measure_sleepable([&] { (void)open_read_close(&o->path, buf); }, 16);
	kbench_report_ratio("sysfs_open_read_close", op, limit);

	path_put(&attr_path);
	files_fixture::free_object(o);
	kobject_put(k);
}

const ktest_case cases[] = {
	KTEST_CASE(kernfs_lookup_in_a_large_directory),
	KTEST_CASE(uevent_against_its_environment),
	KTEST_CASE(platform_device_against_its_nodes),
	KTEST_CASE(number_map_lookup_among_many_ranges),
	KTEST_CASE(sysfs_read_against_a_sequence_file),
	{},
};

} // namespace

KTEST_SUITE(driver_core_bench, KTEST_LATE, cases);
