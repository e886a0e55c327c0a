/*
 * tmpfs and the page cache under a seeded random sequence of writes,
 * truncations, hole punches, fallocates and reads, each checked against a
 * byte-array model of the file: its contents, its size, the pages charged
 * to the inode (alloced and i_blocks) and which pages are in the cache at
 * all (holes stay unallocated).
 */
#include <vorix/errno.h>
#include <vorix/file.h>
#include <vorix/fs.h>
#include <vorix/ktest.h>
#include <vorix/pagemap.h>
#include <vorix/shmem_fs.h>
#include <vorix/slab.h>
#include <vorix/string.h>
#include <vorix/vmalloc.h>
#include <uapi/vorix/falloc.h>

#include "shmem_fixture.h"

namespace {

using namespace shmem_fixture;

constexpr pgoff_t MODEL_PAGES = 24;      /* fallocate may reach this far */
constexpr pgoff_t SIZE_PAGES = 20;       /* writes and truncations stay below */
constexpr size_t MODEL_BYTES = MODEL_PAGES * PAGE_SIZE;
constexpr int OPS_PER_SEED = 300;
constexpr size_t BUF_BYTES = 4 * PAGE_SIZE;

/* A small generator of its own, so that a seed names one sequence on
 * every build. */
struct rng {
	u32 state;
	u32 next()
	{
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		return state;
	}
	/* In [lo, hi]. */
	u32 range(u32 lo, u32 hi) { return lo + next() % (hi - lo + 1); }
};

struct model {
	u8 *bytes;  /* every byte at or past size is 0 */
	bool alloc[MODEL_PAGES];
	loff_t size;
};

struct run {
	ktest *t;
	u32 seed;
	int op;
	struct file *f;
	struct inode *inode;
	struct model m;
	u8 *buf;
	bool failed;

