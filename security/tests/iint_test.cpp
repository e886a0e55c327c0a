/*
 * The integrity records: made once per inode, found again by inode, and
 * removed when the inode is freed; an inode without one costs nothing.
 */
#include <vorix/fs.h>
#include <vorix/integrity.h>
#include <vorix/ktest.h>
#include <vorix/security.h>
#include <vorix/slab.h>

namespace {

void one_record_per_inode(ktest *t)
{
	struct inode *a = static_cast<struct inode *>(kzalloc(sizeof(*a), GFP_KERNEL));
	struct inode *b = static_cast<struct inode *>(kzalloc(sizeof(*b), GFP_KERNEL));
	if (!a || !b) {
		kfree(a);
		kfree(b);
		KASSERT_TRUE(t, false);
	}

	KEXPECT_TRUE(t, integrity_iint_find(a) == nullptr);
	struct integrity_iint_cache *ra = integrity_inode_get(a);
	struct integrity_iint_cache *rb = integrity_inode_get(b);
	KASSERT_TRUE(t, ra && rb);
	KEXPECT_TRUE(t, ra != rb);
	KEXPECT_TRUE(t, ra->inode == a);
	KEXPECT_TRUE(t, a->i_flags & IFLAG_INTEGRITY);
	KEXPECT_EQ(t, ra->ima_file_status, INTEGRITY_UNKNOWN);
	KEXPECT_EQ(t, ra->evm_status, INTEGRITY_UNKNOWN);
	KEXPECT_EQ(t, ra->version, 0ull);
	KEXPECT_TRUE(t, ra->ima_hash == nullptr);
	/* A second request finds the first record. */
	KEXPECT_TRUE(t, integrity_inode_get(a) == ra);
	KEXPECT_TRUE(t, integrity_iint_find(a) == ra);
	KEXPECT_TRUE(t, integrity_iint_find(b) == rb);

	/* The inode's destruction drops its record; the other stays. */
	integrity_inode_free(a);
	KEXPECT_TRUE(t, integrity_iint_find(a) == nullptr);
	KEXPECT_TRUE(t, integrity_iint_find(b) == rb);
	integrity_inode_free(b);
	KEXPECT_TRUE(t, integrity_iint_find(b) == nullptr);

	/* Without the flag nothing is searched or freed. */
	a->i_flags = 0;
	integrity_inode_free(a);
	KEXPECT_TRUE(t, integrity_iint_find(a) == nullptr);
	kfree(a);
	kfree(b);
}

const ktest_case cases[] = {
	KTEST_CASE(one_record_per_inode),
	{},
};

} // namespace

KTEST_SUITE(iint, KTEST_LATE, cases);
