/*
 * Filling the initial root from "newc" cpio archives: the one built into
 * the image, then the one the boot loader placed beside it. An archive is
 * parsed by a small state machine fed buffer by buffer, so compressed
 * streams can hand it their output in whatever chunks they produce.
 */
#include <vorix/async.h>
#include <vorix/dcache.h>
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/init.h>
#include <vorix/init_syscalls.h>
#include <vorix/initrd.h>
#include <vorix/kstrtox.h>
#include <vorix/list.h>
#include <vorix/memblock.h>
#include <vorix/mm.h>
#include <vorix/panic.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/stat.h>
#include <vorix/string.h>
#include <vorix/task_work.h>
#include <vorix/umh.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/limits.h>
#include <uapi/vorix/stat.h>

#include "initramfs.h"

namespace {

/* The body starts after the name rounded so that the 110-byte header plus
 * the name end on a multiple of 4. */
constexpr unsigned long N_ALIGN(unsigned long len) { return ((len + 1) & ~3ul) + 2; }

constexpr unsigned long CPIO_HEADER_SIZE = 110;

__initdata const char *message;

/* Out of memory while filling the first root: nothing can go on. */
[[noreturn]] void __init panic_show_mem(const char *msg)
{
	/* CALL SITE: __show_mem(0, nullptr, MAX_NR_ZONES - 1) once the memory
	 * report exists. */
	panic("%s", msg);
}

void __init error(const char *x)
{
	if (!message)
		message = x;
}

/* ---- hard links: members sharing (major, minor, ino) ---- */

struct hash {
	unsigned long ino, minor, major;
	umode_t mode;
	struct hash *next;
	char name[N_ALIGN(PATH_MAX)];
};

__initdata struct hash *head[32];

constexpr int hash_bucket(unsigned long major, unsigned long minor, unsigned long ino)
{
	auto tmp = static_cast<u32>(ino + minor + (major << 3));

	tmp += tmp >> 5;
	return static_cast<int>(tmp & 31);
}

/* The name of an earlier member with the same key and file type, or null
 * after recording this one as the first of its kind. */
char *__init find_link(unsigned long major, unsigned long minor, unsigned long ino, umode_t mode, const char *name)
{
	struct hash **p, *q;

	for (p = head + hash_bucket(major, minor, ino); *p; p = &(*p)->next) {
		if ((*p)->ino != ino || (*p)->minor != minor || (*p)->major != major)
			continue;
		if (((*p)->mode ^ mode) & S_IFMT)
			continue;
		return (*p)->name;
	}
	q = static_cast<struct hash *>(kmalloc(sizeof(struct hash), GFP_KERNEL));
	if (!q)
		panic_show_mem("can't allocate link hash entry");
	q->major = major;
	q->minor = minor;
	q->ino = ino;
	q->mode = mode;
	strscpy(q->name, name, sizeof(q->name));
	q->next = nullptr;
	*p = q;
	return nullptr;
}

void __init free_hash(void)
{
	for (auto &bucket : head) {
		while (bucket) {
			struct hash *q = bucket;

			bucket = q->next;
			kfree(q);
		}
	}
}

/* ---- times: directories get theirs after everything inside is made ---- */

void __init do_utime(const char *filename, time64_t mtime)
{
	struct timespec64 t[2] = {{mtime, 0}, {mtime, 0}};

	(void)init_utimes(filename, t);
}

void __init do_utime_path(const struct path *path, time64_t mtime)
{
	struct timespec64 t[2] = {{mtime, 0}, {mtime, 0}};

	(void)vfs_utimes(path, t);
}

struct dir_entry {
	struct list_head list;
	time64_t mtime;
	char name[];
};

__initdata LIST_HEAD(dir_list);

void __init dir_add(const char *name, time64_t mtime)
{
	size_t nlen = strlen(name) + 1;
	auto *de = static_cast<struct dir_entry *>(kmalloc(sizeof(struct dir_entry) + nlen, GFP_KERNEL));

	if (!de)
		panic_show_mem("can't allocate dir_entry buffer");
	INIT_LIST_HEAD(&de->list);
	memcpy(de->name, name, nlen);
	de->mtime = mtime;
	list_add(&de->list, &dir_list);
}

void __init dir_utime(void)
{
	struct dir_entry *de, *tmp;

	list_for_each_entry_safe(de, tmp, &dir_list, list) {
		list_del(&de->list);
		do_utime(de->name, de->mtime);
		kfree(de);
	}
}

/* ---- the current member ---- */

__initdata time64_t mtime;
__initdata unsigned long ino, major, minor, nlink;
__initdata umode_t mode;
__initdata unsigned long body_len, name_len;
__initdata uid_t uid;
__initdata gid_t gid;
__initdata unsigned int rdev;
__initdata u32 hdr_csum;
__initdata bool csum_present;
__initdata u32 io_csum;
/* Where the current member's name and body end, before the padding. */
__initdata loff_t member_end;

void __init parse_header(const char *s)
{
	unsigned long parsed[13];
	char buf[9];

	buf[8] = '\0';
	for (int i = 0; i < 13; i++, s += 8) {
		memcpy(buf, s, 8);
		parsed[i] = simple_strtoul(buf, nullptr, 16);
	}
	ino = parsed[0];
	mode = static_cast<umode_t>(parsed[1]);
	uid = static_cast<uid_t>(parsed[2]);
	gid = static_cast<gid_t>(parsed[3]);
	nlink = parsed[4];
	mtime = static_cast<time64_t>(static_cast<u32>(parsed[5]));
	body_len = parsed[6];
	major = parsed[7];
	minor = parsed[8];
	rdev = static_cast<unsigned int>(new_encode_dev(MKDEV(static_cast<unsigned int>(parsed[9]),
							      static_cast<unsigned int>(parsed[10]))));
	name_len = parsed[11];
	hdr_csum = static_cast<u32>(parsed[12]);
}

/* ---- the state machine ---- */

enum state_t : u8 {
	Start,
	Collect,
	GotHeader,
	SkipIt,
	GotName,
	CopyFile,
	GotSymlink,
	Reset,
};

__initdata state_t state, next_state;
__initdata char *victim;
__initdata unsigned long byte_count;
__initdata loff_t this_header, next_header;

void __init eat(unsigned long n)
{
	victim += n;
	this_header += n;
	byte_count -= n;
}

__initdata char *collected;
__initdata long remains;
__initdata char *collect;

void __init read_into(char *buf, unsigned long size, state_t next)
{
	if (byte_count >= size) {
		collected = victim;
		eat(size);
		state = next;
	} else {
		collect = collected = buf;
		remains = static_cast<long>(size);
		next_state = next;
		state = Collect;
	}
}

__initdata char *header_buf, *symlink_buf, *name_buf;

__initdata struct file *wfile;
__initdata loff_t wfile_pos;

int __init do_start(void)
{
	read_into(header_buf, CPIO_HEADER_SIZE, GotHeader);
	return 0;
}

int __init do_collect(void)
{
	unsigned long n = static_cast<unsigned long>(remains);

	if (byte_count < n)
		n = byte_count;
	memcpy(collect, victim, n);
	eat(n);
	collect += n;
	remains -= static_cast<long>(n);
	if (remains != 0)
		return 1;
	state = next_state;
	return 0;
}

int __init do_header(void)
{
	if (!memcmp(collected, "070701", 6)) {
		csum_present = false;
	} else if (!memcmp(collected, "070702", 6)) {
		csum_present = true;
	} else {
		if (!memcmp(collected, "070707", 6))
			error("incorrect cpio method used: use -H newc option");
		else
			error("no cpio magic");
		return 1;
	}
	parse_header(collected + 6);
	member_end = this_header + static_cast<loff_t>(N_ALIGN(name_len) + body_len);
	next_header = (member_end + 3) & ~static_cast<loff_t>(3);
	state = SkipIt;
	if (name_len == 0 || name_len > PATH_MAX)
		return 0;
	if (S_ISLNK(mode)) {
		if (body_len > PATH_MAX)
			return 0;
		/* Name and target always go through the buffer, which has room
		 * for the target's terminator. */
		collect = collected = symlink_buf;
		remains = static_cast<long>(N_ALIGN(name_len) + body_len);
		next_state = GotSymlink;
		state = Collect;
		return 0;
	}
	if (S_ISREG(mode) || !body_len)
		read_into(name_buf, N_ALIGN(name_len), GotName);
	return 0;
}

int __init do_skip(void)
{
	if (this_header + static_cast<loff_t>(byte_count) < next_header) {
		eat(byte_count);
		return 1;
	}
	eat(static_cast<unsigned long>(next_header - this_header));
	state = next_state;
	return 0;
}

int __init do_reset(void)
{
	while (byte_count && *victim == '\0')
		eat(1);
	if (byte_count && (this_header & 3))
		error("broken padding");
	return 1;
}

/* Removes an old entry of another type at path, so the new member can
 * take its place; one of the same type is reused. */
void __init clean_path(const char *path, umode_t fmode)
{
	struct kstat st;

	if (init_stat(path, &st, AT_FLAG_NO_FOLLOW) == 0 && ((st.mode ^ fmode) & S_IFMT)) {
		if (S_ISDIR(st.mode))
			(void)init_rmdir(path);
		else
			(void)init_unlink(path);
	}
}

/* 1: the member became a hard link of an earlier one; -1: that failed;
 * 0: it is the first of its kind. */
int __init maybe_link(void)
{
	if (nlink >= 2) {
		char *old = find_link(major, minor, ino, mode, collected);

		if (old) {
			clean_path(collected, 0);
			return init_link(old, collected) < 0 ? -1 : 1;
		}
	}
	return 0;
}

ssize_t __init xwrite(struct file *file, const char *p, size_t count, loff_t *pos)
{
	ssize_t out = 0;

	while (count) {
		ssize_t rv = kernel_write(file, p, count, pos);

		if (rv < 0) {
			if (rv == -EINTR || rv == -EAGAIN)
				continue;
			return out ? out : rv;
		}
		if (rv == 0)
			break;
		if (csum_present) {
			for (ssize_t i = 0; i < rv; i++)
				io_csum += static_cast<unsigned char>(p[i]);
		}
		p += rv;
		out += rv;
		count -= static_cast<size_t>(rv);
	}
	return out;
}

int __init do_name(void)
{
	state = SkipIt;
	next_state = Reset;

	if (collected[name_len - 1] != '\0') {
		pr_err("initramfs name without nulterm: %.*s\n", static_cast<int>(name_len), collected);
		error("malformed archive");
		return 1;
	}
	if (strcmp(collected, "TRAILER!!!") == 0) {
		free_hash();
		return 0;
	}
	clean_path(collected, mode);
	if (S_ISREG(mode)) {
		int ml = maybe_link();

		if (ml >= 0) {
			int openflags = O_WRONLY | O_CREAT | O_LARGEFILE;

			if (ml != 1)
				openflags |= O_TRUNC;
			wfile = filp_open(collected, openflags, mode);
			if (IS_ERR(wfile)) {
				wfile = nullptr;
				return 0;
			}
			wfile_pos = 0;
			io_csum = 0;
			(void)vfs_fchown(wfile, uid, gid);
			(void)vfs_fchmod(wfile, mode);
			if (body_len)
				(void)vfs_truncate(&wfile->f_path, static_cast<loff_t>(body_len));
			state = CopyFile;
		}
	} else if (S_ISDIR(mode)) {
		(void)init_mkdir(collected, mode);
		(void)init_chown(collected, uid, gid, 0);
		(void)init_chmod(collected, mode);
		dir_add(collected, mtime);
	} else if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
		if (maybe_link() == 0) {
			(void)init_mknod(collected, mode, rdev);
			(void)init_chown(collected, uid, gid, 0);
			(void)init_chmod(collected, mode);
			do_utime(collected, mtime);
		}
	}
	return 0;
}