	void fail(const char *what, long long got, long long want)
	{
		if (!failed)
			ktest_fail(t, __FILE__, __LINE__, "seed %u op %d: %s: %lld, want %lld", seed, op, what, got, want);
		failed = true;
	}
};

pgoff_t pages_up(loff_t bytes) { return static_cast<pgoff_t>((bytes + PAGE_SIZE - 1) >> PAGE_SHIFT); }

void op_write(run &r, rng &g)
{
	const loff_t off = g.range(0, SIZE_PAGES * PAGE_SIZE - 1);
	const size_t len = min(static_cast<size_t>(g.range(1, 3 * PAGE_SIZE)),
			       static_cast<size_t>(SIZE_PAGES * PAGE_SIZE - off));
	const u8 tag = static_cast<u8>(g.next());

	for (size_t i = 0; i < len; i++)
		r.buf[i] = static_cast<u8>(tag + (off + static_cast<loff_t>(i)) * 3);
	loff_t pos = off;
	ssize_t n = kernel_write(r.f, r.buf, len, &pos);
	if (n != static_cast<ssize_t>(len))
		return r.fail("write", n, static_cast<long long>(len));
	memcpy(r.m.bytes + off, r.buf, len);
	for (pgoff_t p = static_cast<pgoff_t>(off >> PAGE_SHIFT); p < pages_up(off + static_cast<loff_t>(len)); p++)
		r.m.alloc[p] = true;
	r.m.size = max(r.m.size, off + static_cast<loff_t>(len));
}

void op_truncate(run &r, rng &g)
{
	const loff_t newsize = g.range(0, SIZE_PAGES * PAGE_SIZE);
	long err = vfs_truncate(&r.f->f_path, newsize);

	if (err)
		return r.fail("truncate", err, 0);
	/* A size that does not grow removes every page past it, fallocated
	 * ones beyond the old end included. */
	if (newsize <= r.m.size) {
		memset(r.m.bytes + newsize, 0, MODEL_BYTES - static_cast<size_t>(newsize));
		for (pgoff_t p = pages_up(newsize); p < MODEL_PAGES; p++)
			r.m.alloc[p] = false;
	}
	r.m.size = newsize;
}

void op_punch(run &r, rng &g)
{
	const loff_t off = g.range(0, (SIZE_PAGES + 2) * PAGE_SIZE - 1);
	const loff_t len = min(static_cast<loff_t>(g.range(1, 4 * PAGE_SIZE)), static_cast<loff_t>(MODEL_BYTES) - off);
	int err = vfs_fallocate(r.f, FALLOC_PUNCH_HOLE | FALLOC_KEEP_SIZE, off, len);

	if (err)
		return r.fail("punch", err, 0);
	memset(r.m.bytes + off, 0, static_cast<size_t>(len));
	/* Whole pages go; the partial ones at the ends stay, zeroed over the
	 * range. */
	for (pgoff_t p = pages_up(off); p < static_cast<pgoff_t>((off + len) >> PAGE_SHIFT); p++)
		r.m.alloc[p] = false;
}

void op_fallocate(run &r, rng &g)
{
	const loff_t off = g.range(0, SIZE_PAGES * PAGE_SIZE - 1);
	const loff_t len = min(static_cast<loff_t>(g.range(1, 4 * PAGE_SIZE)), static_cast<loff_t>(MODEL_BYTES) - off);
	const bool keep = g.next() & 1;
	int err = vfs_fallocate(r.f, keep ? FALLOC_KEEP_SIZE : 0, off, len);

	if (err)
		return r.fail("fallocate", err, 0);
	for (pgoff_t p = static_cast<pgoff_t>(off >> PAGE_SHIFT); p < pages_up(off + len); p++)
		r.m.alloc[p] = true;
	if (!keep)
		r.m.size = max(r.m.size, off + len);
}

/* Reads a range, the end of file included, and compares. */
void check_read(run &r, loff_t off, size_t len)
{
	const loff_t end = min(off + static_cast<loff_t>(len), max(r.m.size, off));
	const ssize_t want = static_cast<ssize_t>(end - off);
	loff_t pos = off;

	memset(r.buf, 0xee, len);
	ssize_t n = kernel_read(r.f, r.buf, len, &pos);
	if (n != want)
		return r.fail("read length", n, want);
	for (ssize_t i = 0; i < n; i++) {
		if (r.buf[i] != r.m.bytes[off + i])
			return r.fail("byte at", off + i, r.m.bytes[off + i]);
	}
}

void op_read(run &r, rng &g)
{
	const loff_t off = g.range(0, (SIZE_PAGES + 2) * PAGE_SIZE - 1);
	const size_t len = g.range(1, 3 * PAGE_SIZE);
	check_read(r, off, min(len, static_cast<size_t>(static_cast<loff_t>(MODEL_BYTES) - off)));
}

/* Size, pages in the cache and what the inode is charged for. */
void check_state(run &r)
{
	unsigned long pages = 0;

	if (i_size_read(r.inode) != r.m.size)
		return r.fail("size", i_size_read(r.inode), r.m.size);
	for (pgoff_t p = 0; p < MODEL_PAGES; p++) {
		void *entry = xa_load(&r.inode->i_mapping->i_pages, p);
		if (!!entry != r.m.alloc[p])
			return r.fail("page allocated", static_cast<long long>(p), r.m.alloc[p]);
		pages += r.m.alloc[p];
	}
	unsigned long past = MODEL_PAGES;
	if (xa_find(&r.inode->i_mapping->i_pages, &past, ULONG_MAX, XA_PRESENT))
		return r.fail("page past the model", static_cast<long long>(past), 0);
	if (alloced(r.inode) != pages)
		return r.fail("alloced", static_cast<long long>(alloced(r.inode)), static_cast<long long>(pages));
	if (r.inode->i_blocks != static_cast<blkcnt_t>(pages * (PAGE_SIZE / 512)))
		return r.fail("i_blocks", static_cast<long long>(r.inode->i_blocks), static_cast<long long>(pages * 8));
}

void run_seed(ktest *t, struct vfsmount *mnt, u32 seed)
{
	run r = {};
	rng g = {seed};

	r.t = t;
	r.seed = seed;
	r.f = create_file(mnt, "model");
	KASSERT_TRUE(t, !IS_ERR(r.f));
	r.inode = file_inode(r.f);
	r.m.bytes = static_cast<u8 *>(vzalloc(MODEL_BYTES));
	r.buf = static_cast<u8 *>(vzalloc(BUF_BYTES));
	if (!r.m.bytes || !r.buf) {
		ktest_fail(t, __FILE__, __LINE__, "no memory for the model");
	} else {
		for (r.op = 0; r.op < OPS_PER_SEED && !r.failed; r.op++) {
			switch (g.range(0, 9)) {
			case 0:
			case 1:
			case 2:
				op_write(r, g);
				break;
			case 3:
			case 4:
				op_read(r, g);
				break;
			case 5:
				op_truncate(r, g);
				break;
			case 6:
			case 7:
				op_punch(r, g);
				break;
			default:
				op_fallocate(r, g);
				break;
			}
			if (!r.failed)
				check_state(r);
			/* Now and then the whole model, a buffer at a time. */
			for (loff_t off = 0; !r.failed && r.op % 50 == 49 && off < static_cast<loff_t>(MODEL_BYTES);
			     off += BUF_BYTES)
				check_read(r, off, BUF_BYTES);
		}
	}
	vfree(r.m.bytes);
	vfree(r.buf);
	close_file(mnt, r.f, "model");
}

void random_operations_match_the_model(ktest *t)
{
	/* An instance limit the sequence never reaches. */
	struct vfsmount *mnt = mount_tmpfs("size=128k");
	KASSERT_TRUE(t, !IS_ERR(mnt));
	static const u32 seeds[] = {1, 0x9e3779b9, 20260101, 42424242};
	for (u32 seed : seeds)
		run_seed(t, mnt, seed);
	struct shmem_sb_info *sbinfo = static_cast<struct shmem_sb_info *>(mnt->mnt_sb->s_fs_info);
	/* Every page went back with the files. */
	KEXPECT_EQ(t, percpu_counter_sum(&sbinfo->used_blocks), 0);
	unmount(mnt);
}

const ktest_case cases[] = {
	KTEST_CASE(random_operations_match_the_model),
	{},
};

} // namespace

KTEST_SUITE(shmem_random, KTEST_LATE, cases);
