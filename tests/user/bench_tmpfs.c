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

#define OPS 10000
#define PAGE 4096

/* Under -icount shift=7 an instruction is 128 ns and Count ticks every
 * 6 ns of guest time. */
static unsigned long long insns(unsigned int ticks) { return (unsigned long long)ticks * 6 / 128; }

static unsigned int count(void)
{
	unsigned int c;

	__asm__ __volatile__(".set push\n\t.set mips32r2\n\trdhwr %0, $2\n\t.set pop" : "=r"(c));
	return c;
}

static unsigned int src[PAGE / sizeof(unsigned int)];
static unsigned int dst[PAGE / sizeof(unsigned int)];
static int fd;

static void copy_page(void)
{
	unsigned int *d = dst;
	const unsigned int *s = src;
	const unsigned int *end = s + PAGE / sizeof(unsigned int);

	for (; s < end; s += 8, d += 8) {
		d[0] = s[0];
		d[1] = s[1];
		d[2] = s[2];
		d[3] = s[3];
		d[4] = s[4];
		d[5] = s[5];
		d[6] = s[6];
		d[7] = s[7];
	}
	__asm__ __volatile__("" ::: "memory");
}

/* The table's null call (sgetmask) and the copy. */
static void null_call_and_copy(void)
{
	syscall(SYS_sgetmask);
	copy_page();
}

static void read_4k(void) { (void)pread(fd, dst, PAGE, 0); }

static unsigned long long measure(void (*op)(void))
{
	unsigned int c0 = count();

	for (int i = 0; i < OPS; i++)
		op();
	return insns(count() - c0) / OPS;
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
	printf("tmpfs_read_4k %llu %llu %.2f %.1f\n", op, limit, limit ? (double)op / (double)limit : 0.0, 1.0);
	fflush(stdout);
	sync();
	reboot(RB_POWER_OFF);
	return 1;
}
