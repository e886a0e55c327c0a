/* Device numbers: a 12-bit major above a 20-bit minor. */
#pragma once

#include <vorix/types.h>

typedef u32 dev_t;

#define MINORBITS 20
#define MINORMASK ((1u << MINORBITS) - 1)

constexpr unsigned int MAJOR(dev_t dev) { return dev >> MINORBITS; }
constexpr unsigned int MINOR(dev_t dev) { return dev & MINORMASK; }
constexpr dev_t MKDEV(unsigned int ma, unsigned int mi) { return (ma << MINORBITS) | mi; }
