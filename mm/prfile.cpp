/*
 * The display file of an area: a stacking file system maps one file
 * (vm_file, whose pages are used) and shows another (vm_prfile) in map
 * listings. Whatever takes or drops an area's file reference does it here,
 * so that both files stay referenced while the area exists.
 */
#include <vorix/fs.h>
#include <vorix/mm.h>

extern "C" void vma_do_get_file(struct vm_area_struct *vma)
{
	get_file(vma->vm_file);
	if (vma->vm_prfile)
		get_file(vma->vm_prfile);
}

extern "C" void vma_do_fput(struct vm_area_struct *vma)
{
	fput(vma->vm_file);
	if (vma->vm_prfile)
		fput(vma->vm_prfile);
}

extern "C" struct file *vma_do_pr_or_file(struct vm_area_struct *vma)
{
	if (!vma->vm_file)
		return nullptr;
	return vma->vm_prfile ? vma->vm_prfile : vma->vm_file;
}

extern "C" void vma_do_file_update_time(struct vm_area_struct *vma)
{
	file_update_time(vma->vm_file);
	if (vma->vm_prfile)
		file_update_time(vma->vm_prfile);
}
