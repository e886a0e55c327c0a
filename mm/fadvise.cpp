/*
 * fadvise: what a program says about how it will use a file's data. The
 * advice changes the file's readahead, reads a range now, or writes a
 * range back and drops its clean pages from the cache.
 */
#include <asm/page.h>
#include <uapi/vorix/fadvise.h>
#include <uapi/vorix/stat.h>
#include <vorix/backing-dev.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/kernel.h>
#include <vorix/pagemap.h>
#include <vorix/spinlock.h>
#include <vorix/swap.h>
#include <vorix/writeback.h>

extern "C" {

int generic_fadvise(struct file *file, loff_t offset, loff_t len, int advice)
{
	struct inode *inode = file_inode(file);
	struct address_space *mapping = file->f_mapping;
	struct backing_dev_info *bdi;
	loff_t endbyte; /* inclusive */
	pgoff_t start_index, end_index;

	if (S_ISFIFO(inode->i_mode))
		return -ESPIPE;
	if (!mapping || len < 0)
		return -EINVAL;

	bdi = inode_to_bdi(mapping->host);
	if (bdi == &noop_backing_dev_info) {
		/* Nothing is read from or written to a device: the advice
		 * cannot change anything, but it is still advice. */
		switch (advice) {
		case POSIX_FADV_NORMAL:
		case POSIX_FADV_RANDOM:
		case POSIX_FADV_SEQUENTIAL:
		case POSIX_FADV_WILLNEED:
		case POSIX_FADV_NOREUSE:
		case POSIX_FADV_DONTNEED:
			return 0;
		default:
			return -EINVAL;
		}
	}

	/* Length 0, or a range past the largest offset: to the end. */
	if (__builtin_add_overflow(offset, len, &endbyte) || !len)
		endbyte = LLONG_MAX;
	else
		endbyte--;

	switch (advice) {
	case POSIX_FADV_NORMAL:
		file->f_ra.ra_pages = static_cast<unsigned int>(bdi->ra_pages);
		spin_lock(&file->f_lock);
		file->f_mode &= ~(FMODE_RANDOM_ACCESS | FMODE_NO_REUSE);
		spin_unlock(&file->f_lock);
		break;
	case POSIX_FADV_RANDOM:
		spin_lock(&file->f_lock);
		file->f_mode |= FMODE_RANDOM_ACCESS;
		spin_unlock(&file->f_lock);
		break;
	case POSIX_FADV_SEQUENTIAL:
		file->f_ra.ra_pages = static_cast<unsigned int>(bdi->ra_pages * 2);
		spin_lock(&file->f_lock);
		file->f_mode &= ~FMODE_RANDOM_ACCESS;
		spin_unlock(&file->f_lock);
		break;
	case POSIX_FADV_WILLNEED: {
		start_index = static_cast<pgoff_t>(offset >> PAGE_SHIFT);
		end_index = static_cast<pgoff_t>(endbyte >> PAGE_SHIFT);
		/* The whole index space when the count wraps. */
		unsigned long nrpages = end_index - start_index + 1;
		if (!nrpages)
			nrpages = ~0UL;
		DEFINE_READAHEAD(ractl, file, &file->f_ra, mapping, start_index);
		force_page_cache_ra(&ractl, nrpages);
		break;
	}
	case POSIX_FADV_NOREUSE:
		spin_lock(&file->f_lock);
		file->f_mode |= FMODE_NO_REUSE;
		spin_unlock(&file->f_lock);
		break;
	case POSIX_FADV_DONTNEED:
		(void)__filemap_fdatawrite_range(mapping, offset, endbyte, WB_SYNC_NONE);

		/* Only pages the range covers whole are dropped: a partial
		 * page at either end may hold data the caller still uses,
		 * except the file's last page, which the range ends with. */
		start_index = static_cast<pgoff_t>((offset + (PAGE_SIZE - 1)) >> PAGE_SHIFT);
		end_index = static_cast<pgoff_t>(endbyte >> PAGE_SHIFT);
		if ((endbyte & ~PAGE_MASK) != ~PAGE_MASK && endbyte != inode->i_size - 1) {
			/* Below page 0: nothing is covered whole. */
			if (end_index == 0)
				break;
			end_index--;
		}
		if (end_index >= start_index) {
			unsigned long nr_failed = 0;

			lru_add_drain();
			mapping_try_invalidate(mapping, start_index, end_index, &nr_failed);
			/* Some may sit in another CPU's batch, where they cannot
			 * be taken off the list: drain them all and try again. */
			if (nr_failed) {
				lru_add_drain_all();
				invalidate_mapping_pages(mapping, start_index, end_index);
			}
		}
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

int vfs_fadvise(struct file *file, loff_t offset, loff_t len, int advice)
{
	if (file->f_op->fadvise)
		return file->f_op->fadvise(file, offset, len, advice);
	return generic_fadvise(file, offset, len, advice);
}

int ksys_fadvise64_64(int fd, loff_t offset, loff_t len, int advice)
{
	struct fd f = fdget(static_cast<unsigned int>(fd));
	if (!f.file)
		return -EBADF;
	int ret = vfs_fadvise(f.file, offset, len, advice);
	fdput(f);
	return ret;
}

/* o32: the descriptor, a pad word, then offset and length in register
 * pairs, the advice last. */
long sys_fadvise64_64(int fd, loff_t offset, loff_t len, int advice)
{
	return ksys_fadvise64_64(fd, offset, len, advice);
}

} // extern "C"
