/* /sys/kernel: what other areas hang their directories off, and a few
 * files describing the running image. */
#include <vorix/capability.h>
#include <vorix/buildid.h>
#include <vorix/init.h>
#include <vorix/kobject.h>
#include <vorix/kstrtox.h>
#include <vorix/rcupdate.h>
#include <vorix/string.h>
#include <vorix/sysfs.h>

extern "C" {
constinit struct kobject *kernel_kobj;
}

#define KERNEL_ATTR_RO(_name) static struct kobj_attribute _name##_attr = __ATTR_RO(_name)
#define KERNEL_ATTR_RW(_name) static struct kobj_attribute _name##_attr = __ATTR_RW(_name)

static ssize_t uevent_seqnum_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%llu\n", static_cast<unsigned long long>(uevent_seqnum));
}
KERNEL_ATTR_RO(uevent_seqnum);

static ssize_t cpu_byteorder_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%s\n", "big");
}
KERNEL_ATTR_RO(cpu_byteorder);

static ssize_t address_bits_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%zu\n", sizeof(void *) * 8);
}
KERNEL_ATTR_RO(address_bits);

static ssize_t profiling_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	/* CALL SITE: prof_on once profiling exists; until then it is off. */
	return sysfs_emit(buf, "%d\n", 0);
}

static ssize_t profiling_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	/* CALL SITE: -EEXIST while prof_on, else profile_setup(buf),
	 * profile_init() and create_proc_profile() once profiling exists;
	 * until then there is nothing to enable. */
	return -EOPNOTSUPP;
}
KERNEL_ATTR_RW(profiling);

static ssize_t fscaps_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%d\n", file_caps_enabled);
}
KERNEL_ATTR_RO(fscaps);

static ssize_t rcu_expedited_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%d\n", READ_ONCE(rcu_expedited));
}

static ssize_t rcu_expedited_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				   size_t count)
{
	if (kstrtoint(buf, 0, &rcu_expedited))
		return -EINVAL;
	return count;
}
KERNEL_ATTR_RW(rcu_expedited);

static ssize_t rcu_normal_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sysfs_emit(buf, "%d\n", READ_ONCE(rcu_normal));
}

static ssize_t rcu_normal_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	if (kstrtoint(buf, 0, &rcu_normal))
		return -EINVAL;
	return count;
}
KERNEL_ATTR_RW(rcu_normal);

/* CALL SITE: the vmcoreinfo file ("%pa %x" of paddr_vmcoreinfo_note() and
 * VMCOREINFO_NOTE_SIZE) once crash notes exist. */

static ssize_t notes_read(struct file *filp, struct kobject *kobj, struct bin_attribute *bin_attr, char *buf,
			  loff_t off, size_t count)
{
	/* The sysfs layer bounds off and count by the size. */
	memcpy(buf, &__start_notes[off], count);
	return count;
}

static struct bin_attribute notes_attr = {
	.attr = { .name = "notes", .mode = 0444 },
	.size = 0,
	.read = notes_read,
};

static struct attribute *kernel_attrs[] = {
	&fscaps_attr.attr,
	&uevent_seqnum_attr.attr,
	&cpu_byteorder_attr.attr,
	&address_bits_attr.attr,
	&profiling_attr.attr,
	&rcu_expedited_attr.attr,
	&rcu_normal_attr.attr,
	nullptr,
};

static const struct attribute_group kernel_attr_group = {
	.attrs = kernel_attrs,
};

static int __init ksysfs_init(void)
{
	int error;

	kernel_kobj = kobject_create_and_add("kernel", nullptr);
	if (!kernel_kobj) {
		error = -ENOMEM;
		goto exit;
	}
	error = sysfs_create_group(kernel_kobj, &kernel_attr_group);
	if (error)
		goto kset_exit;

	notes_attr.size = __stop_notes - __start_notes;
	error = sysfs_create_bin_file(kernel_kobj, &notes_attr);
	if (error)
		goto group_exit;
	return 0;

group_exit:
	sysfs_remove_group(kernel_kobj, &kernel_attr_group);
kset_exit:
	kobject_put(kernel_kobj);
exit:
	return error;
}
core_initcall(ksysfs_init);