void __init close_wfile(void)
{
	fput(wfile);
	wfile = nullptr;
}

int __init do_copy(void)
{
	if (byte_count >= body_len) {
		if (xwrite(wfile, victim, body_len, &wfile_pos) != static_cast<ssize_t>(body_len))
			error("write error");
		do_utime_path(&wfile->f_path, mtime);
		close_wfile();
		if (csum_present && io_csum != hdr_csum)
			error("bad data checksum");
		eat(body_len);
		state = SkipIt;
		return 0;
	}
	if (xwrite(wfile, victim, byte_count, &wfile_pos) != static_cast<ssize_t>(byte_count))
		error("write error");
	body_len -= byte_count;
	eat(byte_count);
	return 1;
}

int __init do_symlink(void)
{
	if (collected[name_len - 1] != '\0') {
		pr_err("initramfs symlink without nulterm: %.*s\n", static_cast<int>(name_len), collected);
		error("malformed archive");
		return 1;
	}
	collected[N_ALIGN(name_len) + body_len] = '\0';
	clean_path(collected, 0);
	(void)init_symlink(collected + N_ALIGN(name_len), collected);
	(void)init_chown(collected, uid, gid, AT_FLAG_NO_FOLLOW);
	do_utime(collected, mtime);
	state = SkipIt;
	next_state = Reset;
	return 0;
}

