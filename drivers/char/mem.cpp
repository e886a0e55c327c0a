/*
 * The memory devices of character major 1: physical memory (/dev/mem), the
 * processor's I/O ports (/dev/port), the null, zero and full sinks and
 * sources, the random-number devices and the kernel log device. Every node
 * opens through one table indexed by minor, which hands the file the
 * minor's own operations.
 */
#include <vorix/capability.h>
#include <vorix/cdev.h>
#include <vorix/device.h>
#include <vorix/device/class.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/io.h>
#include <vorix/kdev_t.h>
#include <vorix/kernel.h>
#include <vorix/memblock.h>
#include <vorix/mm.h>
#include <vorix/nofault.h>
#include <vorix/pfn.h>
#include <vorix/printk.h>
#include <vorix/random.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/security.h>
#include <vorix/slab.h>
#include <vorix/uaccess.h>
#include <vorix/tty.h>
#include <vorix/uio.h>
#include <asm/io.h>
#include <asm/page.h>

#define MEM_MAJOR 1

namespace {

constexpr unsigned int DEVMEM_MINOR = 1;
constexpr unsigned int DEVPORT_MINOR = 4;

/* Long transfers give the processor up when asked and stop at a pending
 * signal after each piece. */
bool should_stop_iteration()
{
	if (need_resched())
		cond_resched();
	return signal_pending(current);
}

/* ---- /dev/mem ---- */

/* Only low memory has a permanent kernel mapping; a range must end at or
 * below its top. (With 512 MiB of it, high_memory is the first address
 * past the direct segment, which __pa would fold to 0.) */
bool valid_phys_addr_range(phys_addr_t addr, size_t count)
{
	return static_cast<u64>(addr) + count <= PFN_PHYS(static_cast<u64>(max_low_pfn));
}

/* The part of a request inside the page that holds p. */
size_t size_inside_page(unsigned long p, size_t count)
{
	size_t sz = PAGE_SIZE - (p & (PAGE_SIZE - 1));

	return min(sz, count);
}

ssize_t read_mem(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	u64 p64 = static_cast<u64>(*ppos);
	ssize_t read = 0;

	/* Only 32-bit physical addresses exist here. */
	if (p64 != static_cast<phys_addr_t>(p64))
		return 0;
	phys_addr_t p = static_cast<phys_addr_t>(p64);
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;

	char *bounce = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!bounce)
		return -ENOMEM;

	while (count > 0) {
		size_t sz = size_inside_page(p, count);
		void *ptr = __va(p);

		if (copy_from_kernel_nofault(bounce, ptr, sz) || copy_to_user(buf, bounce, sz)) {
			kfree(bounce);
			return -EFAULT;
		}
		buf += sz;
		p += sz;
		count -= sz;
		read += static_cast<ssize_t>(sz);
		if (should_stop_iteration())
			break;
	}
	kfree(bounce);
	*ppos += read;
	return read;
}

ssize_t write_mem(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	u64 p64 = static_cast<u64>(*ppos);
	ssize_t written = 0;

	if (p64 != static_cast<phys_addr_t>(p64))
		return -EFBIG;
	phys_addr_t p = static_cast<phys_addr_t>(p64);
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;

	while (count > 0) {
		size_t sz = size_inside_page(p, count);
		void *ptr = __va(p);
		unsigned long left = copy_from_user(ptr, buf, sz);

		if (left) {
			written += static_cast<ssize_t>(sz - left);
			if (written)
				break;
			return -EFAULT;
		}
		buf += sz;
		p += sz;
		count -= sz;
		written += static_cast<ssize_t>(sz);
		if (should_stop_iteration())
			break;
	}
	*ppos += written;
	return written;
}

/* The position is stored even when it reads as negative; only values that
 * would be taken for an error number are refused. */
loff_t memory_lseek(struct file *file, loff_t offset, int orig)
{
	loff_t ret;

	inode_lock(file_inode(file));
	switch (orig) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (IS_ERR_VALUE(static_cast<unsigned long long>(offset))) {
			ret = -EOVERFLOW;
			break;
		}
		file->f_pos = offset;
		ret = file->f_pos;
		/* CALL SITE: force_successful_syscall_return() once system
		 * calls return through the errno check. */
		break;
	default:
		ret = -EINVAL;
	}
	inode_unlock(file_inode(file));
	return ret;
}

