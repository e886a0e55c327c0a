/*
 * Commands of /dev/random and /dev/urandom (type 'R'; the argument points
 * to int values) and the getrandom flags. The numbers use this ABI's
 * encoding: direction in the top three bits (1 none, 2 read, 4 write),
 * then a 13-bit argument size, the type and the number.
 */
#pragma once

/* Reads the credited entropy bits (int). */
#define RNDGETENTCNT   0x40045200
/* Credits bits (int); needs CAP_SYS_ADMIN. */
#define RNDADDTOENTCNT 0x80045201
/* Mixes bytes, then credits bits: struct rand_pool_info; CAP_SYS_ADMIN. */
#define RNDADDENTROPY  0x80085203
/* Kept for compatibility: no effect; CAP_SYS_ADMIN. */
#define RNDZAPENTCNT   0x20005204
#define RNDCLEARPOOL   0x20005206
/* Rekeys the generator at once; CAP_SYS_ADMIN; ENODATA before it is seeded. */
#define RNDRESEEDCRNG  0x20005207

struct rand_pool_info {
	int entropy_count;
	int buf_size;
	unsigned int buf[];
};

static_assert(sizeof(struct rand_pool_info) == 8);
static_assert(__builtin_offsetof(struct rand_pool_info, buf_size) == 4);

/* getrandom flags. */
#define GRND_NONBLOCK 0x0001
#define GRND_RANDOM   0x0002
#define GRND_INSECURE 0x0004
