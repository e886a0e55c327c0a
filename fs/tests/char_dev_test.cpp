/*
 * The character-device registry: dynamic majors in their order, overlaps
 * and limits with their messages, ranges across majors, the /proc/devices
 * line, and opening device inodes of registered, removed and unknown
 * numbers.
 */
#include <vorix/cdev.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/seq_file.h>
#include <vorix/string.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/stat.h>

#include "files_fixture.h"

namespace {

using files_fixture::new_object;
using files_fixture::object;
using files_fixture::open_object;

void dynamic_majors_in_order(ktest *t)
{
	unsigned int expected[23];
	dev_t got[23] = {};
	int n = 0;

	for (unsigned int m = 254; m >= 234; m--)
		expected[n++] = m;
	expected[n++] = 511;
	expected[n++] = 510;

	for (int i = 0; i < n; i++) {
		KEXPECT_EQ(t, alloc_chrdev_region(&got[i], 3, 2, "ktest-dyn"), 0);
		KEXPECT_EQ(t, MAJOR(got[i]), expected[i]);
		KEXPECT_EQ(t, MINOR(got[i]), 3u);
	}
	/* A major of the low area is taken again once its bucket is empty. */
	unregister_chrdev_region(got[5], 2);
	dev_t again;
	KEXPECT_EQ(t, alloc_chrdev_region(&again, 0, 1, "ktest-dyn"), 0);
	KEXPECT_EQ(t, MAJOR(again), 249u);
	unregister_chrdev_region(again, 1);
	for (int i = 0; i < n; i++)
		if (i != 5)
			unregister_chrdev_region(got[i], 2);
}

void ranges_overlaps_and_limits(ktest *t)
{
	/* Minors 0-9 of major 10 taken: 10-19 fit beside them, 5-14 do not. */
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(10, 0), 10, "ktest-a"), 0);
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(10, 10), 10, "ktest-b"), 0);
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(10, 5), 10, "ktest-c"), -EBUSY);
	/* A failed range leaves nothing behind: its first part comes back. */
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(9, MINORMASK), 11, "ktest-d"), -EBUSY);
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(9, MINORMASK), 1, "ktest-d"), 0);
	unregister_chrdev_region(MKDEV(9, MINORMASK), 1);

	/* Releases must match exactly. */
	unregister_chrdev_region(MKDEV(10, 0), 5);
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(10, 0), 1, "ktest-e"), -EBUSY);
	unregister_chrdev_region(MKDEV(10, 0), 10);
	unregister_chrdev_region(MKDEV(10, 10), 10);
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(10, 5), 10, "ktest-c"), 0);
	unregister_chrdev_region(MKDEV(10, 5), 10);

	/* One major and a minor of the next. */
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(20, 0), MINORMASK + 2, "ktest-wide"), 0);
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(21, 0), 1, "ktest-f"), -EBUSY);
	KEXPECT_EQ(t, register_chrdev_region(MKDEV(21, 1), 1, "ktest-f"), 0);
	unregister_chrdev_region(MKDEV(21, 1), 1);
	unregister_chrdev_region(MKDEV(20, 0), MINORMASK + 2);

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, __register_chrdev(512, 0, 1, "ktest-big", &def_chr_fops), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "CHRDEV \"ktest-big\" major requested (512) is greater than the maximum (511)\n"),
		   1);
	mark = ktest_log_mark();
	dev_t dev;
	KEXPECT_EQ(t, alloc_chrdev_region(&dev, 5, MINORMASK + 1, "ktest-minors"), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "CHRDEV \"ktest-minors\" minor range requested (5-1048580) is out of range "
					       "of maximum range (0-1048575) for a single major\n"),
		   1);
}

void proc_devices_lines(ktest *t)
{
	/* Two ranges of one major (one left for local use, so no driver of the
	 * board holds it) show as two lines in minor order. */
	KASSERT_EQ(t, register_chrdev_region(MKDEV(60, 64), 1, "ktest-tty"), 0);
	KASSERT_EQ(t, register_chrdev_region(MKDEV(60, 0), 1, "ktest-vc"), 0);
	KASSERT_EQ(t, register_chrdev_region(MKDEV(259, 0), 1, "ktest-other"), 0);
	char buf[128] = {};
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	chrdev_show(&m, 60);
	KEXPECT_STREQ(t, buf, " 60 ktest-vc\n 60 ktest-tty\n");
	unregister_chrdev_region(MKDEV(60, 64), 1);
	unregister_chrdev_region(MKDEV(60, 0), 1);
	unregister_chrdev_region(MKDEV(259, 0), 1);
}

struct driver_calls {
	int opens;
	struct inode *inode;
};
driver_calls dc;

int driver_open(struct inode *inode, struct file *)
{
	dc.opens++;
	dc.inode = inode;
	return 0;
}

constexpr struct file_operations driver_fops = {
	.llseek = no_seek_end_llseek,
	.open = driver_open,
};

/* Opening device inodes: the driver's open runs and its operations stay
 * with the file; removed and unknown numbers give ENXIO. */
