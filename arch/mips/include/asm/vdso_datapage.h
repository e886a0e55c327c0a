/*
 * What the vDSO image reads: the time data page one page below the image,
 * in the layout the kernel's time keeping writes it. Shared by the image
 * (built as user code) and the kernel.
 */
#ifndef VORIX_ASM_VDSO_DATAPAGE_H
#define VORIX_ASM_VDSO_DATAPAGE_H

#include <stdint.h>

#define VDSO_BASES         12 /* clock ids with a base time */
#define VDSO_HRES_CLOCKS   ((1u << 0) | (1u << 1) | (1u << 7) | (1u << 11))
#define VDSO_COARSE_CLOCKS ((1u << 5) | (1u << 6))
#define VDSO_RAW_CLOCKS    (1u << 4)

/* Records of the page: the monotonic readout (with the coarse clocks),
 * then the raw one. */
#define CS_HRES_COARSE 0
#define CS_RAW         1
#define CS_BASES       2

struct vdso_timestamp {
	uint64_t sec;
	uint64_t nsec; /* shifted left by shift for the high-resolution clocks */
};

struct vdso_data {
	uint32_t seq; /* odd while the kernel updates the record */
	int32_t clock_mode;
	uint64_t cycle_last;
	uint64_t mask;
	uint32_t mult;
	uint32_t shift;
	struct vdso_timestamp basetime[VDSO_BASES];
	int32_t tz_minuteswest;
	int32_t tz_dsttime;
	uint32_t hrtimer_res;
	uint32_t reserved;
};

#ifdef __cplusplus
static_assert(sizeof(struct vdso_data) == 240);
static_assert(__builtin_offsetof(struct vdso_data, cycle_last) == 8);
static_assert(__builtin_offsetof(struct vdso_data, basetime) == 32);
static_assert(__builtin_offsetof(struct vdso_data, tz_minuteswest) == 224);
static_assert(__builtin_offsetof(struct vdso_data, hrtimer_res) == 232);
#endif

#endif
