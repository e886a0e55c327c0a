/*
 * The memory devices of major 1 through opened device inodes and the
 * descriptor calls, with user buffers: which minors open and with what
 * operations, null, zero and full, the seek rules of /dev/mem, physical
 * memory read back against a kernel string, the end of the port space,
 * and /dev/urandom and /dev/random reads and commands.
 */
#include <vorix/errno.h>
#include <vorix/fdtable.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/gfp.h>
#include <vorix/kernfs.h>
#include <vorix/kdev_t.h>
#include <vorix/ktest.h>
#include <vorix/memblock.h>
#include <vorix/pfn.h>
#include <vorix/random.h>
#include <vorix/string.h>
#include <vorix/sprintf.h>
#include <vorix/sysfs.h>
#include <vorix/uaccess.h>
#include <vorix/utsname.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/random.h>
#include <uapi/vorix/stat.h>
#include <asm/page.h>

#include "../../../fs/tests/user_fixture.h"
#include "memdev_fixture.h"
#include "../../base/tests/sysfs_access.h"
#include "../random_internal.h"

namespace {

using memdev_fixture::memdev_file;
using user_fixture::uaddr;

/* Empty minors and minors past the table do not open; the others take
 * their own operations and open flags. */
void minors_open_with_their_operations(ktest *t)
{
	static const struct {
		unsigned int minor;
		int err;
		fmode_t mode_bits;
	} cases[] = {
		{0, -ENXIO, 0},
		{1, 0, FMODE_UNSIGNED_POS},
		{2, -ENXIO, 0},
		{3, 0, FMODE_NOWAIT_OK},
		{4, 0, 0},
		{5, 0, FMODE_NOWAIT_OK},
		{6, -ENXIO, 0},
		{7, 0, 0},
		{8, 0, FMODE_NOWAIT_OK},
		{9, 0, FMODE_NOWAIT_OK},
		{10, -ENXIO, 0},
		{11, 0, 0},
		{12, -ENXIO, 0},
		{255, -ENXIO, 0},
	};

	files_fixture::with_private_files([&] {
		for (const auto &c : cases) {
			memdev_file m(c.minor, O_RDWR);
			KEXPECT_EQ(t, m.err, c.err);
			if (!m.f)
				continue;
			KEXPECT_EQ(t, m.f->f_mode & (FMODE_UNSIGNED_POS | FMODE_NOWAIT_OK), c.mode_bits);
			KEXPECT_NE(t, m.f->f_op, &def_chr_fops);
		}
		memdev_file r(8, O_RDONLY), u(9, O_RDONLY);
		KEXPECT_EQ(t, r.f ? r.f->f_op : nullptr, &random_fops);
		KEXPECT_EQ(t, u.f ? u.f->f_op : nullptr, &urandom_fops);
	});
}

void null_zero_and_full(ktest *t)
{
	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] {
			memdev_file null(3, O_RDWR), zero(5, O_RDWR), full(7, O_RDWR);
			KASSERT_TRUE(t, null.f && zero.f && full.f);
			unsigned int nfd = null.fd(), zfd = zero.fd(), ffd = full.fd();
			char __user *buf = uaddr(0);
			static char back[5000];

			/* null: end of file, everything written, seeks to 0. */
			KEXPECT_EQ(t, ksys_read(nfd, buf, 100), 0);
			KEXPECT_EQ(t, ksys_write(nfd, buf, 100), 100);
			KEXPECT_EQ(t, ksys_lseek(nfd, 5, SEEK_SET), 0);
			KEXPECT_EQ(t, ksys_lseek(nfd, 5, SEEK_END), 0);

			/* zero: 5000 zeros over a page boundary; writes vanish. */
			memset(back, 0xaa, sizeof(back));
			KASSERT_EQ(t, copy_to_user(buf, back, sizeof(back)), 0ul);
			KEXPECT_EQ(t, ksys_read(zfd, buf, sizeof(back)), 5000);
			KASSERT_EQ(t, copy_from_user(back, buf, sizeof(back)), 0ul);
			KEXPECT_EQ(t, memchr_inv(back, 0, sizeof(back)), nullptr);
			KEXPECT_EQ(t, ksys_write(zfd, buf, 77), 77);
			KEXPECT_EQ(t, ksys_read(zfd, reinterpret_cast<char __user *>(0x80000000ul), 8), -EFAULT);

			/* full: no space, but zeros to read. */
			KEXPECT_EQ(t, ksys_write(ffd, buf, 1), -ENOSPC);
			KASSERT_EQ(t, copy_to_user(buf, "xyz", 3), 0ul);
			KEXPECT_EQ(t, ksys_read(ffd, buf, 3), 3);
			KASSERT_EQ(t, copy_from_user(back, buf, 3), 0ul);
			KEXPECT_EQ(t, memchr_inv(back, 0, 3), nullptr);
			KEXPECT_EQ(t, ksys_lseek(ffd, 9, SEEK_CUR), 0);
		});
	});
}