void opening_device_inodes_body(ktest *t)
{
	int major = __register_chrdev(0, 0, 4, "ktest-drv", &driver_fops);
	KASSERT_TRUE(t, major > 0);

	object *o = new_object(S_IFCHR | 0600, &def_chr_fops);
	KASSERT_TRUE(t, o);
	INIT_LIST_HEAD(&o->inode->i_devices);
	o->inode->i_rdev = MKDEV(static_cast<unsigned int>(major), 3);

	dc = {};
	struct file *f = open_object(o, O_RDWR);
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_EQ(t, dc.opens, 1);
	KEXPECT_EQ(t, dc.inode, o->inode);
	KEXPECT_EQ(t, f->f_op, &driver_fops);
	KEXPECT_TRUE(t, o->inode->i_cdev != nullptr);
	struct file *g = open_object(o, O_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(g));
	KEXPECT_EQ(t, dc.opens, 2);
	fput(f);
	fput(g);
	flush_delayed_fput();

	/* A number outside the driver's four minors. */
	object *outside = new_object(S_IFCHR | 0600, &def_chr_fops);
	KASSERT_TRUE(t, outside);
	INIT_LIST_HEAD(&outside->inode->i_devices);
	outside->inode->i_rdev = MKDEV(static_cast<unsigned int>(major), 4);
	KEXPECT_EQ(t, PTR_ERR(open_object(outside, O_RDONLY)), -ENXIO);

	/* Once the driver is gone the device's release unlinks the inode, and
	 * the number is served by nobody. */
	__unregister_chrdev(static_cast<unsigned int>(major), 0, 4, "ktest-drv");
	KEXPECT_EQ(t, o->inode->i_cdev, nullptr);
	KEXPECT_TRUE(t, list_empty(&o->inode->i_devices));
	KEXPECT_EQ(t, PTR_ERR(open_object(o, O_RDONLY)), -ENXIO);
	KEXPECT_EQ(t, dc.opens, 2);

	files_fixture::free_object(outside);
	files_fixture::free_object(o);
}

/* An embedded device outlives its removal while a file holds it. */
void device_held_by_open_file_body(ktest *t)
{
	static struct cdev cdev;
	dev_t dev;

	KASSERT_EQ(t, alloc_chrdev_region(&dev, 0, 1, "ktest-held"), 0);
	cdev_init(&cdev, &driver_fops);
	KASSERT_EQ(t, cdev_add(&cdev, dev, 1), 0);

	object *o = new_object(S_IFCHR | 0600, &def_chr_fops);
	KASSERT_TRUE(t, o);
	INIT_LIST_HEAD(&o->inode->i_devices);
	o->inode->i_rdev = dev;
	struct file *f = open_object(o, O_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(f));
	KEXPECT_EQ(t, o->inode->i_cdev, &cdev);

	cdev_del(&cdev);
	/* The open file still holds the device: the inode stays linked and a
	 * new open of it still reaches the driver. */
	KEXPECT_EQ(t, o->inode->i_cdev, &cdev);
	struct file *g = open_object(o, O_RDONLY);
	KEXPECT_TRUE(t, !IS_ERR(g));
	if (!IS_ERR(g))
		fput(g);
	fput(f);
	flush_delayed_fput();
	KEXPECT_EQ(t, o->inode->i_cdev, nullptr);
	unregister_chrdev_region(dev, 1);

	/* An inode evicted while linked forgets its device. */
	int major = __register_chrdev(0, 0, 1, "ktest-forget", &driver_fops);
	KASSERT_TRUE(t, major > 0);
	o->inode->i_rdev = MKDEV(static_cast<unsigned int>(major), 0);
	f = open_object(o, O_RDONLY);
	KASSERT_TRUE(t, !IS_ERR(f));
	fput(f);
	flush_delayed_fput();
	KEXPECT_TRUE(t, o->inode->i_cdev != nullptr);
	o->inode->i_mapping = nullptr;
	cd_forget(o->inode);
	KEXPECT_EQ(t, o->inode->i_cdev, nullptr);
	KEXPECT_TRUE(t, list_empty(&o->inode->i_devices));
	KEXPECT_EQ(t, o->inode->i_mapping, &o->inode->i_data);
	__unregister_chrdev(static_cast<unsigned int>(major), 0, 1, "ktest-forget");
	files_fixture::free_object(o);
}

void opening_device_inodes(ktest *t)
{
	sched_test::on_thread([t] { opening_device_inodes_body(t); });
}

void device_held_by_open_file(ktest *t)
{
	sched_test::on_thread([t] { device_held_by_open_file_body(t); });
}

void zero_device_number_is_refused(ktest *t)
{
	struct cdev *p = cdev_alloc();
	KASSERT_TRUE(t, p);
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, cdev_add(p, 0, 1), -EBUSY);
	KEXPECT_EQ(t, ktest_logged_since(mark, "WARNING:"), 1);
	kobject_put(&p->kobj);
}

const ktest_case cases[] = {
	KTEST_CASE(dynamic_majors_in_order),
	KTEST_CASE(ranges_overlaps_and_limits),
	KTEST_CASE(proc_devices_lines),
	KTEST_CASE(opening_device_inodes),
	KTEST_CASE(device_held_by_open_file),
	KTEST_CASE(zero_device_number_is_refused),
	{},
};

} // namespace

KTEST_SUITE(char_dev, KTEST_LATE, cases);
