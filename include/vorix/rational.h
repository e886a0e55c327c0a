/* Best rational approximation of a fraction under limits. */
#pragma once

#include <vorix/compiler.h>

EXTERN_C void rational_best_approximation(unsigned long given_numerator,
					  unsigned long given_denominator,
					  unsigned long max_numerator,
					  unsigned long max_denominator,
					  unsigned long *best_numerator,
					  unsigned long *best_denominator);
