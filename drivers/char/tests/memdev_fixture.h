/* Memory-device files for the suites of major 1: a device inode of the
 * given minor on a small file system of its own, opened as a file. */
#pragma once

#include <vorix/kernel.h>
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/kdev_t.h>
#include <uapi/vorix/stat.h>

#include "../../../fs/tests/files_fixture.h"

namespace memdev_fixture {

using files_fixture::object;

struct memdev_file {
	object *o = nullptr;
	struct file *f = nullptr;
	int err = 0;

	memdev_file(unsigned int minor, int flags)
	{
		o = files_fixture::new_object(S_IFCHR | 0666, &def_chr_fops);
		if (!o) {
			err = -ENOMEM;
			return;
		}
		INIT_LIST_HEAD(&o->inode->i_devices);
		o->inode->i_rdev = MKDEV(1, minor);
		f = files_fixture::open_object(o, flags);
		if (IS_ERR(f)) {
			err = static_cast<int>(PTR_ERR(f));
			f = nullptr;
		}
	}

	/* Installs the file in the case's descriptor table. */
	unsigned int fd()
	{
		int n = get_unused_fd_flags(0);
		fd_install(static_cast<unsigned int>(n), get_file(f));
		return static_cast<unsigned int>(n);
	}

	~memdev_file()
	{
		if (f)
			fput(f);
		if (o)
			files_fixture::free_object(o);
	}
};

} // namespace memdev_fixture
