/*
 * The scheduler's entry points before the scheduler exists.
 *
 * Until then there is one task and nothing else to run, so preemption has
 * nowhere to go. The scheduler replaces this file.
 */
#include <vorix/preempt.h>

extern "C" {

void preempt_schedule(void) {}
void preempt_schedule_notrace(void) {}

} // extern "C"