/* Positions are stored as given unless they would read as an error. */
void mem_seek_keeps_positions_that_are_not_errors(ktest *t)
{
	static const struct {
		long long offset;
		int whence;
		long long result;
	} cases[] = {
		{-1, SEEK_SET, -EOVERFLOW},
		{-4095, SEEK_SET, -EOVERFLOW},
		{-4096, SEEK_SET, -4096},
		{0x1000, SEEK_SET, 0x1000},
		{0x10, SEEK_CUR, 0x1010},
		{0, SEEK_END, -EINVAL},
		{0, 7, -EINVAL},
	};

	files_fixture::with_private_files([&] {
		memdev_file mem(1, O_RDONLY);
		KASSERT_TRUE(t, mem.f);
		for (const auto &c : cases)
			KEXPECT_EQ(t, vfs_llseek(mem.f, c.offset, c.whence), c.result);
	});
}

/* The banner read back at its physical address; ranges past low memory
 * fail, positions past 32-bit physical addresses read nothing. */
void mem_reads_kernel_memory_at_its_physical_address(ktest *t)
{
	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] {
			memdev_file mem(1, O_RDWR);
			KASSERT_TRUE(t, mem.f);
			unsigned int fd = mem.fd();
			char __user *buf = uaddr(0);
			size_t len = strlen(vorix_banner);
			static char back[256];
			phys_addr_t pa = __pa(vorix_banner);

			KASSERT_TRUE(t, len < sizeof(back));
			KEXPECT_EQ(t, ksys_lseek(fd, static_cast<long>(pa), SEEK_SET), static_cast<long>(pa));
			KEXPECT_EQ(t, ksys_read(fd, buf, len), static_cast<ssize_t>(len));
			KASSERT_EQ(t, copy_from_user(back, buf, len), 0ul);
			KEXPECT_MEMEQ(t, back, vorix_banner, len);
			KEXPECT_EQ(t, mem.f->f_pos, static_cast<loff_t>(pa + len));

			loff_t top = static_cast<loff_t>(PFN_PHYS(static_cast<u64>(max_low_pfn)));
			KEXPECT_EQ(t, ksys_pread64(fd, buf, 2, top - 1), -EFAULT);
			KEXPECT_EQ(t, ksys_pread64(fd, buf, 1, top - 1), 1);
			KEXPECT_EQ(t, ksys_pread64(fd, buf, 1, 0x100000000ll), 0);
			KEXPECT_EQ(t, ksys_pwrite64(fd, buf, 1, 0x100000000ll), -EFBIG);
		});
	});
}

/* Ports end at 65535: one byte there, then nothing. */
void port_reads_stop_at_the_last_port(ktest *t)
{
	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] {
			memdev_file port(4, O_RDONLY);
			KASSERT_TRUE(t, port.f);
			unsigned int fd = port.fd();

			KEXPECT_EQ(t, ksys_lseek(fd, 65535, SEEK_SET), 65535);
			KEXPECT_EQ(t, ksys_read(fd, uaddr(0), 4), 1);
			KEXPECT_EQ(t, port.f->f_pos, 65536);
			KEXPECT_EQ(t, ksys_read(fd, uaddr(0), 4), 0);
			KEXPECT_EQ(t, ksys_read(fd, reinterpret_cast<char __user *>(0x80000000ul), 4), -EFAULT);
		});
	});
}

/* Reads of any length get exactly that many bytes; the commands report,
 * credit and rekey. */
