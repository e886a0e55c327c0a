/*
 * The vDSO's clock functions: a page of user code that reads the clocks
 * from the kernel's time data page without a system call, falling back to
 * the call where the page cannot serve (an unknown clock id, a clock
 * source user space cannot read).
 */
#include <asm/vdso_datapage.h>
#include <stdint.h>

#define NSEC_PER_SEC 1000000000u
#define TICK_NSEC    10000000u /* the coarse clocks' resolution: 100 Hz */
#define PAGE_SIZE    4096u

#define VDSO_CLOCKMODE_NONE 0
#define VDSO_CLOCKMODE_R4K  1
#define VDSO_CLOCKMODE_GIC  2

#define NR_gettimeofday    4078
#define NR_clock_gettime   4263
#define NR_clock_getres    4264
#define NR_clock_gettime64 4403

/*
 * Nothing in the image may call another of its functions: such a call
 * goes through the GOT, whose local entries nobody relocates when the
 * image is mapped. Everything is inlined into the exported functions.
 */
#define __always_inline inline __attribute__((always_inline))

struct old_timespec32 {
	int32_t tv_sec;
	int32_t tv_nsec;
};

struct kernel_timespec {
	int64_t tv_sec;
	int64_t tv_nsec;
};

struct old_timeval32 {
	int32_t tv_sec;
	int32_t tv_usec;
};

struct timezone {
	int tz_minuteswest;
	int tz_dsttime;
};

/* The image's own load address, found PC-relatively. */
static __always_inline uintptr_t vdso_base(void)
{
	uintptr_t addr;

	__asm__("	.set	push\n"
		"	.set	noreorder\n"
		"	bal	1f\n"
		"	 nop\n"
		"	.word	__ehdr_start - .\n"
		"1:	lw	%0, 0($31)\n"
		"	addu	%0, %0, $31\n"
		"	.set	pop\n"
		: "=r"(addr)
		:
		: "$31");
	return addr;
}

/* The data page lies just below the image, the GIC's user page below it. */
static __always_inline const volatile struct vdso_data *vdso_data(void)
{
	return (const volatile struct vdso_data *)(vdso_base() - PAGE_SIZE);
}

static __always_inline long syscall2(long nr, long a0, long a1)
{
	register long v0 __asm__("$2") = nr;
	register long r4 __asm__("$4") = a0;
	register long r5 __asm__("$5") = a1;
	register long r7 __asm__("$7");

	__asm__ __volatile__("syscall"
			     : "+r"(v0), "=r"(r7)
			     : "r"(r4), "r"(r5)
			     : "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi",
			       "lo", "memory");
	return r7 ? -v0 : v0;
}

static __always_inline uint64_t read_counter(const volatile struct vdso_data *vd, int32_t mode)
{
	if (mode == VDSO_CLOCKMODE_R4K) {
		uint32_t count;

		__asm__ __volatile__("	.set	push\n"
				     "	.set	mips32r2\n"
				     "	rdhwr	%0, $2\n"
				     "	.set	pop\n"
				     : "=r"(count));
		return count;
	}
	if (mode == VDSO_CLOCKMODE_GIC) {
		const volatile uint32_t *gic = (const volatile uint32_t *)((uintptr_t)vd - PAGE_SIZE);
		uint32_t hi, lo, hi2;

		do {
			__asm__ __volatile__("sync" ::: "memory");
			hi = gic[1];
			__asm__ __volatile__("sync" ::: "memory");
			lo = gic[0];
			__asm__ __volatile__("sync" ::: "memory");
			hi2 = gic[1];
			__asm__ __volatile__("sync" ::: "memory");
		} while (hi2 != hi);
		return ((uint64_t)hi << 32) | lo;
	}
	return 0;
}

static __always_inline uint32_t read_seq_begin(const volatile struct vdso_data *vd)
{
	uint32_t seq;

	while ((seq = vd->seq) & 1)
		;
	__asm__ __volatile__("" ::: "memory");
	return seq;
}

static __always_inline int read_seq_retry(const volatile struct vdso_data *vd, uint32_t start)
{
	__asm__ __volatile__("" ::: "memory");
	return vd->seq != start;
}