/* Indexed by state_t, in its order. */
int (*const actions[])(void) __initconst = {
	do_start, do_collect, do_header, do_skip, do_name, do_copy, do_symlink, do_reset,
};
static_assert(sizeof(actions) / sizeof(actions[0]) == Reset + 1);

unsigned long __init write_buffer(char *buf, unsigned long len)
{
	byte_count = len;
	victim = buf;

	while (!actions[state]())
		;
	return len - byte_count;
}

long __init flush_buffer(void *bufv, unsigned long len)
{
	char *buf = static_cast<char *>(bufv);
	long orig_len = static_cast<long>(len);

	if (message)
		return -1;
	for (;;) {
		unsigned long written = write_buffer(buf, len);

		if (written >= len || message)
			break;
		char c = buf[written];
		if (c == '0') {
			buf += written;
			len -= written;
			state = Start;
		} else if (c == 0) {
			buf += written;
			len -= written;
			state = Reset;
		} else {
			error("junk within compressed archive");
		}
	}
	return orig_len;
}

/* Whether the input stopped inside a member: in its header, name, link
 * target or body. A stream cut there would otherwise look complete, with
 * the last file at full size and a zero tail. */
bool __init stopped_inside_member(void)
{
	switch (state) {
	case Collect:
	case CopyFile:
		return true;
	case SkipIt:
		return this_header < member_end;
	default:
		return false;
	}
}

