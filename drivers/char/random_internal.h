/* What the generator's own tests and benchmarks reach beyond its public
 * interface. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

/* Rekeys the base generator from the pool at once. */
EXTERN_C void crng_reseed(void);
/* Credits bits to the pool (saturating at 256) even once seeded. */
EXTERN_C void _credit_init_bits(size_t bits);
/* The credited bits, 0..256. */
EXTERN_C unsigned int random_init_bits(void);
/* How often the base generator has been rekeyed. */
EXTERN_C unsigned long random_base_generation(void);
/* 0 empty, 1 early (base key taken once), 2 seeded. */
EXTERN_C unsigned int random_crng_init(void);
/* This CPU's 32-bit batch: the next position, and the generation it was
 * filled under. */
EXTERN_C unsigned int random_batch_u32_position(unsigned long *generation);
