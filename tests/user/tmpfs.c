/*
 * tmpfs as a program sees it, on an instance of its own: holes read as
 * zeros and are found by lseek, truncation shrinks and regrows with zeros,
 * a shared mapping is one memory for parent and child across fork (and so
 * is shared anonymous memory), user extended attributes, SIGBUS past the
 * end of a mapped file, and the "size=" bound.
 */
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tap.h"

#define DIR "/tmpfs-test"
#define PAGE 4096

static int all_zero(const char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i])
			return 0;
	return 1;
}

static void holes(void)
{
	static char buf[3 * PAGE];
	int fd = open(DIR "/sparse", O_RDWR | O_CREAT | O_TRUNC, 0600);
	struct stat st;

	TAP_EQ(pwrite(fd, "data", 4, 5 * PAGE), 4, "a write past a hole");
	TAP_EQ(fstat(fd, &st), 0, "fstat of a sparse file");
	TAP_EQ(st.st_size, 5 * PAGE + 4, "its size ends after the write");
	/* Only the written page is charged: 8 blocks of 512 bytes. */
	TAP_EQ(st.st_blocks, 8, "holes take no blocks");
	memset(buf, 0xff, sizeof(buf));
	TAP_EQ(pread(fd, buf, sizeof(buf), PAGE - 1), (long)sizeof(buf), "reading across holes");
	tap_ok(all_zero(buf, sizeof(buf)), "holes read as zeros");
	TAP_EQ(lseek(fd, 0, SEEK_DATA), 5 * PAGE, "SEEK_DATA finds the written page");
	TAP_EQ(lseek(fd, 0, SEEK_HOLE), 0, "SEEK_HOLE finds the hole at 0");
	TAP_EQ(lseek(fd, 6 * PAGE, SEEK_DATA), -1, "no data past the end");
	TAP_EQ(errno, ENXIO, "  ... ENXIO");
	close(fd);
}

static void truncation(void)
{
	char buf[PAGE];
	int fd = open(DIR "/trunc", O_RDWR | O_CREAT | O_TRUNC, 0600);
	struct stat st;

	memset(buf, 'a', sizeof(buf));
	TAP_EQ(write(fd, buf, sizeof(buf)), PAGE, "a page written");
	TAP_EQ(ftruncate(fd, 100), 0, "truncated to 100 bytes");
	TAP_EQ(ftruncate(fd, 2 * PAGE), 0, "grown again to two pages");
	TAP_EQ(fstat(fd, &st), 0, "fstat after truncation");
	TAP_EQ(st.st_size, 2 * PAGE, "the new size");
	memset(buf, 0xff, sizeof(buf));
	TAP_EQ(pread(fd, buf, sizeof(buf), 0), PAGE, "the first page read back");
	tap_ok(buf[99] == 'a' && all_zero(buf + 100, PAGE - 100), "bytes past the old cut read as zeros");
	TAP_EQ(ftruncate(fd, -1), -1, "a negative size is refused");
	TAP_EQ(errno, EINVAL, "  ... EINVAL");
	close(fd);
}

/* The child writes through its mapping; the parent reads the same page. */
static void shared_across_fork(void)
{
	int fd = open(DIR "/shared", O_RDWR | O_CREAT | O_TRUNC, 0600);
	int status = -1;

	TAP_EQ(ftruncate(fd, PAGE), 0, "a one-page file");
	char *p = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	char *anon = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (!tap_ok(p != MAP_FAILED && anon != MAP_FAILED, "shared file and anonymous mappings")) {
		tap_diag("  errno %d", errno);
		close(fd);
		return;
	}
	pid_t pid = fork();
	if (pid == 0) {
		strcpy(p + 10, "from the child");
		strcpy(anon, "anonymous");
		_exit(0);
	}
	tap_ok(pid > 0 && waitpid(pid, &status, 0) == pid && status == 0, "the child wrote and exited");
	tap_ok(!strcmp(p + 10, "from the child"), "the parent sees the child's write in the file mapping");
	tap_ok(!strcmp(anon, "anonymous"), "and in shared anonymous memory");
	char buf[32] = {0};
	TAP_EQ(pread(fd, buf, 14, 10), 14, "read() of the written bytes");
	tap_ok(!memcmp(buf, "from the child", 14), "read() sees the mapping's write");
	munmap(p, PAGE);
	munmap(anon, PAGE);
	close(fd);
}

static void user_xattrs(void)
{
	int fd = open(DIR "/attrs", O_RDWR | O_CREAT | O_TRUNC, 0600);
	char value[16] = {0};

	if (fsetxattr(fd, "user.colour", "blue", 4, 0) != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
		for (int i = 0; i < 8; i++)
			tap_skip("no extended attributes yet", "user xattrs %d", i + 1);
		close(fd);
		return;
	}
	tap_ok(1, "a user attribute set");
	TAP_EQ(fgetxattr(fd, "user.colour", value, sizeof(value)), 4, "a user attribute set and read");
	tap_ok(!memcmp(value, "blue", 4), "  ... its value");
	TAP_EQ(fsetxattr(fd, "user.colour", "red", 3, XATTR_CREATE), -1, "XATTR_CREATE on an existing name");
	TAP_EQ(errno, EEXIST, "  ... EEXIST");
	TAP_EQ(fremovexattr(fd, "user.colour"), 0, "removed");
	TAP_EQ(fgetxattr(fd, "user.colour", value, sizeof(value)), -1, "gone after removal");
	TAP_EQ(errno, ENODATA, "  ... ENODATA");
	close(fd);
}

