/*
 * The initial root file system and, when the archive brings no first
 * program, mounting the real root: the device named by "root=", tried
 * with each candidate file-system type, mounted on "/root" and then moved
 * over "/".
 */
#include <vorix/async.h>
#include <vorix/cmdline.h>
#include <vorix/device.h>
#include <vorix/device/driver.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/fs_context.h>
#include <vorix/gfp.h>
#include <vorix/init.h>
#include <vorix/init_syscalls.h>
#include <vorix/initrd.h>
#include <vorix/kdev_t.h>
#include <vorix/kstrtox.h>
#include <vorix/mm.h>
#include <vorix/panic.h>
#include <vorix/path.h>
#include <vorix/printk.h>
#include <vorix/ramfs.h>
#include <vorix/root_dev.h>
#include <vorix/sched.h>
#include <vorix/shmem_fs.h>
#include <vorix/fs_struct.h>
#include <vorix/stat.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>
#include <uapi/vorix/stat.h>

#include "../fs/internal.h"
#include "../fs/mount.h"
#include "do_mounts.h"

dev_t ROOT_DEV;
int root_mountflags = MF_READ_ONLY | MF_SILENT;

namespace {

__initdata char saved_root_name[64];
__initdata char *root_fs_names;
__initdata char *root_mount_data;
/* Milliseconds; -1 waits for ever. */
__initdata int root_wait;
__initdata int root_delay;
__initdata bool is_tmpfs;

int __init load_ramdisk(char *)
{
	pr_warn("ignoring the deprecated load_ramdisk= option\n");
	return 1;
}
__setup("load_ramdisk=", load_ramdisk);

int __init readonly(char *str)
{
	if (*str)
		return 0;
	root_mountflags |= MF_READ_ONLY;
	return 1;
}
__setup("ro", readonly);

int __init readwrite(char *str)
{
	if (*str)
		return 0;
	root_mountflags &= ~MF_READ_ONLY;
	return 1;
}
__setup("rw", readwrite);

int __init root_dev_setup(char *line)
{
	strscpy(saved_root_name, line, sizeof(saved_root_name));
	return 1;
}
__setup("root=", root_dev_setup);

int __init rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait = -1;
	return 1;
}
__setup("rootwait", rootwait_setup);

int __init rootwait_timeout_setup(char *str)
{
	int sec;

	if (kstrtoint(str, 0, &sec) || sec < 0) {
		pr_warn("ignoring invalid rootwait value\n");
		root_wait = -1;
		return 1;
	}
	if (static_cast<long long>(sec) * 1000 > 0x7fffffff) {
		pr_warn("ignoring excessive rootwait value\n");
		root_wait = -1;
		return 1;
	}
	root_wait = sec * 1000;
	return 1;
}
__setup("rootwait=", rootwait_timeout_setup);

int __init root_data_setup(char *str)
{
	root_mount_data = str;
	return 1;
}
__setup("rootflags=", root_data_setup);

int __init fs_names_setup(char *str)
{
	root_fs_names = str;
	return 1;
}
__setup("rootfstype=", fs_names_setup);

int __init root_delay_setup(char *str)
{
	root_delay = static_cast<int>(simple_strtoul(str, nullptr, 0));
	return 1;
}
__setup("rootdelay=", root_delay_setup);

/* Turns a comma-separated list into zero-separated names in a buffer of
 * size bytes; returns how many there are, empty ones included. */
int __init split_fs_names(char *page, size_t size, const char *names)
{
	int count = 1;

	strscpy(page, names, size);
	for (char *p = page; *p; p++) {
		if (*p == ',') {
			*p = '\0';
			count++;
		}
	}
	return count;
}

