/*
 * The figure of a 4 KiB read() of a cached tmpfs file, as the /init of an
 * archive of its own under the instruction-counted clock: one line
 * "name op_insns limit_insns ratio traps/op", instructions read from the
 * Count register with RDHWR $2 (24Kf). The limit, measured in the same
 * run, is a null system call plus a user copy of 4 KiB eight words a
 * step: what a read can hardly beat.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bench.h"

#define OPS 10000
#define PAGE 4096

static unsigned int src[PAGE / sizeof(unsigned int)];
static unsigned int dst[PAGE / sizeof(unsigned int)];
static int fd;

static void copy_page(void) { bench_copy(dst, src, PAGE / sizeof(unsigned int)); }

/* The table's null call (sgetmask) and the copy. */
static void null_call_and_copy(void)
{
	syscall(SYS_sgetmask);
	copy_page();
}

static void read_4k(void) { (void)pread(fd, dst, PAGE, 0); }

static unsigned long long measure(void (*op)(void))
{
	unsigned int c0 = bench_count();

	for (int i = 0; i < OPS; i++)
		op();
	return bench_insns(bench_count() - c0) / OPS;
}

int main(void)
{
	for (unsigned i = 0; i < PAGE / sizeof(unsigned int); i++)
		src[i] = i * 2654435761u;
	mkdir("/bench", 0755);
	if (mount("tmpfs", "/bench", "tmpfs", 0, "size=64k") != 0 ||
	    (fd = open("/bench/file", O_RDWR | O_CREAT, 0600)) < 0 || write(fd, src, PAGE) != PAGE) {
		printf("tmpfs_read_4k: no file to read\n");
		reboot(RB_POWER_OFF);
		return 1;
	}
	/* Warm: the page cached, the buffer's page present. */
	read_4k();
	copy_page();
	unsigned long long limit = measure(null_call_and_copy);
	unsigned long long op = measure(read_4k);
	bench_report("tmpfs_read_4k", op, limit, 1.0);
	sync();
	reboot(RB_POWER_OFF);
	return 1;
}
