/* Limits on processors. */
#pragma once

/* The board carries at most two processors. */
#ifndef NR_CPUS
#define NR_CPUS 2
#endif