int __init do_mount_root(const char *name, const char *fs, const int flags, const void *data)
{
	struct super_block *s;
	struct page *p = nullptr;
	char *data_page = nullptr;
	int ret;

	if (data) {
		/* The file system may parse the options in place: a page of
		 * its own, zero-padded. */
		p = alloc_page(GFP_KERNEL);
		if (!p)
			return -ENOMEM;
		data_page = static_cast<char *>(page_address(p));
		strscpy_pad(data_page, static_cast<const char *>(data), PAGE_SIZE);
	}

	ret = init_mount(name, "/root", fs, static_cast<unsigned long>(flags), data_page);
	if (ret)
		goto out;

	ret = init_chdir("/root");
	if (ret)
		goto out;
	s = current->fs->pwd.dentry->d_sb;
	ROOT_DEV = s->s_dev;
	pr_info("VFS: Mounted root (%s filesystem)%s on device %u:%u.\n", s->s_type->name,
		sb_rdonly(s) ? " readonly" : "", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
out:
	if (p)
		put_page(p);
	return ret;
}

/* Panics: nothing can go on without a root. */
[[noreturn]] void __init no_root(const char *b)
{
	pr_emerg("VFS: Unable to mount root fs on %s\n", b);
	pr_emerg("User configuration error - no valid root filesystem found\n");
	panic("Invalid configuration from end user prevents continuing");
}

/* The types to try, zero-separated, and their number: the "rootfstype="
 * list, else every type that needs a block device. */
int __init root_types(char *page, size_t size, bool from_option)
{
	if (from_option)
		return split_fs_names(page, size, root_fs_names);
	return list_bdev_fs_names(page, size);
}

char *__init next_name(char *p) { return p + strlen(p) + 1; }

void __init mount_root_generic(const char *name, const char *pretty_name, int flags)
{
	struct page *page = alloc_page(GFP_KERNEL);
	char *fs_names = page ? static_cast<char *>(page_address(page)) : nullptr;
	char b[32];
	int err, count;
	char *p;

	snprintf(b, sizeof(b), "unknown-block(%u,%u)", MAJOR(ROOT_DEV), MINOR(ROOT_DEV));
	if (!fs_names)
		no_root(b);
	count = root_types(fs_names, PAGE_SIZE, root_fs_names != nullptr);
retry:
	p = fs_names;
	for (int i = 0; i < count; i++, p = next_name(p)) {
		if (!*p)
			continue;
		err = do_mount_root(name, p, flags, root_mount_data);
		switch (err) {
		case 0:
			put_page(page);
			return;
		case -EACCES:
		case -EINVAL:
			continue;
		}
		/* The device itself is the trouble: say what exists. */
		printk("VFS: Cannot open root device \"%s\" or %s: error %d\n", pretty_name, b, err);
		printk("Please append a correct \"root=\" boot option; here are the available partitions:\n");
		printk_all_partitions();

		if (root_fs_names)
			count = root_types(fs_names, PAGE_SIZE, false);
		if (count <= 0) {
			pr_err("Can't find any bdev filesystem to be used for mount!\n");
		} else {
			pr_err("List of all bdev filesystems:\n");
			p = fs_names;
			for (int i = 0; i < count; i++, p = next_name(p))
				pr_err(" %s", p);
			pr_err("\n");
		}
		no_root(b);
	}
	/* Every type refused the device as given: once more read-only. */
	if (!(flags & MF_READ_ONLY)) {
		flags |= MF_READ_ONLY;
		goto retry;
	}

	printk("List of all partitions:\n");
	printk_all_partitions();
	printk("No filesystem could mount root, tried: ");
	p = fs_names;
	for (int i = 0; i < count; i++, p = next_name(p)) {
		if (*p)
			pr_cont(" %s", p);
	}
	pr_cont("\n");
	no_root(b);
}

/* A root without a block device: "root=" names what the types given by
 * "rootfstype=" mount by name. True once one of them mounted it. */
bool __init mount_nodev_root(const char *root_device_name)
{
	struct page *page = alloc_page(GFP_KERNEL);
	bool mounted = false;

	if (!page)
		return false;
	char *fs_names = static_cast<char *>(page_address(page));
	int count = split_fs_names(fs_names, PAGE_SIZE, root_fs_names);
	char *p = fs_names;

	for (int i = 0; i < count && !mounted; i++, p = next_name(p)) {
		if (!*p)
			continue;
		struct file_system_type *fs_type = get_fs_type(p);
		if (!fs_type)
			continue;
		bool nodev = !(fs_type->fs_flags & FS_REQUIRES_DEV);
		put_filesystem(fs_type);
		if (nodev && do_mount_root(root_device_name, p, root_mountflags, root_mount_data) == 0)
			mounted = true;
	}
	put_page(page);
	return mounted;
}

int __init create_dev(const char *name, dev_t dev)
{
	(void)init_unlink(name);
	return init_mknod(name, S_IFBLK | 0600, new_encode_dev(dev));
}

void __init mount_nfs_root_or_stay(void)
{
	char *root_dev, *root_data;
	unsigned int timeout = 5;

	if (nfs_root_data(&root_dev, &root_data) == 0) {
		for (int tries = 0;; tries++) {
			if (do_mount_root(root_dev, "nfs", root_mountflags, root_data) == 0)
				return;
			if (tries == 5)
				break;
			ssleep(timeout);
			timeout <<= 1;
			if (timeout > 30)
				timeout = 30;
		}
	}
	pr_err("VFS: Unable to mount root fs via NFS.\n");
}

void __init mount_root(const char *root_device_name)
{
	switch (ROOT_DEV) {
	case Root_NFS:
		mount_nfs_root_or_stay();
		return;
	case Root_CIFS:
		/* No SMB root: the initial root stays. */
		return;
	case Root_Generic:
		mount_root_generic(root_device_name, root_device_name, root_mountflags);
		return;
	case 0:
		if (root_device_name && *root_device_name && root_fs_names && mount_nodev_root(root_device_name))
			return;
		[[fallthrough]];
	default: {
		int err = create_dev("/dev/root", ROOT_DEV);

		if (err < 0)
			pr_emerg("Failed to create /dev/root: %d\n", err);
		mount_root_generic("/dev/root", root_device_name, root_mountflags);
		return;
	}
	}
}

/* RAM disk set-up: the deprecated image path. */
__initdata int mount_initrd = 1;

int __init no_initrd(char *)
{
	mount_initrd = 0;
	return 1;
}
__setup("noinitrd", no_initrd);

__initdata int rd_image_start;

int __init ramdisk_start_setup(char *str)
{
	rd_image_start = static_cast<int>(simple_strtol(str, nullptr, 0));
	return 1;
}
__setup("ramdisk_start=", ramdisk_start_setup);

int __init prompt_ramdisk(char *)
{
	pr_warn("ignoring the deprecated prompt_ramdisk= option\n");
	return 1;
}
__setup("prompt_ramdisk=", prompt_ramdisk);

/* "initrd=" and "initrdmem=": a start and a size separated by a comma. */
int __init early_initrdmem(char *p)
{
	if (!p)
		return -EINVAL;
	char *endp;
	phys_addr_t start = static_cast<phys_addr_t>(memparse(p, &endp));
	if (*endp == ',') {
		unsigned long size = static_cast<unsigned long>(memparse(endp + 1, nullptr));
		phys_initrd_start = start;
		phys_initrd_size = size;
	}
	return 0;
}
early_param("initrdmem", early_initrdmem);

int __init early_initrd(char *p)
{
	return early_initrdmem(p);
}
early_param("initrd", early_initrd);

/* True when the old RAM-disk image took over the whole root change. */
bool __init initrd_load(const char *)
{
	/* CALL SITE: with mount_initrd set, rd_load_image of "/initrd.image"
	 * into "/dev/ram" (from block rd_image_start) and the hand-over to
	 * "/vorixrc" come with the RAM disk driver; until then no image loads
	 * and the named root is mounted. */
	(void)init_unlink("/initrd.image");
	return false;
}

} // namespace