/* /dev/mem and /dev/port need the raw-I/O capability. */
int open_port(struct inode *inode, struct file *filp)
{
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	/* CALL SITE: for /dev/mem the shared I/O-memory mapping
	 * (filp->f_mapping = iomem_get_mapping()), with mapping /dev/mem. */
	return security_locked_down(LOCKDOWN_DEV_MEM);
}

/* ---- /dev/port ---- */

ssize_t read_port(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	unsigned long i = static_cast<unsigned long>(*ppos);
	char __user *tmp = buf;

	if (!access_ok(buf, count))
		return -EFAULT;
	while (count-- > 0 && i < 65536) {
		char c = static_cast<char>(inb(i));

		if (copy_to_user(tmp, &c, 1))
			return -EFAULT;
		i++;
		tmp++;
	}
	*ppos = i;
	return tmp - buf;
}

ssize_t write_port(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	unsigned long i = static_cast<unsigned long>(*ppos);
	const char __user *tmp = buf;

	if (!access_ok(buf, count))
		return -EFAULT;
	while (count-- > 0 && i < 65536) {
		char c;

		if (copy_from_user(&c, tmp, 1)) {
			if (tmp > buf)
				break;
			return -EFAULT;
		}
		outb(static_cast<u8>(c), i);
		i++;
		tmp++;
	}
	*ppos = i;
	return tmp - buf;
}

/* ---- /dev/null, /dev/zero, /dev/full ---- */

ssize_t read_null(struct file *, char __user *, size_t, loff_t *)
{
	return 0;
}

ssize_t write_null(struct file *, const char __user *, size_t count, loff_t *)
{
	return static_cast<ssize_t>(count);
}

ssize_t read_iter_null(struct kiocb *, struct iov_iter *)
{
	return 0;
}

ssize_t write_iter_null(struct kiocb *, struct iov_iter *from)
{
	size_t count = iov_iter_count(from);

	iov_iter_advance(from, count);
	return static_cast<ssize_t>(count);
}

loff_t null_lseek(struct file *file, loff_t, int)
{
	return file->f_pos = 0;
}

ssize_t read_iter_zero(struct kiocb *iocb, struct iov_iter *iter)
{
	size_t written = 0;

	while (iov_iter_count(iter)) {
		size_t chunk = min<size_t>(iov_iter_count(iter), PAGE_SIZE);
		size_t n = iov_iter_zero(chunk, iter);

		if (!n && iov_iter_count(iter))
			return written ? static_cast<ssize_t>(written) : -EFAULT;
		written += n;
		if (signal_pending(current))
			return written ? static_cast<ssize_t>(written) : -ERESTARTSYS;
		if (!need_resched())
			continue;
		if (iocb->ki_flags & IOCB_NOWAIT)
			return written ? static_cast<ssize_t>(written) : -EAGAIN;
		schedule();
	}
	return static_cast<ssize_t>(written);
}

ssize_t read_zero(struct file *, char __user *buf, size_t count, loff_t *)
{
	size_t cleared = 0;

	while (count) {
		size_t chunk = min<size_t>(count, PAGE_SIZE);
		size_t left = clear_user(buf + cleared, chunk);

		if (unlikely(left)) {
			cleared += chunk - left;
			if (!cleared)
				return -EFAULT;
			break;
		}
		cleared += chunk;
		count -= chunk;
		if (signal_pending(current))
			break;
		cond_resched();
	}
	return static_cast<ssize_t>(cleared);
}

ssize_t write_full(struct file *, const char __user *, size_t, loff_t *)
{
	return -ENOSPC;
}

/* ---- The major and its class ---- */

int memory_open(struct inode *inode, struct file *filp);

} // namespace

/* The kernel log's /dev/kmsg operations. */
EXTERN_C const struct file_operations kmsg_fops;

