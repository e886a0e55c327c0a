/*
 * Per-CPU hot-plug threads: one kernel thread bound to each CPU, living
 * and dying with it ("ksoftirqd/%u", "cpuhp/%u", ...). A subsystem describes
 * its thread once; the machinery creates a parked thread per CPU, unparks
 * it when the CPU comes online and runs the loop that calls the
 * subsystem's thread_should_run and thread_fn.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/list.h>
#include <vorix/types.h>

struct task_struct;

struct smp_hotplug_thread {
	struct task_struct **store;  /* per-CPU slot of each CPU's thread */
	struct list_head list;       /* in hotplug_threads; smpboot_threads_lock */
	int (*thread_should_run)(unsigned int cpu); /* non-zero when there is work */
	void (*thread_fn)(unsigned int cpu);        /* one run of work */
	void (*create)(unsigned int cpu);  /* after the thread exists, parked */
	void (*setup)(unsigned int cpu);   /* in the thread, before its first work */
	void (*cleanup)(unsigned int cpu, bool online); /* when stopped after setup */
	void (*park)(unsigned int cpu);    /* in the thread, before it parks */
	void (*unpark)(unsigned int cpu);  /* in the thread, as it resumes */
	bool selfparking;            /* parked and unparked by its own subsystem */
	const char *thread_comm;     /* name format with the CPU number */
};

[[nodiscard]] EXTERN_C int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread);
EXTERN_C void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread);

/* CPU hot-plug callbacks of the states "threads:prepare" and
 * "smpboot/threads:online". */
EXTERN_C int smpboot_create_threads(unsigned int cpu);
EXTERN_C int smpboot_unpark_threads(unsigned int cpu);
EXTERN_C int smpboot_park_threads(unsigned int cpu);

/* The CPU's idle task, or the error pointer for -ENOMEM when it has none. */
EXTERN_C struct task_struct *idle_thread_get(unsigned int cpu);