void __init init_rootfs(void)
{
	if (!saved_root_name[0] && (!root_fs_names || strstr(root_fs_names, "tmpfs")))
		is_tmpfs = true;
	else if (saved_root_name[0] && root_fs_names && strstr(root_fs_names, "tmpfs"))
		is_tmpfs = true;
}

static int rootfs_init_fs_context(struct fs_context *fc)
{
	if (is_tmpfs)
		return shmem_init_fs_context(fc);
	return ramfs_init_fs_context(fc);
}

struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.init_fs_context = rootfs_init_fs_context,
	.kill_sb = kill_litter_super,
};

void __init prepare_namespace(void)
{
	if (root_delay) {
		pr_info("Waiting %d sec before mounting root device...\n", root_delay);
		ssleep(static_cast<unsigned int>(root_delay));
	}

	/* Devices found asynchronously must be there before the root is
	 * looked for. */
	wait_for_device_probe();
	md_run_setup();

	if (saved_root_name[0]) {
		if (!strncmp(saved_root_name, "mtd", 3) || !strncmp(saved_root_name, "ubi", 3)) {
			ROOT_DEV = Root_Generic;
		} else if (!strcmp(saved_root_name, "/dev/nfs")) {
			ROOT_DEV = Root_NFS;
		} else if (!strcmp(saved_root_name, "/dev/cifs")) {
			ROOT_DEV = Root_CIFS;
		} else if (!strcmp(saved_root_name, "/dev/ram")) {
			ROOT_DEV = Root_RAM0;
		} else {
			int err = early_lookup_bdev(saved_root_name, &ROOT_DEV);

			if (err) {
				ROOT_DEV = 0;
				if (err == -EINVAL && root_wait) {
					pr_err("Disabling rootwait; root= is invalid.\n");
					root_wait = 0;
				}
			}
		}
	}

	if (initrd_load(saved_root_name))
		goto out;

	if (root_wait && !ROOT_DEV) {
		ktime_t end = ktime_get_raw() + ms_to_ktime(static_cast<u64>(root_wait));

		pr_info("Waiting for root device %s...\n", saved_root_name);
		while (!driver_probe_done() || early_lookup_bdev(saved_root_name, &ROOT_DEV) < 0) {
			msleep(5);
			if (root_wait > 0 && ktime_after(ktime_get_raw(), end))
				break;
		}
		async_synchronize_full();
	}

	mount_root(saved_root_name);
out:
	(void)devtmpfs_mount();
	(void)init_mount(".", "/", nullptr, MF_MOVE, nullptr);
	(void)init_chroot(".");
}
