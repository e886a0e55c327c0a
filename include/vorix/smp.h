/*
 * Processor numbers.
 *
 * Start-up form: only the number of the running processor. Every task's
 * thread_info records the processor it runs on, so this stays right once
 * the second processor is brought up.
 */
#pragma once

#include <asm/thread_info.h>
#include <vorix/compiler.h>
#include <vorix/threads.h>

#define raw_smp_processor_id() ((int)current_thread_info()->cpu)
/* Meaningful only while the caller cannot migrate (preemption disabled). */
#define smp_processor_id()     raw_smp_processor_id()

/* Step 10 of start-up: the back end's boot-processor hook; processor 0 is
 * possible and online. */
EXTERN_C void smp_prepare_boot_cpu(void);
