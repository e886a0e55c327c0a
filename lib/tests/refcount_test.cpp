/* Reference counts: saturation with the exact once-only warnings, the
 * conditional operations, kref release, locked decrements, lockref and
 * rcuref zones. Warnings are read back from the kernel log. */
#include <vorix/kref.h>
#include <vorix/ktest.h>
#include <vorix/lockref.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/rcuref.h>
#include <vorix/refcount.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>

/* The lock-taking calls are checked by their results, which the analysis
 * follows only where code branches on them: __acquire says what a checked
 * call took, and a case full of them opts out. */
namespace {

const char MSG_SATURATED[] = "refcount_t: saturated; leaking memory.";
const char MSG_ADD_UAF[] = "refcount_t: addition on 0; use-after-free.";
const char MSG_SUB_UAF[] = "refcount_t: underflow; use-after-free.";
const char MSG_DEC_LEAK[] = "refcount_t: decrement hit 0; leaking memory.";
constexpr unsigned SATURATED = 0xc0000000u;

/*
 * Each warning is printed at most once per boot, so each message is first
 * triggered here, in one fixed order, and checked for exactly one line; the
 * later cases then check that repeats print nothing.
 */
void misuse_saturates_and_warns_once_per_message(ktest *t)
{
	struct step {
		const char *what;
		int start;
		void (*op)(refcount_t *);
		const char *msg;
	};
	static const step steps[] = {
		{"inc on 0", 0, [](refcount_t *r) { refcount_inc(r); }, MSG_ADD_UAF},
		{"inc on INT_MAX", INT_MAX, [](refcount_t *r) { refcount_inc(r); }, MSG_SATURATED},
		{"dec_and_test on 0", 0, [](refcount_t *r) { (void)refcount_dec_and_test(r); }, MSG_SUB_UAF},
		{"dec on 1", 1, [](refcount_t *r) { refcount_dec(r); }, MSG_DEC_LEAK},
	};
	for (const step &s : steps) {
		refcount_t r = REFCOUNT_INIT(s.start);
		u64 mark = ktest_log_mark();
		s.op(&r);
		KEXPECT_EQ(t, refcount_read(&r), SATURATED);
		if (ktest_logged_since(mark, s.msg) != 1)
			ktest_fail(t, __FILE__, __LINE__, "%s: expected one \"%s\" line", s.what, s.msg);
		if (ktest_logged_since(mark, "------------[ cut here ]------------") != 1)
			ktest_fail(t, __FILE__, __LINE__, "%s: expected one warning banner", s.what);

		/* The same misuse again, anywhere: pinned again, nothing printed. */
		refcount_t again = REFCOUNT_INIT(s.start);
		mark = ktest_log_mark();
		s.op(&again);
		KEXPECT_EQ(t, refcount_read(&again), SATURATED);
		KEXPECT_EQ(t, ktest_logged_since(mark, s.msg), 0);
	}

	/* inc_not_zero overflowing has its own once flag for the same text. */
	refcount_t r = REFCOUNT_INIT(INT_MAX);
	u64 mark = ktest_log_mark();
	KEXPECT_TRUE(t, refcount_inc_not_zero(&r));
	KEXPECT_EQ(t, refcount_read(&r), SATURATED);
	KEXPECT_EQ(t, ktest_logged_since(mark, MSG_SATURATED), 1);
}

void saturated_count_stays_pinned(ktest *t)
{
	refcount_t r = REFCOUNT_INIT(INT_MAX);
	refcount_inc(&r);
	KASSERT_EQ(t, refcount_read(&r), SATURATED);
	u64 mark = ktest_log_mark();
	for (int i = 0; i < 3; i++) {
		KEXPECT_FALSE(t, refcount_dec_and_test(&r));
		KEXPECT_EQ(t, refcount_read(&r), SATURATED);
	}
	refcount_add(5, &r);
	KEXPECT_EQ(t, refcount_read(&r), SATURATED);
	KEXPECT_TRUE(t, refcount_inc_not_zero(&r));
	KEXPECT_EQ(t, refcount_read(&r), SATURATED);
	KEXPECT_TRUE(t, refcount_dec_not_one(&r));
	KEXPECT_EQ(t, refcount_read(&r), SATURATED);
	/* Every message has fired once already: nothing more is printed. */
	KEXPECT_EQ(t, ktest_logged_since(mark, "refcount_t:"), 0);
}

void normal_counting(ktest *t)
{
	refcount_t r = REFCOUNT_INIT(1);
	refcount_inc(&r);
	refcount_add(3, &r);
	KEXPECT_EQ(t, refcount_read(&r), 5u);
	KEXPECT_FALSE(t, refcount_sub_and_test(3, &r));
	refcount_dec(&r);
	KEXPECT_EQ(t, refcount_read(&r), 1u);
	KEXPECT_TRUE(t, refcount_dec_and_test(&r));
	KEXPECT_EQ(t, refcount_read(&r), 0u);
	KEXPECT_FALSE(t, refcount_inc_not_zero(&r));
	KEXPECT_EQ(t, refcount_read(&r), 0u);
	refcount_set(&r, 2);
	KEXPECT_TRUE(t, refcount_inc_not_zero(&r));
	KEXPECT_EQ(t, refcount_read(&r), 3u);
}

void dec_if_one_and_dec_not_one(ktest *t)
{
	refcount_t r = REFCOUNT_INIT(2);
	KEXPECT_FALSE(t, refcount_dec_if_one(&r));
	KEXPECT_EQ(t, refcount_read(&r), 2u);
	KEXPECT_TRUE(t, refcount_dec_not_one(&r));
	KEXPECT_EQ(t, refcount_read(&r), 1u);
	KEXPECT_FALSE(t, refcount_dec_not_one(&r));
	KEXPECT_EQ(t, refcount_read(&r), 1u);
	KEXPECT_TRUE(t, refcount_dec_if_one(&r));
	KEXPECT_EQ(t, refcount_read(&r), 0u);

	/* On 0: true and unchanged, with an underflow warning of its own once flag. */
	u64 mark = ktest_log_mark();
	KEXPECT_TRUE(t, refcount_dec_not_one(&r));
	KEXPECT_EQ(t, refcount_read(&r), 0u);
	KEXPECT_EQ(t, ktest_logged_since(mark, MSG_SUB_UAF), 1);
	mark = ktest_log_mark();
	KEXPECT_TRUE(t, refcount_dec_not_one(&r));
	KEXPECT_EQ(t, ktest_logged_since(mark, MSG_SUB_UAF), 0);
}

void dec_and_lock_takes_lock_only_for_zero(ktest *t) NO_THREAD_SAFETY_ANALYSIS /* results checked, not branched on */
{
	DEFINE_SPINLOCK(lock);
	refcount_t r = REFCOUNT_INIT(2);
	KEXPECT_FALSE(t, refcount_dec_and_lock(&r, &lock));
	KEXPECT_FALSE(t, spin_is_locked(&lock));
	KEXPECT_EQ(t, refcount_read(&r), 1u);
	KEXPECT_TRUE(t, refcount_dec_and_lock(&r, &lock));
	KEXPECT_TRUE(t, spin_is_locked(&lock));
	KEXPECT_EQ(t, refcount_read(&r), 0u);
	spin_unlock(&lock);

	unsigned long flags;
	refcount_set(&r, 1);
	KEXPECT_TRUE(t, refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	KEXPECT_TRUE(t, spin_is_locked(&lock));
	spin_unlock_irqrestore(&lock, flags);

	atomic_t a = ATOMIC_INIT(3);
	KEXPECT_EQ(t, atomic_dec_and_lock(&a, &lock), 0);
	KEXPECT_EQ(t, atomic_read(&a), 2);
	KEXPECT_FALSE(t, spin_is_locked(&lock));
	atomic_set(&a, 1);
	KEXPECT_EQ(t, atomic_dec_and_lock_irqsave(&a, &lock, flags), 1);
	KEXPECT_EQ(t, atomic_read(&a), 0);
	KEXPECT_TRUE(t, spin_is_locked(&lock));
	spin_unlock_irqrestore(&lock, flags);

	DEFINE_RAW_SPINLOCK(raw);
	atomic_set(&a, 1);
	KEXPECT_EQ(t, atomic_dec_and_raw_lock(&a, &raw), 1);
	KEXPECT_TRUE(t, raw_spin_is_locked(&raw));
	raw_spin_unlock(&raw);

	DEFINE_MUTEX(m);
	refcount_set(&r, 2);
	KEXPECT_FALSE(t, refcount_dec_and_mutex_lock(&r, &m));
	KEXPECT_FALSE(t, mutex_is_locked(&m));
	KEXPECT_EQ(t, refcount_read(&r), 1u);
	KEXPECT_TRUE(t, refcount_dec_and_mutex_lock(&r, &m));
	KEXPECT_TRUE(t, mutex_is_locked(&m));
	KEXPECT_EQ(t, refcount_read(&r), 0u);
	mutex_unlock(&m);
}

struct obj {
	struct kref ref;
	int released;
};

void obj_release(struct kref *k) { container_of(k, obj, ref)->released++; }

void kref_put_releases_exactly_once(ktest *t)
{
	obj o{};
	kref_init(&o.ref);
	kref_get(&o.ref);
	KEXPECT_EQ(t, kref_read(&o.ref), 2u);
	KEXPECT_TRUE(t, kref_get_unless_zero(&o.ref));
	KEXPECT_EQ(t, kref_put(&o.ref, obj_release), 0);
	KEXPECT_EQ(t, kref_put(&o.ref, obj_release), 0);
	KEXPECT_EQ(t, o.released, 0);
	KEXPECT_EQ(t, kref_put(&o.ref, obj_release), 1);
	KEXPECT_EQ(t, o.released, 1);
	KEXPECT_FALSE(t, kref_get_unless_zero(&o.ref));
	/* A put too many: saturates and warns instead of releasing again. */
	KEXPECT_EQ(t, kref_put(&o.ref, obj_release), 0);
	KEXPECT_EQ(t, o.released, 1);
	KEXPECT_EQ(t, kref_read(&o.ref), SATURATED);
}

void lockref_operations(ktest *t)
{
	struct lockref l = {};
	spin_lock_init(&l.lock);
	l.count = 1;
	lockref_get(&l);
	KEXPECT_EQ(t, l.count, 2);
	KEXPECT_EQ(t, lockref_put_return(&l), -1);
	KEXPECT_EQ(t, l.count, 2);
	KEXPECT_EQ(t, lockref_put_not_zero(&l), 1);
	KEXPECT_EQ(t, lockref_put_not_zero(&l), 0);
	KEXPECT_EQ(t, l.count, 1);
	KEXPECT_EQ(t, lockref_put_or_lock(&l), 0);
	__acquire(&l.lock);
	KEXPECT_TRUE(t, spin_is_locked(&l.lock));
	KEXPECT_EQ(t, l.count, 1);
	l.count = 0;
	lockref_mark_dead(&l);
	spin_unlock(&l.lock);
	KEXPECT_EQ(t, l.count, -128);
	KEXPECT_EQ(t, lockref_get_not_dead(&l), 0);
	KEXPECT_EQ(t, lockref_get_not_zero(&l), 0);
	l.count = 0;
	KEXPECT_EQ(t, lockref_get_not_zero(&l), 0);
	KEXPECT_EQ(t, lockref_get_not_dead(&l), 1);
	KEXPECT_EQ(t, l.count, 1);
	KEXPECT_FALSE(t, spin_is_locked(&l.lock));
}

void rcuref_zones(ktest *t)
{
	rcuref_t ref;
	rcuref_init(&ref, 1);
	KEXPECT_EQ(t, (unsigned)atomic_read(&ref.refcnt), 0u);
	KEXPECT_TRUE(t, rcuref_get(&ref));
	KEXPECT_EQ(t, rcuref_read(&ref), 2u);
	KEXPECT_FALSE(t, rcuref_put(&ref));
	KEXPECT_TRUE(t, rcuref_put(&ref));
	KEXPECT_EQ(t, (unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);
	KEXPECT_EQ(t, rcuref_read(&ref), 0u);
	KEXPECT_FALSE(t, rcuref_get(&ref));
	KEXPECT_EQ(t, (unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);

	u64 mark = ktest_log_mark();
	KEXPECT_FALSE(t, rcuref_put(&ref));
	KEXPECT_EQ(t, (unsigned)atomic_read(&ref.refcnt), RCUREF_DEAD);
	KEXPECT_EQ(t, ktest_logged_since(mark, "rcuref - imbalanced put()"), 1);
	mark = ktest_log_mark();
	KEXPECT_FALSE(t, rcuref_put(&ref));
	KEXPECT_EQ(t, ktest_logged_since(mark, "rcuref - imbalanced put()"), 0);

	/* The saturated zone: gets succeed, the count is re-pinned. */
	atomic_set(&ref.refcnt, (int)RCUREF_MAXREF);
	mark = ktest_log_mark();
	KEXPECT_TRUE(t, rcuref_get(&ref));
	KEXPECT_EQ(t, (unsigned)atomic_read(&ref.refcnt), RCUREF_SATURATED);
	KEXPECT_EQ(t, ktest_logged_since(mark, "rcuref saturated - leaking memory"), 1);
	KEXPECT_FALSE(t, rcuref_put(&ref));
	KEXPECT_EQ(t, (unsigned)atomic_read(&ref.refcnt), RCUREF_SATURATED);
}

const ktest_case refcount_cases[] = {
	KTEST_CASE(misuse_saturates_and_warns_once_per_message),
	KTEST_CASE(saturated_count_stays_pinned),
	KTEST_CASE(normal_counting),
	KTEST_CASE(dec_if_one_and_dec_not_one),
	KTEST_CASE(dec_and_lock_takes_lock_only_for_zero),
	KTEST_CASE(kref_put_releases_exactly_once),
	KTEST_CASE(lockref_operations),
	KTEST_CASE(rcuref_zones),
	{},
};

} // namespace

KTEST_SUITE(refcount, KTEST_EARLY, refcount_cases);
