/*
 * Character devices: ranges of device numbers reserved by drivers, and the
 * device objects that give opened device inodes their operations.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/init.h>
#include <vorix/kdev_t.h>
#include <vorix/kobject.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct device;
struct file;
struct file_operations;
struct inode;
struct module;
struct seq_file;

/* A character device: its operations for a run of device numbers. */
struct cdev {
	struct kobject kobj;
	struct module *owner;
	const struct file_operations *ops;
	struct list_head list; /* inodes opened on it, through i_devices; cdev_lock */
	dev_t dev;
	unsigned int count;
};

#define CHRDEV_MAJOR_MAX 512
/* Dynamic majors: 254 down to 234 first, then 511 down to 384. */
#define CHRDEV_MAJOR_DYN_END     234
#define CHRDEV_MAJOR_DYN_EXT_START 511
#define CHRDEV_MAJOR_DYN_EXT_END 384
#define CHRDEV_MAJOR_HASH_SIZE   255

EXTERN_C const struct file_operations def_chr_fops;

EXTERN_C {
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
[[nodiscard]] struct cdev *cdev_alloc(void);
void cdev_put(struct cdev *p);
[[nodiscard]] int cdev_add(struct cdev *p, dev_t dev, unsigned int count);
void cdev_set_parent(struct cdev *p, struct kobject *kobj);
void cdev_del(struct cdev *p);
[[nodiscard]] int cdev_device_add(struct cdev *cdev, struct device *dev);
void cdev_device_del(struct cdev *cdev, struct device *dev);
void cd_forget(struct inode *inode);

[[nodiscard]] int register_chrdev_region(dev_t from, unsigned int count, const char *name);
[[nodiscard]] int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);
int __register_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name,
		      const struct file_operations *fops);
void __unregister_chrdev(unsigned int major, unsigned int baseminor, unsigned int count, const char *name);
int chrdev_open(struct inode *inode, struct file *filp);
void chrdev_show(struct seq_file *f, long offset);
void __init chrdev_init(void);
}

static inline int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops)
{
	return __register_chrdev(major, 0, 256, name, fops);
}

static inline void unregister_chrdev(unsigned int major, const char *name)
{
	__unregister_chrdev(major, 0, 256, name);
}