void urandom_reads_and_random_commands(ktest *t)
{
	KTEST_SKIP_UNLESS(t, rng_is_initialized(), "the generator was not seeded at boot");
	user_fixture::with_user_memory(t, [&] {
		files_fixture::private_files([&] {
			memdev_file ur(9, O_RDWR), r(8, O_RDWR | O_NONBLOCK);
			KASSERT_TRUE(t, ur.f && r.f);
			unsigned int ufd = ur.fd(), rfd = r.fd();
			static u8 back[5000];
			char __user *buf = uaddr(0);

			static const size_t lengths[] = {1, 10, 32, 33, 100, 4096, 5000};
			for (size_t len : lengths) {
				memset(back, 0, sizeof(back));
				KASSERT_EQ(t, copy_to_user(buf, back, sizeof(back)), 0ul);
				KEXPECT_EQ(t, ksys_read(ufd, buf, len), static_cast<ssize_t>(len));
				KASSERT_EQ(t, copy_from_user(back, buf, sizeof(back)), 0ul);
				KEXPECT_EQ(t, memchr_inv(back + len, 0, sizeof(back) - len), nullptr);
				if (len >= 32)
					KEXPECT_NE(t, memchr_inv(back + len - 16, 0, 16), nullptr);
			}
			/* Seeded, /dev/random does not wait. */
			KEXPECT_EQ(t, ksys_read(rfd, buf, 64), 64);
			/* Writes mix without credit. */
			KEXPECT_EQ(t, ksys_write(ufd, buf, 100), 100);

			auto ioctl = [&](unsigned int cmd, void __user *arg) {
				return r.f->f_op->unlocked_ioctl(r.f, cmd, reinterpret_cast<unsigned long>(arg));
			};
			int __user *ip = reinterpret_cast<int __user *>(uaddr(PAGE_SIZE * 2));
			int v = 0;
			KEXPECT_EQ(t, ioctl(RNDGETENTCNT, ip), 0);
			KASSERT_EQ(t, copy_from_user(&v, ip, sizeof(v)), 0ul);
			KEXPECT_EQ(t, v, 256);
			v = -1;
			KASSERT_EQ(t, copy_to_user(ip, &v, sizeof(v)), 0ul);
			KEXPECT_EQ(t, ioctl(RNDADDTOENTCNT, ip), -EINVAL);
			int pool[3] = {8, 4, 0x12345678};
			KASSERT_EQ(t, copy_to_user(ip, pool, sizeof(pool)), 0ul);
			KEXPECT_EQ(t, ioctl(RNDADDENTROPY, ip), 0);
			KEXPECT_EQ(t, ioctl(RNDZAPENTCNT, nullptr), 0);
			KEXPECT_EQ(t, ioctl(RNDCLEARPOOL, nullptr), 0);
			unsigned long gen = random_base_generation();
			KEXPECT_EQ(t, ioctl(RNDRESEEDCRNG, nullptr), 0);
			KEXPECT_EQ(t, random_base_generation(), gen + 1);
			KEXPECT_EQ(t, ioctl(0x5201, nullptr), -EINVAL);
			KEXPECT_EQ(t, ioctl(RNDGETENTCNT, reinterpret_cast<void __user *>(0x80000000ul)), -EFAULT);
		});
	});
}

/* Each named minor is a device of the "mem" class with its number, and
 * the node permission it asks for (none for mem and port: the default). */
void class_devices_carry_numbers_and_modes(ktest *t)
{
	static const struct {
		const char *name;
		const char *uevent;
	} cases[] = {
		{"mem", "MAJOR=1\nMINOR=1\nDEVNAME=mem\n"},
		{"null", "MAJOR=1\nMINOR=3\nDEVNAME=null\nDEVMODE=0666\n"},
		{"port", "MAJOR=1\nMINOR=4\nDEVNAME=port\n"},
		{"zero", "MAJOR=1\nMINOR=5\nDEVNAME=zero\nDEVMODE=0666\n"},
		{"full", "MAJOR=1\nMINOR=7\nDEVNAME=full\nDEVMODE=0666\n"},
		{"random", "MAJOR=1\nMINOR=8\nDEVNAME=random\nDEVMODE=0666\n"},
		{"urandom", "MAJOR=1\nMINOR=9\nDEVNAME=urandom\nDEVMODE=0666\n"},
		{"kmsg", "MAJOR=1\nMINOR=11\nDEVNAME=kmsg\nDEVMODE=0644\n"},
	};
	sysfs_access::page_buf page;
	char path[64];

	KASSERT_TRUE(t, page.p);
	for (const auto &c : cases) {
		snprintf(path, sizeof(path), "devices/virtual/mem/%s/uevent", c.name);
		KEXPECT_GT(t, sysfs_access::sysfs_read(path, page), 0);
		KEXPECT_STREQ(t, page.p, c.uevent);
	}
}

const ktest_case mem_cases[] = {
	KTEST_CASE(class_devices_carry_numbers_and_modes),
	KTEST_CASE(minors_open_with_their_operations),
	KTEST_CASE(null_zero_and_full),
	KTEST_CASE(mem_seek_keeps_positions_that_are_not_errors),
	KTEST_CASE(mem_reads_kernel_memory_at_its_physical_address),
	KTEST_CASE(port_reads_stop_at_the_last_port),
	KTEST_CASE(urandom_reads_and_random_commands),
	{},
};

} // namespace

KTEST_SUITE(mem, KTEST_LATE, mem_cases);
