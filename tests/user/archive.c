/*
 * What the initial archive left in the root: a hard-linked pair that
 * shares one inode and its data, a symbolic link, a directory whose time
 * stamp was restored after its contents were written, and a member of the
 * checksummed ("070702") format appended as a second archive.
 */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tap.h"

/* Kept in step with make_fixtures.py. */
#define DIR "/fixtures/archive"
#define DATED_MTIME 1234567890
#define LINKED_TEXT "one inode, two names\n"
#define CRC_TEXT "checked by its sum\n"

/* Whether path holds exactly text. */
static int holds(const char *path, const char *text)
{
	char buf[64];
	int fd = open(path, O_RDONLY);

	if (fd < 0)
		return 0;
	ssize_t n = read(fd, buf, sizeof(buf));
	close(fd);
	return n == (ssize_t)strlen(text) && !memcmp(buf, text, (size_t)n);
}

int main(void)
{
	struct stat a, b, l;
	char target[64];

	tap_plan(6);

	int ok = stat(DIR "/linked1", &a) == 0 && stat(DIR "/linked2", &b) == 0;
	if (!tap_ok(ok && a.st_ino == b.st_ino && a.st_nlink == 2 && b.st_nlink == 2,
		    "the hard-linked pair is one inode with two links"))
		tap_diag("  ino %lu/%lu nlink %lu/%lu", (unsigned long)a.st_ino, (unsigned long)b.st_ino,
			 (unsigned long)a.st_nlink, (unsigned long)b.st_nlink);
	/* cpio writes the data only with the last name of the pair. */
	tap_ok(holds(DIR "/linked1", LINKED_TEXT) && holds(DIR "/linked2", LINKED_TEXT) &&
		       a.st_size == (off_t)strlen(LINKED_TEXT),
	       "both names read the pair's data");

	ssize_t n = readlink(DIR "/symlink", target, sizeof(target));
	ok = lstat(DIR "/symlink", &l) == 0 && S_ISLNK(l.st_mode) && n == 7 && !memcmp(target, "linked1", 7);
	tap_ok(ok && stat(DIR "/symlink", &b) == 0 && b.st_ino == a.st_ino,
	       "the symbolic link names its target and leads to it");

	ok = stat(DIR "/dated", &b) == 0 && S_ISDIR(b.st_mode);
	if (!tap_ok(ok && b.st_mtime == DATED_MTIME && stat(DIR "/dated/inside", &l) == 0,
		    "a directory keeps its time stamp after its contents are written"))
		tap_diag("  mtime %lld", (long long)b.st_mtime);

	ok = stat(DIR "/crc_member", &b) == 0;
	tap_ok(ok && holds(DIR "/crc_member", CRC_TEXT), "the 070702 member arrived whole");
	if (!tap_ok(ok && (b.st_mode & 07777) == 0640 && b.st_mtime == DATED_MTIME,
		    "its mode and time stamp are those of the archive"))
		tap_diag("  mode %o mtime %lld", (unsigned)b.st_mode, (long long)b.st_mtime);
	return tap_failures() ? 1 : 0;
}
