/* Slow paths of the RCU-friendly reference count: zone handling. */
#include <vorix/bug.h>
#include <vorix/rcuref.h>

extern "C" bool rcuref_get_slowpath(rcuref_t *ref)
{
	unsigned int cnt = atomic_read(&ref->refcnt);

	/* Released or dead: undo the failed increment by re-pinning. */
	if (cnt >= RCUREF_RELEASED) {
		atomic_set(&ref->refcnt, (int)RCUREF_DEAD);
		return false;
	}

	if (WARN_ONCE(cnt > RCUREF_MAXREF, "rcuref saturated - leaking memory"))
		atomic_set(&ref->refcnt, (int)RCUREF_SATURATED);
	return true;
}

extern "C" bool rcuref_put_slowpath(rcuref_t *ref, unsigned int cnt)
{
	/* The caller dropped the last reference: dead unless a get revived it. */
	if (cnt == RCUREF_NOREF) {
		int expected = (int)RCUREF_NOREF;
		return atomic_try_cmpxchg_release(&ref->refcnt, &expected, (int)RCUREF_DEAD);
	}

	if (WARN_ONCE(cnt >= RCUREF_RELEASED, "rcuref - imbalanced put()")) {
		atomic_set(&ref->refcnt, (int)RCUREF_DEAD);
		return false;
	}

	if (cnt > RCUREF_MAXREF)
		atomic_set(&ref->refcnt, (int)RCUREF_SATURATED);
	return false;
}
