/* Integer powers, square roots, greatest common divisors and multiples. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

EXTERN_C u64 int_pow(u64 base, unsigned int exp);
EXTERN_C unsigned long int_sqrt(unsigned long x);
EXTERN_C u32 int_sqrt64(u64 x);
EXTERN_C unsigned long gcd(unsigned long a, unsigned long b);
EXTERN_C unsigned long lcm(unsigned long a, unsigned long b);
EXTERN_C unsigned long lcm_not_zero(unsigned long a, unsigned long b);
