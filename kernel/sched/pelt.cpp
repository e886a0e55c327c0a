/*
 * The load-tracking series: decay by table lookup and shifts, the sums of a
 * span that crosses periods, and the averages.
 */
#include <vorix/math64.h>

#include "pelt.h"

/* y^n scaled by 2^32 - 1, with y^32 = 1/2. */
const u32 runnable_avg_yN_inv[LOAD_AVG_PERIOD] = {
	0xffffffff, 0xfa83b2da, 0xf5257d14, 0xefe4b99a, 0xeac0c6e6, 0xe5b906e6, 0xe0ccdeeb, 0xdbfbb796,
	0xd744fcc9, 0xd2a81d91, 0xce248c14, 0xc9b9bd85, 0xc5672a10, 0xc12c4cc9, 0xbd08a39e, 0xb8fbaf46,
	0xb504f333, 0xb123f581, 0xad583ee9, 0xa9a15ab4, 0xa5fed6a9, 0xa2704302, 0x9ef5325f, 0x9b8d39b9,
	0x9837f050, 0x94f4efa8, 0x91c3d373, 0x8ea4398a, 0x8b95c1e3, 0x88980e80, 0x85aac367, 0x82cd8698,
};

/* The upper 64 bits of the 96-bit product a x m. */
static inline u64 mul_u64_u32_shr32(u64 a, u32 m)
{
	u64 lo = (static_cast<u64>(static_cast<u32>(a)) * m) >> 32;
	return lo + (a >> 32) * m;
}

namespace {

/* y^n as whole half-lives (a shift) and the rest (a multiplier), found
 * once for a span and applied to each of its sums. Beyond 63 half-lives
 * every sum decays to 0: the multiplier 0 does it. */
struct pelt_decay {
	unsigned int shift;
	u32 mult;
};

inline struct pelt_decay pelt_decay_of(u64 n)
{
	if (unlikely(n > LOAD_AVG_PERIOD * 63))
		return {0, 0};
	unsigned int local_n = static_cast<unsigned int>(n);
	return {local_n / LOAD_AVG_PERIOD, runnable_avg_yN_inv[local_n % LOAD_AVG_PERIOD]};
}

inline u64 pelt_apply(u64 val, struct pelt_decay d)
{
	return mul_u64_u32_shr32(val >> d.shift, d.mult);
}

/* The same for a value that fits 32 bits: one 32x32 product. */
inline u32 pelt_apply32(u32 val, struct pelt_decay d)
{
	if (d.shift >= 32)
		return 0;
	return static_cast<u32>((static_cast<u64>(val >> d.shift) * d.mult) >> 32);
}

inline u32 accumulate_pelt_segments(struct pelt_decay d, u32 d1, u32 d3)
{
	/* The rest of the old period, decayed over the periods since. */
	u32 c1 = pelt_apply32(d1, d);
	/* The full periods in between: the series' sum up to periods - 1. */
	u32 c2 = LOAD_AVG_MAX - pelt_apply32(LOAD_AVG_MAX, d) - 1024;
	return c1 + c2 + d3;
}

} // namespace

extern "C" u64 decay_load(u64 val, u64 n)
{
	return pelt_apply(val, pelt_decay_of(n));
}

extern "C" u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3)
{
	return accumulate_pelt_segments(pelt_decay_of(periods), d1, d3);
}

static u32 accumulate_sum(u64 delta, struct sched_avg *sa, unsigned long load, unsigned long runnable,
			  int running)
{
	u32 contrib = static_cast<u32>(delta);
	u64 periods;

	delta += sa->period_contrib;
	periods = delta / 1024;

	if (periods) {
		struct pelt_decay d = pelt_decay_of(periods);

		sa->load_sum = pelt_apply(sa->load_sum, d);
		sa->runnable_sum = pelt_apply(sa->runnable_sum, d);
		sa->util_sum = pelt_apply32(sa->util_sum, d);
		delta %= 1024;
		if (load)
			contrib = accumulate_pelt_segments(d, 1024 - sa->period_contrib, static_cast<u32>(delta));
	}
	sa->period_contrib = static_cast<u32>(delta);

	if (load)
		sa->load_sum += static_cast<u32>(load * contrib);
	if (runnable)
		sa->runnable_sum += static_cast<u64>(runnable * contrib) << SCHED_CAPACITY_SHIFT;
	if (running)
		sa->util_sum += contrib << SCHED_CAPACITY_SHIFT;
	return static_cast<u32>(periods);
}

extern "C" int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load,
				  unsigned long runnable, int running)
{
	s64 delta = static_cast<s64>(now - sa->last_update_time);

	/* A clock that went backwards restarts the window. */
	if (delta < 0) {
		sa->last_update_time = now;
		return 0;
	}
	/* Whole units of 1024 ns only. */
	delta >>= 10;
	if (!delta)
		return 0;
	sa->last_update_time += static_cast<u64>(delta) << 10;

	/* Runnable and running imply load. */
	if (!load)
		runnable = running = 0;

	if (!accumulate_sum(static_cast<u64>(delta), sa, load, runnable, running))
		return 0;
	return 1;
}

extern "C" void ___update_load_avg(struct sched_avg *sa, unsigned long load)
{
	u32 divider = get_pelt_divider(sa);

	sa->load_avg = static_cast<unsigned long>(div_u64(static_cast<u64>(load) * sa->load_sum, divider));
	sa->runnable_avg = static_cast<unsigned long>(div_u64(sa->runnable_sum, divider));
	WRITE_ONCE(sa->util_avg, sa->util_sum / divider);
}

static inline unsigned long se_weight(const struct sched_entity *se)
{
	return se->load.weight;
}

static inline unsigned long se_runnable(const struct sched_entity *se)
{
	if (se->my_q)
		return se->runnable_weight;
	return !!se->on_rq;
}

extern "C" int __update_load_avg_blocked_se(u64 now, struct sched_entity *se)
{
	if (___update_load_sum(now, &se->avg, 0, 0, 0)) {
		___update_load_avg(&se->avg, se_weight(se));
		return 1;
	}
	return 0;
}

extern "C" int __update_load_avg_se(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (___update_load_sum(now, &se->avg, !!se->on_rq, se_runnable(se), cfs_rq->curr == se)) {
		___update_load_avg(&se->avg, se_weight(se));
		/* The estimate may be refreshed at the next sleep. */
		if (sched_feat(UTIL_EST) && (se->avg.util_est.enqueued & UTIL_AVG_UNCHANGED))
			WRITE_ONCE(se->avg.util_est.enqueued, se->avg.util_est.enqueued & ~UTIL_AVG_UNCHANGED);
		return 1;
	}
	return 0;
}

extern "C" int __update_load_avg_cfs_rq(u64 now, struct cfs_rq *cfs_rq)
{
	if (___update_load_sum(now, &cfs_rq->avg, cfs_rq->load.weight, cfs_rq->h_nr_running,
			       cfs_rq->curr != nullptr)) {
		___update_load_avg(&cfs_rq->avg, 1);
		return 1;
	}
	return 0;
}

extern "C" int update_rt_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (___update_load_sum(now, &rq->avg_rt, static_cast<unsigned long>(running),
			       static_cast<unsigned long>(running), running)) {
		___update_load_avg(&rq->avg_rt, 1);
		return 1;
	}
	return 0;
}

extern "C" int update_dl_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (___update_load_sum(now, &rq->avg_dl, static_cast<unsigned long>(running),
			       static_cast<unsigned long>(running), running)) {
		___update_load_avg(&rq->avg_dl, 1);
		return 1;
	}
	return 0;
}
