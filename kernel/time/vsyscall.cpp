/*
 * The time data page user programs read the clocks from (through the
 * vDSO): filled from the timekeeper at every publication and when the
 * time zone changes. Readers in user space retry while a record's
 * sequence count is odd or changes under them.
 */
#include <asm/barrier.h>
#include <asm/vdso_datapage.h>
#include <vorix/clocksource.h>
#include <vorix/compiler.h>
#include <vorix/hrtimer.h>
#include <vorix/timekeeper_internal.h>
#include <vorix/timekeeping.h>

extern "C" struct vdso_data *vdso_data;

namespace {

void vdso_write_begin(struct vdso_data *vd)
{
	WRITE_ONCE(vd[CS_HRES_COARSE].seq, vd[CS_HRES_COARSE].seq + 1);
	WRITE_ONCE(vd[CS_RAW].seq, vd[CS_RAW].seq + 1);
	smp_wmb();
}

void vdso_write_end(struct vdso_data *vd)
{
	smp_wmb();
	WRITE_ONCE(vd[CS_HRES_COARSE].seq, vd[CS_HRES_COARSE].seq + 1);
	WRITE_ONCE(vd[CS_RAW].seq, vd[CS_RAW].seq + 1);
}

/* Whole (shifted) seconds of nsec go into sec: at most a few, so by
 * subtraction. */
void carry(u64 *sec, u64 *nsec, u64 one_sec)
{
	while (*nsec >= one_sec) {
		*nsec -= one_sec;
		++*sec;
	}
}

/* What only a counter user space can read makes useful. */
void update_vdso_data(struct vdso_data *vdata, struct timekeeper *tk)
{
	u32 shift = tk->tkr_mono.shift;
	u64 one_sec = static_cast<u64>(NSEC_PER_SEC) << shift;
	struct vdso_timestamp *ts;
	u64 sec, nsec;

	vdata[CS_HRES_COARSE].cycle_last = tk->tkr_mono.cycle_last;
	vdata[CS_HRES_COARSE].mask = tk->tkr_mono.mask;
	vdata[CS_HRES_COARSE].mult = tk->tkr_mono.mult;
	vdata[CS_HRES_COARSE].shift = shift;
	vdata[CS_RAW].cycle_last = tk->tkr_raw.cycle_last;
	vdata[CS_RAW].mask = tk->tkr_raw.mask;
	vdata[CS_RAW].mult = tk->tkr_raw.mult;
	vdata[CS_RAW].shift = tk->tkr_raw.shift;

	ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC];
	sec = tk->xtime_sec + static_cast<u64>(tk->wall_to_monotonic.tv_sec);
	nsec = tk->tkr_mono.xtime_nsec + (static_cast<u64>(tk->wall_to_monotonic.tv_nsec) << shift);
	carry(&sec, &nsec, one_sec);
	ts->sec = sec;
	ts->nsec = nsec;

	ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_BOOTTIME];
	sec += static_cast<u64>(tk->monotonic_to_boot.tv_sec);
	nsec += static_cast<u64>(tk->monotonic_to_boot.tv_nsec) << shift;
	carry(&sec, &nsec, one_sec);
	ts->sec = sec;
	ts->nsec = nsec;

	ts = &vdata[CS_RAW].basetime[CLOCK_MONOTONIC_RAW];
	ts->sec = tk->raw_sec;
	ts->nsec = tk->tkr_raw.xtime_nsec;

	ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_TAI];
	ts->sec = tk->xtime_sec + static_cast<u64>(static_cast<s64>(tk->tai_offset));
	ts->nsec = tk->tkr_mono.xtime_nsec;
}

} // namespace

extern "C" {

void update_vsyscall(struct timekeeper *tk)
{
	struct vdso_data *vdata = vdso_data;
	struct vdso_timestamp *ts;
	u64 sec, nsec;

	vdso_write_begin(vdata);

	s32 clock_mode = tk->tkr_mono.clock->vdso_clock_mode;
	vdata[CS_HRES_COARSE].clock_mode = clock_mode;
	vdata[CS_RAW].clock_mode = clock_mode;

	ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_REALTIME];
	ts->sec = tk->xtime_sec;
	ts->nsec = tk->tkr_mono.xtime_nsec;

	ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_REALTIME_COARSE];
	ts->sec = tk->xtime_sec;
	ts->nsec = tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift;

	ts = &vdata[CS_HRES_COARSE].basetime[CLOCK_MONOTONIC_COARSE];
	sec = tk->xtime_sec + static_cast<u64>(tk->wall_to_monotonic.tv_sec);
	nsec = (tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift) + static_cast<u64>(tk->wall_to_monotonic.tv_nsec);
	carry(&sec, &nsec, NSEC_PER_SEC);
	ts->sec = sec;
	ts->nsec = nsec;

	WRITE_ONCE(vdata[CS_HRES_COARSE].hrtimer_res, hrtimer_resolution);

	/* Without a readable counter user space makes the call: the
	 * high-resolution fields keep their last values. */
	if (clock_mode != VDSO_CLOCKMODE_NONE)
		update_vdso_data(vdata, tk);

	vdso_write_end(vdata);
}

void update_vsyscall_tz(void)
{
	vdso_data[CS_HRES_COARSE].tz_minuteswest = sys_tz.tz_minuteswest;
	vdso_data[CS_HRES_COARSE].tz_dsttime = sys_tz.tz_dsttime;
}

} // extern "C"