__initdata char msg_buf[64];

} // namespace

const char *__init unpack_to_rootfs(char *buf, unsigned long len)
{
	long my_inptr = 0;
	decompress_fn decompress;
	const char *compress_name;

	header_buf = static_cast<char *>(kmalloc(CPIO_HEADER_SIZE, GFP_KERNEL));
	symlink_buf = static_cast<char *>(kmalloc(PATH_MAX + N_ALIGN(PATH_MAX) + 1, GFP_KERNEL));
	name_buf = static_cast<char *>(kmalloc(N_ALIGN(PATH_MAX), GFP_KERNEL));
	if (!header_buf || !symlink_buf || !name_buf)
		panic_show_mem("can't allocate buffers");

	state = Start;
	this_header = 0;
	message = nullptr;
	while (!message && len) {
		loff_t saved_offset = this_header;

		if (*buf == '0' && !(this_header & 3)) {
			state = Start;
			unsigned long written = write_buffer(buf, len);
			buf += written;
			len -= written;
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			this_header++;
			continue;
		}
		this_header = 0;
		decompress = decompress_method(reinterpret_cast<unsigned char *>(buf), static_cast<long>(len),
					       &compress_name);
		pr_debug("Detected %s compressed data\n", compress_name);
		if (decompress) {
			int res = decompress(reinterpret_cast<unsigned char *>(buf), static_cast<long>(len), nullptr,
					     flush_buffer, nullptr, &my_inptr, error);
			if (res)
				error("decompressor failed");
		} else if (compress_name) {
			if (!message) {
				snprintf(msg_buf, sizeof(msg_buf), "compression method %s not configured", compress_name);
				message = msg_buf;
			}
		} else {
			error("invalid magic at start of compressed archive");
		}
		if (state != Reset)
			error("junk at the end of compressed archive");
		this_header = saved_offset + my_inptr;
		buf += my_inptr;
		len -= static_cast<unsigned long>(my_inptr);
	}
	if (!message && stopped_inside_member())
		error("truncated archive");
	/* A member cut short, or an error in the middle of one, leaves its
	 * file open: close it so its writes are complete and it is released. */
	if (wfile)
		close_wfile();
	dir_utime();
	kfree(name_buf);
	kfree(symlink_buf);
	kfree(header_buf);
	name_buf = symlink_buf = header_buf = nullptr;
	return message;
}

