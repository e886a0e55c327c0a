/* The queue node of the queued spinlock: each queued CPU spins on its own
 * node's locked field until its predecessor hands the head of the queue on. */
#pragma once

struct mcs_spinlock {
	struct mcs_spinlock *next; /* successor's node; null if none yet */
	int locked;                /* 1 once the predecessor handed over */
	int count;                 /* first node of a CPU only: nodes in use */
};