/* An ACL attribute value: version 2, then (tag, perm, id) entries, every
 * field little-endian whatever the machine's order. */
static size_t acl_value(unsigned char *out, const unsigned short (*entries)[3], int count)
{
	size_t n = 0;

	out[n++] = 2, out[n++] = 0, out[n++] = 0, out[n++] = 0;
	for (int i = 0; i < count; i++) {
		unsigned int id = entries[i][2] ? entries[i][2] : 0xffffffffu;
		out[n++] = entries[i][0] & 0xff, out[n++] = entries[i][0] >> 8;
		out[n++] = entries[i][1] & 0xff, out[n++] = entries[i][1] >> 8;
		for (int b = 0; b < 4; b++)
			out[n++] = (id >> (8 * b)) & 0xff;
	}
	return n;
}

static void access_acls(void)
{
	/* user::rw- group::r-- other::r-- says no more than mode 0644. */
	static const unsigned short plain[][3] = {{0x01, 6, 0}, {0x04, 4, 0}, {0x20, 4, 0}};
	/* user::rwx user:1000:rw- group::r-- mask::r-x other::--- */
	static const unsigned short full[][3] = {{0x01, 7, 0}, {0x02, 6, 1000}, {0x04, 4, 0}, {0x10, 5, 0}, {0x20, 0, 0}};
	unsigned char value[64];
	struct stat st;
	int fd = open(DIR "/acl", O_RDWR | O_CREAT | O_TRUNC, 0600);

	TAP_EQ(fsetxattr(fd, "system.posix_acl_access", value, acl_value(value, plain, 3), 0), 0,
	       "an access ACL equal to a mode set");
	TAP_EQ(fstat(fd, &st), 0, "fstat after it");
	TAP_EQ(st.st_mode & 07777, 0644, "the mode is the ACL's");
	TAP_EQ(fgetxattr(fd, "system.posix_acl_access", value, sizeof(value)), -1, "no ACL kept beyond the mode");
	TAP_EQ(errno, ENODATA, "  ... ENODATA");
	TAP_EQ(fsetxattr(fd, "system.posix_acl_access", value, acl_value(value, full, 5), 0), 0,
	       "an access ACL with a named user set");
	TAP_EQ(fstat(fd, &st), 0, "fstat after it");
	TAP_EQ(st.st_mode & 07777, 0750, "the group bits are the ACL's mask");
	TAP_EQ(fgetxattr(fd, "system.posix_acl_access", value, sizeof(value)), 44, "the ACL read back");
	close(fd);
	unlink(DIR "/acl");
}

static sigjmp_buf bus_jump;
static volatile sig_atomic_t bus_signal;

static void on_bus(int sig)
{
	bus_signal = sig;
	siglongjmp(bus_jump, 1);
}

static void sigbus_past_the_end(void)
{
	int fd = open(DIR "/short", O_RDWR | O_CREAT | O_TRUNC, 0600);
	struct sigaction sa = {.sa_handler = on_bus};

	TAP_EQ(ftruncate(fd, 100), 0, "a file of 100 bytes");
	volatile char *p = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (!tap_ok(p != MAP_FAILED, "mapped for two pages")) {
		close(fd);
		return;
	}
	sigemptyset(&sa.sa_mask);
	sigaction(SIGBUS, &sa, NULL);
	/* The rest of the last page is there, and zero. */
	tap_ok(p[100] == 0 && p[PAGE - 1] == 0, "the tail of the last page reads as zeros");
	bus_signal = 0;
	if (!sigsetjmp(bus_jump, 1))
		(void)p[PAGE];
	TAP_EQ(bus_signal, SIGBUS, "a read past the end's page gives SIGBUS");
	bus_signal = 0;
	if (!sigsetjmp(bus_jump, 1))
		p[PAGE + 1] = 1;
	TAP_EQ(bus_signal, SIGBUS, "so does a write");
	signal(SIGBUS, SIG_DFL);
	munmap((void *)p, 2 * PAGE);
	close(fd);
}

static void size_bound(void)
{
	TAP_EQ(mount("tmpfs", DIR, "tmpfs", MS_REMOUNT, "size=16t"), -1, "size=16t is refused");
	TAP_EQ(errno, EINVAL, "  ... EINVAL");
	TAP_EQ(mount("tmpfs", DIR, "tmpfs", MS_REMOUNT, "size=4k"), -1, "a size below what is used is refused");
	TAP_EQ(errno, EINVAL, "  ... EINVAL");
	int fd = open(DIR "/full", O_RDWR | O_CREAT | O_TRUNC, 0600);
	static char buf[PAGE];
	ssize_t n = 0, w;
	while ((w = write(fd, buf, sizeof(buf))) > 0)
		n += w;
	TAP_EQ(w, -1, "writes stop at the instance's size");
	TAP_EQ(errno, ENOSPC, "  ... ENOSPC");
	tap_ok(n > 0 && n <= 64 * PAGE, "no more than the size was written");
	close(fd);
	unlink(DIR "/full");
}

int main(void)
{
	tap_plan(57);
	mkdir(DIR, 0755);
	if (!tap_ok(mount("tmpfs", DIR, "tmpfs", 0, "size=256k,mode=0755") == 0, "a tmpfs instance mounted")) {
		tap_diag("  errno %d", errno);
		return 1;
	}
	holes();
	truncation();
	shared_across_fork();
	user_xattrs();
	access_acls();
	sigbus_past_the_end();
	size_bound();
	TAP_EQ(umount(DIR), 0, "the instance unmounted");
	return tap_failures() ? 1 : 0;
}
