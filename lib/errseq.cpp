/* Error sequence counters: lock-free recording and checking of errors. */
#include <vorix/atomic.h>
#include <vorix/bug.h>
#include <vorix/errseq.h>
#include <vorix/kernel.h>

namespace {

constexpr unsigned ERRSEQ_SHIFT = 12; /* MAX_ERRNO fits below this */
constexpr errseq_t MAX_ERRNO_MASK = (1u << ERRSEQ_SHIFT) - 1;
constexpr errseq_t ERRSEQ_SEEN = 1u << ERRSEQ_SHIFT;
constexpr errseq_t ERRSEQ_CTR_INC = 1u << (ERRSEQ_SHIFT + 1);
static_assert(MAX_ERRNO_MASK == MAX_ERRNO);

} // namespace

extern "C" errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t cur, old;

	old = READ_ONCE(*eseq);

	if (WARN(unlikely(err == 0 || (unsigned int)-err > MAX_ERRNO), "err = %d\n", err))
		return old;

	for (;;) {
		errseq_t newv;

		newv = (old & ~(MAX_ERRNO_MASK | ERRSEQ_SEEN)) | (errseq_t)-err;

		/* Only bump the counter if someone saw the previous value; an
		 * unseen error is reported once however often it recurs. */
		if (old & ERRSEQ_SEEN)
			newv += ERRSEQ_CTR_INC;

		if (newv == old) {
			cur = newv;
			break;
		}

		cur = cmpxchg(eseq, old, newv);

		/* Ours or an identical concurrent update: done. */
		if (likely(cur == old || cur == newv))
			break;

		old = cur;
	}
	return cur;
}

extern "C" errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);

	/* An error nobody has seen yet must still reach the first checker. */
	if (!(old & ERRSEQ_SEEN))
		old = 0;
	return old;
}

extern "C" int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = READ_ONCE(*eseq);

	if (likely(cur == since))
		return 0;
	return -(int)(cur & MAX_ERRNO_MASK);
}

extern "C" int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	int err = 0;
	errseq_t old, newv;

	old = READ_ONCE(*eseq);
	if (old != *since) {
		/* Mark it seen so the next error bumps the counter. Losing this race
		 * is harmless: a concurrent setter is seen next time. */
		newv = old | ERRSEQ_SEEN;
		if (newv != old)
			cmpxchg(eseq, old, newv);
		*since = newv;
		err = -(int)(newv & MAX_ERRNO_MASK);
	}
	return err;
}