namespace {

constexpr struct file_operations mem_fops = {
	.llseek = memory_lseek,
	.read = read_mem,
	.write = write_mem,
	/* CALL SITE: .mmap = mmap_mem (mappings of /dev/mem, with their
	 * generic_access_phys access) once /dev/mem mappings are built. */
	.open = open_port,
};

constexpr struct file_operations port_fops = {
	.llseek = memory_lseek,
	.read = read_port,
	.write = write_port,
	.open = open_port,
};

constexpr struct file_operations null_fops = {
	.llseek = null_lseek,
	.read = read_null,
	.write = write_null,
	.read_iter = read_iter_null,
	.write_iter = write_iter_null,
	/* CALL SITE: .splice_write = splice_write_null once splicing
	 * exists, and .uring_cmd = uring_cmd_null once io_uring does. */
};

constexpr struct file_operations zero_fops = {
	.llseek = null_lseek,
	.read = read_zero,
	.write = write_null,
	.read_iter = read_iter_zero,
	.write_iter = write_iter_null,
	/* CALL SITE: .mmap = mmap_zero and .get_unmapped_area =
	 * get_unmapped_area_zero once shared /dev/zero mappings are built. */
};

constexpr struct file_operations full_fops = {
	.llseek = null_lseek,
	.write = write_full,
	.read_iter = read_iter_zero,
};

struct memdev {
	const char *name;
	const struct file_operations *fops;
	fmode_t fmode;
	umode_t mode;
};

constexpr unsigned int MEM_MINORS = 12;

struct memdev_table {
	memdev dev[MEM_MINORS];
};

consteval memdev_table make_devlist()
{
	memdev_table t{};

	t.dev[DEVMEM_MINOR] = {"mem", &mem_fops, FMODE_UNSIGNED_POS, 0};
	t.dev[3] = {"null", &null_fops, FMODE_NOWAIT_OK, 0666};
	t.dev[DEVPORT_MINOR] = {"port", &port_fops, 0, 0};
	t.dev[5] = {"zero", &zero_fops, FMODE_NOWAIT_OK, 0666};
	t.dev[7] = {"full", &full_fops, 0, 0666};
	t.dev[8] = {"random", &random_fops, FMODE_NOWAIT_OK, 0666};
	t.dev[9] = {"urandom", &urandom_fops, FMODE_NOWAIT_OK, 0666};
	t.dev[11] = {"kmsg", &kmsg_fops, 0, 0644};
	return t;
}

constexpr memdev_table devlist = make_devlist();

int memory_open(struct inode *inode, struct file *filp)
{
	unsigned int minor = MINOR(inode->i_rdev);

	if (minor >= MEM_MINORS)
		return -ENXIO;
	const memdev *dev = &devlist.dev[minor];
	if (!dev->fops)
		return -ENXIO;

	filp->f_op = dev->fops;
	filp->f_mode |= dev->fmode;
	if (dev->fops->open)
		return dev->fops->open(inode, filp);
	return 0;
}

constexpr struct file_operations memory_fops = {
	.llseek = noop_llseek,
	.open = memory_open,
};

char *mem_devnode(const struct device *dev, umode_t *mode)
{
	if (mode && devlist.dev[MINOR(dev->devt)].mode)
		*mode = devlist.dev[MINOR(dev->devt)].mode;
	return nullptr;
}

const struct class_ mem_class = {
	.name = "mem",
	.devnode = mem_devnode,
};

int __init chr_dev_init(void)
{
	int err;

	if (register_chrdev(MEM_MAJOR, "mem", &memory_fops))
		pr_err("unable to get major %d for memory devs\n", MEM_MAJOR);

	err = class_register(&mem_class);
	if (err)
		return err;

	for (unsigned int minor = 1; minor < MEM_MINORS; minor++) {
		if (!devlist.dev[minor].name)
			continue;
		device_create(&mem_class, nullptr, MKDEV(MEM_MAJOR, minor), nullptr, "%s",
			      devlist.dev[minor].name);
	}
	return tty_init();
}

} // namespace

fs_initcall(chr_dev_init);
