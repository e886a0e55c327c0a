/* ramfs files: page-cache reads, writes and mappings, with nothing ever
 * written back. */
#include <vorix/fs.h>
#include <vorix/mm.h>
#include <vorix/mm_types.h>
#include <vorix/pagemap.h>
#include <vorix/ramfs.h>
#include <vorix/sched.h>

namespace {

unsigned long ramfs_mmu_get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
					  unsigned long pgoff, unsigned long flags)
{
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

} // namespace

/*
 * CALL SITE: .splice_read = filemap_splice_read and .splice_write =
 * iter_file_splice_write once splicing exists; until then those calls
 * find an empty slot and fail with EINVAL.
 */
constinit const struct file_operations ramfs_file_operations = {
	.llseek = generic_file_llseek,
	.read_iter = generic_file_read_iter,
	.write_iter = generic_file_write_iter,
	.mmap = generic_file_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = ramfs_mmu_get_unmapped_area,
};

constinit const struct inode_operations ramfs_file_inode_operations = {
	.setattr = simple_setattr,
	.getattr = simple_getattr,
};
