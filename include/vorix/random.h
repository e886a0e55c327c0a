/*
 * The kernel's random-number generator: cryptographically strong output
 * for code of the system, and the entropy inputs that seed it.
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

struct file_operations;
struct notifier_block;

/* /dev/random waits for the generator to be seeded; /dev/urandom never does. */
EXTERN_C const struct file_operations random_fops;
EXTERN_C const struct file_operations urandom_fops;

/* ---- Output. None of these block; before the generator is seeded they
 * serve the early generator's output. */
EXTERN_C void get_random_bytes(void *buf, size_t len);
EXTERN_C u8 get_random_u8(void);
EXTERN_C u16 get_random_u16(void);
EXTERN_C u32 get_random_u32(void);
EXTERN_C u64 get_random_u64(void);
static inline unsigned long get_random_long(void)
{
	return get_random_u32();
}

/* A uniform value in [0, ceil); a ceiling of 0 gives a full 32-bit value. */
EXTERN_C u32 __get_random_u32_below(u32 ceil);
static inline u32 get_random_u32_below(u32 ceil)
{
	return __get_random_u32_below(ceil);
}

/* 0 once the generator is seeded, or -ERESTARTSYS when a signal ends the wait. */
EXTERN_C [[nodiscard]] int wait_for_random_bytes(void);
EXTERN_C bool rng_is_initialized(void);
/* Calls the block at once when seeded, otherwise once seeding completes. */
EXTERN_C [[nodiscard]] int execute_with_initialized_rng(struct notifier_block *nb);

/* ---- Entropy inputs; none blocks except add_hwgenerator_randomness, which
 * may put its thread to sleep. */
EXTERN_C void add_device_randomness(const void *buf, size_t len);
EXTERN_C void add_interrupt_randomness(int irq);
EXTERN_C void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);
EXTERN_C void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy, bool sleep_after);
EXTERN_C void add_bootloader_randomness(const void *buf, size_t len);

/* ---- Start-up and CPU hot-plug. */
EXTERN_C void random_init_early(const char *command_line);
EXTERN_C void random_init(void);
EXTERN_C int random_prepare_cpu(unsigned int cpu);
EXTERN_C int random_online_cpu(unsigned int cpu);

/* Entropy a compiler plug-in could gather at build time: none here, so the
 * call mixes in only the moment it is made. */
static inline void add_latent_entropy(void)
{
	add_device_randomness(nullptr, 0);
}
