/*
 * Memory utility routines shared across the kernel, and the overcommit
 * accounting: the committed-page counter and its policies.
 */
#include <vorix/mm.h>
#include <vorix/mman.h>
#include <vorix/spinlock.h>

constinit int sysctl_overcommit_memory = OVERCOMMIT_GUESS;
constinit int sysctl_overcommit_ratio = 50;
constinit unsigned long sysctl_overcommit_kbytes;

/* Initialised by mmap_init. */
constinit struct percpu_counter vm_committed_as = {
	.lock = __RAW_SPIN_LOCK_UNLOCKED(vm_committed_as.lock),
	.count = 0,
	.counters = nullptr,
};
