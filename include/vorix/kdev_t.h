/* Device numbers: a 12-bit major above a 20-bit minor. */
#pragma once

#include <vorix/types.h>

typedef u32 dev_t;

#define MINORBITS 20
#define MINORMASK ((1u << MINORBITS) - 1)

constexpr unsigned int MAJOR(dev_t dev) { return dev >> MINORBITS; }
constexpr unsigned int MINOR(dev_t dev) { return dev & MINORMASK; }
constexpr dev_t MKDEV(unsigned int ma, unsigned int mi) { return (ma << MINORBITS) | mi; }

/* The device number as the stat calls show it: the low byte of the minor,
 * the major above it, and the rest of the minor from bit 20 up. */
constexpr u32 new_encode_dev(dev_t dev)
{
	unsigned int major = MAJOR(dev), minor = MINOR(dev);

	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

/* The reverse of new_encode_dev, for numbers the system calls are given. */
constexpr dev_t new_decode_dev(u32 dev)
{
	unsigned int major = (dev & 0xfff00) >> 8;
	unsigned int minor = (dev & 0xff) | ((dev >> 12) & 0xfff00);

	return MKDEV(major, minor);
}