/* 0, or -1 when the page cannot serve and the call must. */
static __always_inline int do_hres(const volatile struct vdso_data *vd, uint32_t clk, int64_t *sec, uint64_t *nsec)
{
	const volatile struct vdso_timestamp *vdso_ts = &vd->basetime[clk];
	uint64_t cycles, ns, s;
	uint32_t seq;

	do {
		seq = read_seq_begin(vd);
		int32_t mode = vd->clock_mode;
		if (mode == VDSO_CLOCKMODE_NONE)
			return -1;
		cycles = read_counter(vd, mode);
		ns = vdso_ts->nsec;
		ns += ((cycles - vd->cycle_last) & vd->mask) * vd->mult;
		ns >>= vd->shift;
		s = vdso_ts->sec;
	} while (read_seq_retry(vd, seq));

	/* At most a few seconds' worth: subtraction, not a division (which
	 * would need a 64-bit division routine the image does not have; the
	 * empty asm keeps the compiler from turning the loop into one). */
	while (ns >= NSEC_PER_SEC) {
		__asm__("" : "+r"(ns));
		ns -= NSEC_PER_SEC;
		s++;
	}
	*sec = (int64_t)s;
	*nsec = ns;
	return 0;
}

static __always_inline void do_coarse(const volatile struct vdso_data *vd, uint32_t clk, int64_t *sec, uint64_t *nsec)
{
	const volatile struct vdso_timestamp *vdso_ts = &vd->basetime[clk];
	uint32_t seq;

	do {
		seq = read_seq_begin(vd);
		*sec = (int64_t)vdso_ts->sec;
		*nsec = vdso_ts->nsec;
	} while (read_seq_retry(vd, seq));
}

/* 0, or -1 for the system call. */
static __always_inline int read_clock(uint32_t clock, int64_t *sec, uint64_t *nsec)
{
	const volatile struct vdso_data *vd = vdso_data();

	if (clock >= 16)
		return -1;
	uint32_t msk = 1u << clock;
	if (msk & VDSO_COARSE_CLOCKS) {
		do_coarse(&vd[CS_HRES_COARSE], clock, sec, nsec);
		return 0;
	}
	if (!(msk & (VDSO_HRES_CLOCKS | VDSO_RAW_CLOCKS)))
		return -1;
	/* One high-resolution read serves both records. */
	return do_hres(&vd[(msk & VDSO_RAW_CLOCKS) ? CS_RAW : CS_HRES_COARSE], clock, sec, nsec);
}

int __vdso_clock_gettime(int clock, struct old_timespec32 *ts)
{
	int64_t sec;
	uint64_t nsec;

	if (read_clock((uint32_t)clock, &sec, &nsec))
		return (int)syscall2(NR_clock_gettime, clock, (long)ts);
	ts->tv_sec = (int32_t)sec;
	ts->tv_nsec = (int32_t)nsec;
	return 0;
}

int __vdso_clock_gettime64(int clock, struct kernel_timespec *ts)
{
	int64_t sec;
	uint64_t nsec;

	if (read_clock((uint32_t)clock, &sec, &nsec))
		return (int)syscall2(NR_clock_gettime64, clock, (long)ts);
	ts->tv_sec = sec;
	ts->tv_nsec = (int64_t)nsec;
	return 0;
}

int __vdso_gettimeofday(struct old_timeval32 *tv, struct timezone *tz)
{
	const volatile struct vdso_data *vd = vdso_data();

	if (tv) {
		int64_t sec;
		uint64_t nsec;

		if (do_hres(&vd[CS_HRES_COARSE], 0, &sec, &nsec))
			return (int)syscall2(NR_gettimeofday, (long)tv, (long)tz);
		tv->tv_sec = (int32_t)sec;
		tv->tv_usec = (int32_t)((uint32_t)nsec / 1000u);
	}
	if (tz) {
		tz->tz_minuteswest = vd[CS_HRES_COARSE].tz_minuteswest;
		tz->tz_dsttime = vd[CS_HRES_COARSE].tz_dsttime;
	}
	return 0;
}

int __vdso_clock_getres(int clock, struct old_timespec32 *res)
{
	uint32_t clk = (uint32_t)clock;
	uint32_t ns;

	if (clk >= 16)
		return (int)syscall2(NR_clock_getres, clock, (long)res);
	uint32_t msk = 1u << clk;
	if (msk & (VDSO_HRES_CLOCKS | VDSO_RAW_CLOCKS))
		ns = vdso_data()[CS_HRES_COARSE].hrtimer_res;
	else if (msk & VDSO_COARSE_CLOCKS)
		ns = TICK_NSEC;
	else
		return (int)syscall2(NR_clock_getres, clock, (long)res);
	if (res) {
		res->tv_sec = 0;
		res->tv_nsec = (int32_t)ns;
	}
	return 0;
}
