/* Mounting the root file system, as PID 1 and its stand-ins see it. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/kdev_t.h>
#include <vorix/types.h>

/* Mounts the root named on the command line and makes it "/". */
void prepare_namespace(void);

EXTERN_C {
/* The block layer's name lookup: "/dev/sda1", "8:1", "PARTUUID=..." into
 * a device number; 0 or a negative error (-EINVAL for a malformed name). */
int early_lookup_bdev(const char *pathname, dev_t *dev);
/* Lists every disk and partition in the log. */
void printk_all_partitions(void);
/* Assembles the software RAID arrays named on the command line. */
void md_run_setup(void);
/* The device name and options of an NFS root; 0 or a negative error. */
int nfs_root_data(char **root_device, char **root_data);
} // EXTERN_C
