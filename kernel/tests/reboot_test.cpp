/* Restart, halt and power-off: the system-off handler registry with its
 * priorities and slots, the legacy power-off hook, and "reboot=". */
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/gfp.h>
#include <vorix/kernfs.h>
#include <vorix/kobject.h>
#include <vorix/platform_device.h>
#include <vorix/sprintf.h>
#include <vorix/kernel.h>
#include <vorix/ktest.h>
#include <vorix/reboot.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>
#include <uapi/vorix/fcntl.h>

#include "../../drivers/base/tests/sysfs_access.h"

namespace {

char call_log[16];
unsigned call_count;
sys_off_data last_data;

void log_reset()
{
	memset(call_log, 0, sizeof(call_log));
	call_count = 0;
	memset(&last_data, 0, sizeof(last_data));
}

/* cb_data is the letter the callback logs. */
int logging_cb(sys_off_data *data)
{
	if (call_count < sizeof(call_log) - 1)
		call_log[call_count] = static_cast<char>(reinterpret_cast<uintptr_t>(data->cb_data));
	call_count++;
	last_data = *data;
	return NOTIFIER_DONE;
}

void *letter(char c)
{
	return reinterpret_cast<void *>(static_cast<uintptr_t>(c));
}

void platform_off_a() {}
void platform_off_b() {}

void sys_off_handlers_run_by_priority_with_their_data(ktest *t)
{
	log_reset();
	struct {
		int prio;
		char id;
	} const rows[] = {{0, 'd'}, {5, 'b'}, {-7, 'e'}, {100, 'a'}, {0, 'c'}};
	sys_off_handler *h[ARRAY_SIZE(rows)];
	for (size_t i = 0; i < ARRAY_SIZE(rows); i++) {
		h[i] = register_sys_off_handler(SYS_OFF_MODE_RESTART_PREPARE, rows[i].prio, logging_cb,
						letter(rows[i].id));
		KASSERT_TRUE(t, !IS_ERR(h[i]));
		KEXPECT_TRUE(t, h[i]->blocking);
	}
	blocking_notifier_call_chain(&restart_prep_handler_list, 0, nullptr);
	/* Higher first; equal priorities in the order they joined. */
	KEXPECT_STREQ(t, call_log, "abdce");
	KEXPECT_EQ(t, last_data.mode, 0);
	KEXPECT_TRUE(t, last_data.cmd == nullptr);

	/* Prepare handlers sit on their own chain only. */
	log_reset();
	blocking_notifier_call_chain(&power_off_prep_handler_list, 0, nullptr);
	KEXPECT_EQ(t, call_count, 0u);

	for (sys_off_handler *x : h)
		unregister_sys_off_handler(x);
	log_reset();
	blocking_notifier_call_chain(&restart_prep_handler_list, 0, nullptr);
	KEXPECT_EQ(t, call_count, 0u);
}

void restart_handlers_see_the_mode_and_command(ktest *t)
{
	log_reset();
	sys_off_handler *h = register_sys_off_handler(SYS_OFF_MODE_RESTART, 77, logging_cb, letter('r'));
	KASSERT_TRUE(t, !IS_ERR(h));
	KEXPECT_FALSE(t, h->blocking);
	/* Run the handler alone: the board's own restart handler must not. */
	h->nb.notifier_call(&h->nb, REBOOT_HARD, const_cast<char *>("bootloader"));
	KEXPECT_EQ(t, last_data.mode, REBOOT_HARD);
	KEXPECT_STREQ(t, last_data.cmd, "bootloader");
	KEXPECT_TRUE(t, last_data.cb_data == letter('r'));
	unregister_sys_off_handler(h);
}

void unique_priorities_and_the_platform_slot(ktest *t)
{
	struct {
		const char *what;
		sys_off_mode mode;
		int prio;
		long first, second; /* 0 or the error of each registration */
	} const rows[] = {
		{"default slot shared", SYS_OFF_MODE_POWER_OFF_PREPARE, SYS_OFF_PRIO_DEFAULT, 0, 0},
		{"priority 5 unique", SYS_OFF_MODE_POWER_OFF_PREPARE, 5, 0, -EBUSY},
		{"restart priority unique", SYS_OFF_MODE_RESTART, 5, 0, -EBUSY},
		{"platform slot single", SYS_OFF_MODE_RESTART_PREPARE, SYS_OFF_PRIO_PLATFORM, 0, -EBUSY},
		{"bad mode", static_cast<sys_off_mode>(9), 1, -EINVAL, -EINVAL},
	};
	for (auto &r : rows) {
		sys_off_handler *a = register_sys_off_handler(r.mode, r.prio, logging_cb, letter('x'));
		sys_off_handler *b = register_sys_off_handler(r.mode, r.prio, logging_cb, letter('y'));
		long ea = IS_ERR(a) ? PTR_ERR(a) : 0, eb = IS_ERR(b) ? PTR_ERR(b) : 0;
		if (ea != r.first || eb != r.second)
			ktest_fail(t, __FILE__, __LINE__, "%s: got %ld, %ld; want %ld, %ld", r.what, ea, eb,
				   r.first, r.second);
		unregister_sys_off_handler(b);
		unregister_sys_off_handler(a);
	}

	/* The slot is free again once its holder leaves. */
	sys_off_handler *p = register_sys_off_handler(SYS_OFF_MODE_RESTART_PREPARE, SYS_OFF_PRIO_PLATFORM,
						      logging_cb, letter('p'));
	KEXPECT_FALSE(t, IS_ERR(p));
	unregister_sys_off_handler(p);
	unregister_sys_off_handler(nullptr);
	unregister_sys_off_handler(static_cast<sys_off_handler *>(ERR_PTR(-EINVAL)));
}

void platform_power_off_slot_holds_one_routine(ktest *t)
{
	/* The board may already use the slot: then only refusal is checkable. */
	int first = register_platform_power_off(platform_off_a);
	KEXPECT_TRUE(t, first == 0 || first == -EBUSY);
	KEXPECT_EQ(t, register_platform_power_off(platform_off_b), -EBUSY);
	if (first)
		return;
	KEXPECT_TRUE(t, kernel_can_power_off());
	/* Leaving with another routine's name leaves the slot taken. */
	unregister_platform_power_off(platform_off_b);
	KEXPECT_EQ(t, register_platform_power_off(platform_off_b), -EBUSY);
	unregister_platform_power_off(platform_off_a);
	KEXPECT_EQ(t, register_platform_power_off(platform_off_b), 0);
	unregister_platform_power_off(platform_off_b);
}

unsigned legacy_calls;
void legacy_off() { legacy_calls++; }

void legacy_hook_runs_as_a_power_off_handler(ktest *t)
{
	KTEST_SKIP_UNLESS(t, atomic_notifier_call_chain_is_empty(&power_off_handler_list),
			  "a power-off handler is registered: running the chain would stop the board");
	void (*saved)(void) = pm_power_off;
	pm_power_off = nullptr;
	KEXPECT_FALSE(t, kernel_can_power_off());
	do_kernel_power_off();

	pm_power_off = legacy_off;
	legacy_calls = 0;
	KEXPECT_TRUE(t, kernel_can_power_off());
	do_kernel_power_off();
	KEXPECT_EQ(t, legacy_calls, 1u);
	/* The temporary handler is gone again. */
	KEXPECT_TRUE(t, atomic_notifier_call_chain_is_empty(&power_off_handler_list));
	pm_power_off = saved;
}

void reboot_option_table(ktest *t)
{
	struct {
		const char *text;
		enum reboot_mode mode, panic_mode;
		int cpu;
		enum reboot_type type;
		int force;
		bool ignored_cpu; /* prints the "Ignoring the CPU number" error */
	} const rows[] = {
		{"panic_warm,s0", REBOOT_COLD, REBOOT_WARM, 0, BOOT_ACPI, 0, false},
		{"s5", REBOOT_COLD, REBOOT_UNDEFINED, 0, BOOT_ACPI, 0, true},
		{"smp", REBOOT_SOFT, REBOOT_UNDEFINED, 0, BOOT_ACPI, 0, false},
		{"smp0x0", REBOOT_COLD, REBOOT_UNDEFINED, 0, BOOT_ACPI, 0, false},
		{"hard,gpio", REBOOT_GPIO, REBOOT_UNDEFINED, 0, BOOT_ACPI, 0, false},
		{"w,b,f", REBOOT_WARM, REBOOT_UNDEFINED, 0, BOOT_BIOS, 1, false},
		{"d,q,x", REBOOT_COLD, REBOOT_UNDEFINED, 0, BOOT_ACPI, 0, false},
		{"panic_hard,t,soft", REBOOT_SOFT, REBOOT_HARD, 0, BOOT_TRIPLE, 0, false},
	};
	enum reboot_mode saved_mode = reboot_mode, saved_panic = panic_reboot_mode;
	int saved_cpu = reboot_cpu, saved_default = reboot_default, saved_force = reboot_force;
	enum reboot_type saved_type = reboot_type;

	for (auto &r : rows) {
		reboot_mode = REBOOT_COLD;
		panic_reboot_mode = REBOOT_UNDEFINED;
		reboot_cpu = 0;
		reboot_type = BOOT_ACPI;
		reboot_force = 0;
		reboot_default = 1;
		char buf[32];
		strscpy(buf, r.text, sizeof(buf));
		u64 mark = ktest_log_mark();
		KEXPECT_EQ(t, reboot_setup(buf), 1);
		bool ignored = ktest_logged_since(mark, "reboot: Ignoring the CPU number in reboot= option. CPU 5 exceeds possible cpu number") > 0;
		if (reboot_mode != r.mode || panic_reboot_mode != r.panic_mode || reboot_cpu != r.cpu ||
		    reboot_type != r.type || reboot_force != r.force || reboot_default != 0 ||
		    ignored != r.ignored_cpu)
			ktest_fail(t, __FILE__, __LINE__,
				   "\"%s\": mode %d panic %d cpu %d type %c force %d default %d ignored %d",
				   r.text, reboot_mode, panic_reboot_mode, reboot_cpu, reboot_type, reboot_force,
				   reboot_default, ignored);
	}

	reboot_mode = saved_mode;
	panic_reboot_mode = saved_panic;
	reboot_cpu = saved_cpu;
	reboot_default = saved_default;
	reboot_force = saved_force;
	reboot_type = saved_type;
}

/* The files of /sys/kernel/reboot, opened, read or written and closed
 * through a mount of sysfs. */
ssize_t sysfs_io(struct kernfs_node *kn, char *page, const char *text)
{
	char path[64];
	int len = kernfs_path_from_node(kn, sysfs_root_kn, path, sizeof(path));

	if (len < 0)
		return len;
	if (!text) {
		memset(page, 0, PAGE_SIZE);
		return sysfs_access::with_open_file(path + 1, O_RDONLY, [&](struct file *f) {
			loff_t pos = 0;
			return kernel_read(f, page, PAGE_SIZE - 1, &pos);
		});
	}
	return sysfs_access::sysfs_write(path + 1, text);
}

void sys_kernel_reboot_files(ktest *t)
{
	KTEST_SKIP_UNLESS(t, kernel_kobj != nullptr, "no /sys/kernel");
	struct kernfs_node *mode = kernfs_walk_and_get(kernel_kobj->sd, "reboot/mode");
	struct kernfs_node *cpu = kernfs_walk_and_get(kernel_kobj->sd, "reboot/cpu");
	KTEST_SKIP_UNLESS(t, mode && cpu, "/sys/kernel/reboot is not there yet");
	KEXPECT_EQ(t, static_cast<int>(mode->mode & 0777), 0644);
	char *page = reinterpret_cast<char *>(get_zeroed_page(GFP_KERNEL));
	KASSERT_TRUE(t, page != nullptr);

	enum reboot_mode saved_mode = reboot_mode;
	int saved_cpu = reboot_cpu, saved_default = reboot_default;

	reboot_mode = REBOOT_COLD;
	KEXPECT_EQ(t, sysfs_io(mode, page, nullptr), 5);
	KEXPECT_STREQ(t, page, "cold\n");

	struct {
		const char *text;
		ssize_t ret;
		const char *reads;
	} const rows[] = {
		{"warm\n", 5, "warm\n"},
		{"coldest", 7, "cold\n"}, /* a prefix of the keyword's length */
		{"gpio", 4, "gpio\n"},
		{"col", -EINVAL, "gpio\n"},
		{"bogus", -EINVAL, "gpio\n"},
	};
	for (auto &r : rows) {
		reboot_default = 1;
		ssize_t ret = sysfs_io(mode, page, r.text);
		sysfs_io(mode, page, nullptr);
		if (ret != r.ret || strcmp(page, r.reads) || (ret > 0 && reboot_default))
			ktest_fail(t, __FILE__, __LINE__, "'%s': %d, reads '%s'", r.text, static_cast<int>(ret), page);
	}
	reboot_mode = static_cast<enum reboot_mode>(7);
	sysfs_io(mode, page, nullptr);
	KEXPECT_STREQ(t, page, "undefined\n");

	/* The CPU: only possible ones. */
	KEXPECT_EQ(t, sysfs_io(cpu, page, "0"), 1);
	sysfs_io(cpu, page, nullptr);
	KEXPECT_STREQ(t, page, "0\n");
	char too_big[16];
	snprintf(too_big, sizeof(too_big), "%u", num_possible_cpus());
	KEXPECT_EQ(t, sysfs_io(cpu, page, too_big), -ERANGE);
	KEXPECT_EQ(t, sysfs_io(cpu, page, "x"), -EINVAL);

	reboot_mode = saved_mode;
	reboot_cpu = saved_cpu;
	reboot_default = saved_default;
	kernfs_put(mode);
	kernfs_put(cpu);
	free_page(reinterpret_cast<unsigned long>(page));
}

int quiet_reboot_notifier(struct notifier_block *, unsigned long, void *)
{
	return NOTIFIER_DONE;
}

/* Handlers registered for a device go when the device does. */
void device_managed_handlers_go_with_the_device(ktest *t)
{
	struct platform_device *pdev = platform_device_register_simple("ktest-reboot", PLATFORM_DEVID_NONE, nullptr, 0);
	KASSERT_TRUE(t, !IS_ERR(pdev));
	log_reset();
	KEXPECT_EQ(t, devm_register_sys_off_handler(&pdev->dev, SYS_OFF_MODE_RESTART_PREPARE, 3, logging_cb,
						    letter('m')), 0);
	static struct notifier_block nb = {};
	nb.notifier_call = quiet_reboot_notifier;
	KEXPECT_EQ(t, devm_register_reboot_notifier(&pdev->dev, &nb), 0);
	/* A bad mode is refused and leaves nothing behind. */
	KEXPECT_EQ(t, devm_register_sys_off_handler(&pdev->dev, static_cast<enum sys_off_mode>(99), 0, logging_cb,
						    nullptr), -EINVAL);
	blocking_notifier_call_chain(&restart_prep_handler_list, 0, nullptr);
	KEXPECT_STREQ(t, call_log, "m");

	platform_device_unregister(pdev);
	log_reset();
	blocking_notifier_call_chain(&restart_prep_handler_list, 0, nullptr);
	KEXPECT_EQ(t, call_count, 0u);
	/* Already gone from the reboot chain. */
	KEXPECT_EQ(t, unregister_reboot_notifier(&nb), -ENOENT);
}

const ktest_case cases[] = {
	KTEST_CASE(sys_off_handlers_run_by_priority_with_their_data),
	KTEST_CASE(restart_handlers_see_the_mode_and_command),
	KTEST_CASE(unique_priorities_and_the_platform_slot),
	KTEST_CASE(platform_power_off_slot_holds_one_routine),
	KTEST_CASE(legacy_hook_runs_as_a_power_off_handler),
	KTEST_CASE(reboot_option_table),
	KTEST_CASE(sys_kernel_reboot_files),
	KTEST_CASE(device_managed_handlers_go_with_the_device),
	{},
};

} // namespace

KTEST_SUITE(reboot, KTEST_LATE, cases);