/* ---- start-up ---- */

namespace {

__initdata bool initramfs_async = true;

int __init initramfs_async_setup(char *str)
{
	/* An invalid value leaves the word for user space. */
	return kstrtobool(str, &initramfs_async) == 0;
}
__setup("initramfs_async=", initramfs_async_setup);

__initdata int do_retain_initrd;

int __init retain_initrd_param(char *str)
{
	/* "retain_initrd" exactly; anything appended is another word. */
	if (*str)
		return 0;
	do_retain_initrd = 1;
	return 1;
}
__setup("retain_initrd", retain_initrd_param);

/* Helpers started long after boot wait on these too: not init memory. */
async_cookie_t initramfs_cookie;
ASYNC_DOMAIN_EXCLUSIVE(initramfs_domain);

void __init populate_initrd_image(const char *err)
{
	ssize_t written;
	struct file *file;
	loff_t pos = 0;

	pr_info("rootfs image is not initramfs (%s); looks like an initrd\n", err);
	file = filp_open("/initrd.image", O_WRONLY | O_CREAT | O_LARGEFILE, 0700);
	if (IS_ERR(file))
		return;
	written = xwrite(file, reinterpret_cast<char *>(initrd_start), initrd_end - initrd_start, &pos);
	if (written != static_cast<ssize_t>(initrd_end - initrd_start))
		pr_err("/initrd.image: incomplete write (%ld != %ld)\n", static_cast<long>(written),
		       static_cast<long>(initrd_end - initrd_start));
	fput(file);
}

void __init do_populate_rootfs(void *, async_cookie_t)
{
	/* The built-in archive must unpack; without it there is no /dev. */
	const char *err = unpack_to_rootfs(__initramfs_start, __initramfs_size);

	if (err)
		panic_show_mem(err);

	if (!initrd_start)
		goto done;
	pr_info("Trying to unpack rootfs image as initramfs...\n");
	err = unpack_to_rootfs(reinterpret_cast<char *>(initrd_start), initrd_end - initrd_start);
	if (err) {
		/* The built-in entries again, in case the image damaged them. */
		(void)unpack_to_rootfs(__initramfs_start, __initramfs_size);
		populate_initrd_image(err);
	}

done:
	if (!do_retain_initrd && initrd_start)
		free_initrd_mem(initrd_start, initrd_end);
	initrd_start = 0;
	initrd_end = 0;
	/* Every file written must be closed before a waiter looks for it. */
	flush_delayed_fput();
	task_work_run();
}

int __init populate_rootfs(void)
{
	initramfs_cookie = async_schedule_domain(do_populate_rootfs, nullptr, &initramfs_domain);
	__usermodehelper_set_disable_depth(UMH_ENABLED);
	if (!initramfs_async)
		wait_for_initramfs();
	return 0;
}
rootfs_initcall(populate_rootfs);

} // namespace

void wait_for_initramfs(void)
{
	if (!initramfs_cookie) {
		/* Something reached for the archive's files before the
		 * unpacking was even scheduled. */
		pr_warn_once("wait_for_initramfs() called before rootfs_initcalls\n");
		return;
	}
	async_synchronize_cookie_domain(initramfs_cookie + 1, &initramfs_domain);
}

void __init free_initrd_mem(unsigned long start, unsigned long end)
{
	unsigned long aligned_start = ALIGN_DOWN(start, PAGE_SIZE);
	unsigned long aligned_end = ALIGN(end, PAGE_SIZE);

	memblock_free(reinterpret_cast<void *>(aligned_start), aligned_end - aligned_start);
	free_reserved_area(reinterpret_cast<void *>(start), reinterpret_cast<void *>(end), 0xcc, "initrd");
}
