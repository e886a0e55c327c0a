/*
 * The random-number generator.
 *
 * Unpredictable events of the whole system are hashed into one input pool
 * (BLAKE2s), with a conservative estimate of their entropy credited. Once
 * 256 bits are credited the base generator is keyed from the pool and
 * rekeyed every minute (sooner during the first two minutes of uptime);
 * each CPU derives its own key from the base key, and all output comes from
 * ChaCha20 with fast key erasure: the first block of every request replaces
 * the key it was made with, so no key that produced output survives it.
 *
 * Lock order: a CPU's generator (interrupts off), then the base lock, then
 * the pool lock.
 */
#define pr_fmt(fmt) "random: " fmt
#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "random."

#include <vorix/random.h>
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/capability.h>
#include <vorix/byteorder.h>
#include <vorix/cpumask.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/crypto/blake2s.h>
#include <vorix/crypto/chacha.h>
#include <vorix/init.h>
#include <vorix/jiffies.h>
#include <vorix/kernel.h>
#include <vorix/kstrtox.h>
#include <vorix/kthread.h>
#include <vorix/moduleparam.h>
#include <vorix/notifier.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>
#include <vorix/ratelimit.h>
#include <vorix/sched.h>
#include <vorix/sched/signal.h>
#include <vorix/smp.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>
#include <vorix/timekeeping.h>
#include <vorix/timer.h>
#include <vorix/uaccess.h>
#include <vorix/uio.h>
#include <vorix/utsname.h>
#include <vorix/wait.h>
#include <vorix/workqueue.h>
#include <uapi/vorix/fcntl.h>
#include <uapi/vorix/random.h>
#include <uapi/vorix/signal.h>
#include <asm/cache.h>
#include <asm/signal.h>
#include <asm/irq_regs.h>
#include <asm/ptrace.h>
#include <asm/timex.h>

#include "random_internal.h"

/* ---- Readiness ---- */

enum : unsigned int {
	POOL_BITS = BLAKE2S_HASH_SIZE * 8,
	POOL_READY_BITS = POOL_BITS,
	POOL_EARLY_BITS = POOL_READY_BITS / 2,
};

enum : unsigned int {
	CRNG_RESEED_START_INTERVAL = HZ,
	CRNG_RESEED_INTERVAL = 60 * HZ,
};

enum crng_state : unsigned int {
	CRNG_EMPTY = 0, /* nothing credited yet */
	CRNG_EARLY = 1, /* 128 bits credited: the base key was taken once */
	CRNG_READY = 2, /* 256 bits credited: fully seeded */
};

namespace {

/* Only rises; written under the base lock. */
constinit unsigned int crng_init = CRNG_EMPTY;

/*
 * Set once the generator is seeded and start-up has gone far enough to
 * switch it (a work item, or random_init); the fast paths test it first.
 * It stands where a patched branch would, which this system does not have.
 */
constinit bool crng_is_ready;

inline bool crng_ready()
{
	return likely(READ_ONCE(crng_is_ready)) || READ_ONCE(crng_init) >= CRNG_READY;
}

DECLARE_WAIT_QUEUE_HEAD(crng_init_wait);
/* Files that asked for SIGIO at readiness. */
struct fasync_struct *fasync;
/* Runs once, at readiness; its lock also orders registration against it. */
ATOMIC_NOTIFIER_HEAD(random_ready_notifier);

/* Reads of /dev/urandom before readiness: a warning budget and a rate
 * limit; what the limit drops is counted and reported at readiness. */
constinit struct ratelimit_state urandom_warning =
	RATELIMIT_STATE_INIT_FLAGS(urandom_warning, HZ, 3, RATELIMIT_MSG_ON_RELEASE);
constinit int ratelimit_disable;

int urandom_warnings_missed()
{
	unsigned long flags;
	int missed;

	raw_spin_lock_irqsave(&urandom_warning.lock, flags);
	missed = urandom_warning.missed;
	raw_spin_unlock_irqrestore(&urandom_warning.lock, flags);
	return missed;
}

constinit bool trust_cpu = true;
constinit bool trust_bootloader = true;

int __init parse_trust_cpu(char *arg)
{
	return kstrtobool(arg, &trust_cpu);
}

int __init parse_trust_bootloader(char *arg)
{
	return kstrtobool(arg, &trust_bootloader);
}

} // namespace

early_param("random.trust_cpu", parse_trust_cpu);
early_param("random.trust_bootloader", parse_trust_bootloader);
module_param_named(ratelimit_disable, ratelimit_disable, int, 0644);

extern "C" bool rng_is_initialized(void)
{
	return crng_ready();
}

extern "C" int execute_with_initialized_rng(struct notifier_block *nb)
{
	unsigned long flags;
	int ret = 0;

	spin_lock_irqsave(&random_ready_notifier.lock, flags);
	if (crng_ready())
		nb->notifier_call(nb, 0, nullptr);
	else
		ret = notifier_chain_register(&random_ready_notifier.head, nb, false);
	spin_unlock_irqrestore(&random_ready_notifier.lock, flags);
	return ret;
}

/* ---- The input pool ---- */

namespace {

struct input_pool_state {
	struct blake2s_state hash;
	spinlock_t lock;
	unsigned int init_bits; /* 0..256; updated by compare-and-exchange */
};

/* An unkeyed BLAKE2s with a 32-byte digest. */
constinit input_pool_state input_pool = {
	.hash = {
		.h = {BLAKE2S_IV0 ^ (0x01010000 | BLAKE2S_HASH_SIZE), BLAKE2S_IV1, BLAKE2S_IV2,
		      BLAKE2S_IV3, BLAKE2S_IV4, BLAKE2S_IV5, BLAKE2S_IV6, BLAKE2S_IV7},
		.t = {},
		.f = {},
		.buf = {},
		.buflen = 0,
		.outlen = BLAKE2S_HASH_SIZE,
	},
	.lock = __SPIN_LOCK_UNLOCKED(input_pool.lock),
	.init_bits = 0,
};

void _mix_pool_bytes(const void *buf, size_t len)
{
	blake2s_update(&input_pool.hash, static_cast<const u8 *>(buf), len);
}

void mix_pool_bytes(const void *buf, size_t len)
{
	unsigned long flags;

	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&input_pool.lock, flags);
}

/*
 * Finishes the pool's hash into a seed, rekeys the pool from the seed, and
 * expands the seed into the output. Each 36-byte block carries eight
 * cycle-counter samples (this processor has no random instruction) and a
 * counter.
 */
void extract_entropy(void *buf, size_t len)
{
	unsigned long flags;
	u8 seed[BLAKE2S_HASH_SIZE], next_key[BLAKE2S_HASH_SIZE];
	struct {
		unsigned long samples[32 / sizeof(long)];
		u32 counter;
	} block;
	static_assert(sizeof(block) == 36);
	u8 *out = static_cast<u8 *>(buf);

	for (unsigned long &s : block.samples)
		s = random_get_entropy();

	spin_lock_irqsave(&input_pool.lock, flags);
	blake2s_final(&input_pool.hash, seed);
	block.counter = 0;
	blake2s(next_key, reinterpret_cast<const u8 *>(&block), seed, sizeof(next_key), sizeof(block),
		sizeof(seed));
	blake2s_init_key(&input_pool.hash, BLAKE2S_HASH_SIZE, next_key, sizeof(next_key));
	spin_unlock_irqrestore(&input_pool.lock, flags);
	memzero_explicit(next_key, sizeof(next_key));

	while (len) {
		size_t n = min_t(size_t, len, BLAKE2S_HASH_SIZE);

		++block.counter;
		blake2s(out, reinterpret_cast<const u8 *>(&block), seed, n, sizeof(block), sizeof(seed));
		len -= n;
		out += n;
	}
	memzero_explicit(seed, sizeof(seed));
	memzero_explicit(&block, sizeof(block));
}

} // namespace

/* ---- The base and per-CPU generators ---- */

namespace {

struct base_crng_state {
	u8 key[CHACHA_KEY_SIZE];
	unsigned long generation; /* counts rekeyings; never all ones */
	spinlock_t lock;
};

constinit base_crng_state base_crng = {
	.key = {},
	.generation = 0,
	.lock = __SPIN_LOCK_UNLOCKED(base_crng.lock),
};

/* Touched only by its own CPU with interrupts off. */
struct crng {
	u8 key[CHACHA_KEY_SIZE];
	unsigned long generation; /* all ones: rekey on next use */
};

DEFINE_PER_CPU(struct crng, crngs) = {
	.key = {},
	.generation = ULONG_MAX,
};

/* The next rekeying: every minute, or every max(1, uptime / 2) seconds
 * during the first two minutes. */
unsigned int crng_reseed_interval()
{
	static constinit bool early_boot = true;

	if (unlikely(READ_ONCE(early_boot))) {
		time64_t uptime = ktime_get_seconds();

		if (uptime >= CRNG_RESEED_INTERVAL / HZ * 2)
			WRITE_ONCE(early_boot, false);
		else
			return max_t(unsigned int, CRNG_RESEED_START_INTERVAL,
				     static_cast<unsigned int>(uptime) / 2 * HZ);
	}
	return CRNG_RESEED_INTERVAL;
}

void crng_reseed_work(struct work_struct *work);
DECLARE_DELAYED_WORK(next_reseed, crng_reseed_work);

/*
 * Uses a key once: its first ChaCha20 block gives the next key and up to
 * 32 bytes of output; the state stays set up for the caller's further
 * blocks.
 */
void crng_fast_key_erasure(u8 key[CHACHA_KEY_SIZE], u32 chacha_state[CHACHA_STATE_WORDS],
			   u8 *random_data, size_t random_data_len)
{
	u8 first_block[CHACHA_BLOCK_SIZE];

	BUG_ON(random_data_len > 32);

	chacha_init_consts(chacha_state);
	memcpy(&chacha_state[4], key, CHACHA_KEY_SIZE);
	memset(&chacha_state[12], 0, sizeof(u32) * 4);
	chacha20_block(chacha_state, first_block);

	memcpy(key, first_block, CHACHA_KEY_SIZE);
	memcpy(random_data, first_block + CHACHA_KEY_SIZE, random_data_len);
	memzero_explicit(first_block, sizeof(first_block));
}

/*
 * Sets up a ChaCha20 state for output and fills up to 32 bytes. Before
 * readiness everything comes from the base key (taken from the pool at
 * first use); afterwards this CPU's key, refreshed from the base key when
 * the base was rekeyed since.
 */
void crng_make_state(u32 chacha_state[CHACHA_STATE_WORDS], u8 *random_data, size_t random_data_len)
{
	unsigned long flags;

	BUG_ON(random_data_len > 32);

	if (!crng_ready()) {
		bool ready;

		spin_lock_irqsave(&base_crng.lock, flags);
		ready = crng_ready();
		if (!ready) {
			if (crng_init == CRNG_EMPTY)
				extract_entropy(base_crng.key, sizeof(base_crng.key));
			crng_fast_key_erasure(base_crng.key, chacha_state, random_data, random_data_len);
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
		if (!ready)
			return;
	}

	local_irq_save(flags);
	struct crng *crng = this_cpu_ptr(&crngs);

	if (unlikely(crng->generation != READ_ONCE(base_crng.generation))) {
		spin_lock(&base_crng.lock);
		crng_fast_key_erasure(base_crng.key, chacha_state, crng->key, sizeof(crng->key));
		crng->generation = base_crng.generation;
		spin_unlock(&base_crng.lock);
	}
	crng_fast_key_erasure(crng->key, chacha_state, random_data, random_data_len);
	local_irq_restore(flags);
}

void _get_random_bytes(void *buf, size_t len)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	u8 tmp[CHACHA_BLOCK_SIZE];
	u8 *out = static_cast<u8 *>(buf);
	size_t first_block_len;

	if (!len)
		return;

	first_block_len = min_t(size_t, 32, len);
	crng_make_state(chacha_state, out, first_block_len);
	len -= first_block_len;
	out += first_block_len;

	while (len) {
		if (len < CHACHA_BLOCK_SIZE) {
			chacha20_block(chacha_state, tmp);
			memcpy(out, tmp, len);
			memzero_explicit(tmp, sizeof(tmp));
			break;
		}
		chacha20_block(chacha_state, out);
		if (unlikely(chacha_state[12] == 0))
			++chacha_state[13];
		len -= CHACHA_BLOCK_SIZE;
		out += CHACHA_BLOCK_SIZE;
	}
	memzero_explicit(chacha_state, sizeof(chacha_state));
}

} // namespace

/*
 * Rekeys the base generator from the pool, and queues itself again for the
 * next interval once the unbound queue exists. Every rekeying moves the
 * generation on, which refreshes each CPU's key and batches at next use.
 */
extern "C" void crng_reseed(void)
{
	unsigned long flags;
	unsigned long next_gen;
	u8 key[CHACHA_KEY_SIZE];

	if (likely(system_unbound_wq))
		queue_delayed_work(system_unbound_wq, &next_reseed, crng_reseed_interval());

	extract_entropy(key, sizeof(key));

	spin_lock_irqsave(&base_crng.lock, flags);
	memcpy(base_crng.key, key, sizeof(base_crng.key));
	next_gen = base_crng.generation + 1;
	if (next_gen == ULONG_MAX)
		++next_gen;
	WRITE_ONCE(base_crng.generation, next_gen);
	if (!READ_ONCE(crng_is_ready))
		WRITE_ONCE(crng_init, CRNG_READY);
	spin_unlock_irqrestore(&base_crng.lock, flags);
	memzero_explicit(key, sizeof(key));
}

namespace {

void crng_reseed_work(struct work_struct *)
{
	crng_reseed();
}

} // namespace

extern "C" void get_random_bytes(void *buf, size_t len)
{
	_get_random_bytes(buf, len);
}

/* ---- Batched values ---- */

namespace {

/* One and a half ChaCha blocks of values; each value is handed out once
 * and its slot cleared. Touched only by its own CPU with interrupts off. */
template <typename T> struct random_batch {
	T entropy[CHACHA_BLOCK_SIZE * 3 / (2 * sizeof(T))];
	unsigned long generation;
	unsigned int position; /* UINT_MAX: fill at next use */
};

using batch_u8 = random_batch<u8>;
using batch_u16 = random_batch<u16>;
using batch_u32 = random_batch<u32>;
using batch_u64 = random_batch<u64>;
static_assert(sizeof(batch_u8::entropy) == 96 && sizeof(batch_u64::entropy) == 96);

DEFINE_PER_CPU(batch_u8, batched_entropy_u8) = {.entropy = {}, .generation = 0, .position = UINT_MAX};
DEFINE_PER_CPU(batch_u16, batched_entropy_u16) = {.entropy = {}, .generation = 0, .position = UINT_MAX};
DEFINE_PER_CPU(batch_u32, batched_entropy_u32) = {.entropy = {}, .generation = 0, .position = UINT_MAX};
DEFINE_PER_CPU(batch_u64, batched_entropy_u64) = {.entropy = {}, .generation = 0, .position = UINT_MAX};

/* Out of line: the fill runs once in 96 bytes, and keeping it out of the
 * fast path spares that path the call's saved registers. */
noinline void refill_batch(void *entropy, size_t size, unsigned long *generation, unsigned long next_gen)
{
	_get_random_bytes(entropy, size);
	*generation = next_gen;
}

template <typename T>
__always_inline T get_random_batched(random_batch<T> *pcpu_batch)
{
	unsigned long flags, next_gen;
	unsigned int pos;
	T ret;

	if (!crng_ready()) {
		_get_random_bytes(&ret, sizeof(ret));
		return ret;
	}

	local_irq_save(flags);
	random_batch<T> *batch = this_cpu_ptr(pcpu_batch);

	next_gen = READ_ONCE(base_crng.generation);
	pos = batch->position;
	if (unlikely(pos >= ARRAY_SIZE(batch->entropy) || next_gen != batch->generation)) {
		refill_batch(batch->entropy, sizeof(batch->entropy), &batch->generation, next_gen);
		pos = 0;
	}
	ret = batch->entropy[pos];
	batch->entropy[pos] = 0;
	batch->position = pos + 1;
	local_irq_restore(flags);
	return ret;
}

} // namespace

extern "C" u8 get_random_u8(void)
{
	return get_random_batched(&batched_entropy_u8);
}

extern "C" u16 get_random_u16(void)
{
	return get_random_batched(&batched_entropy_u16);
}

extern "C" u32 get_random_u32(void)
{
	return get_random_batched(&batched_entropy_u32);
}

extern "C" u64 get_random_u64(void)
{
	return get_random_batched(&batched_entropy_u64);
}

/* Lemire's method: the high half of ceil x r is uniform once the draws
 * whose low half falls below 2^32 mod ceil are rejected. */
extern "C" u32 __get_random_u32_below(u32 ceil)
{
	u32 rand = get_random_u32();
	u64 mult;

	if (unlikely(!ceil))
		return rand;

	mult = static_cast<u64>(ceil) * rand;
	if (unlikely(static_cast<u32>(mult) < ceil)) {
		u32 bound = -ceil % ceil;

		while (unlikely(static_cast<u32>(mult) < bound))
			mult = static_cast<u64>(ceil) * get_random_u32();
	}
	return static_cast<u32>(mult >> 32);
}

/* ---- Crediting ---- */

namespace {

void crng_set_ready(struct work_struct *)
{
	WRITE_ONCE(crng_is_ready, true);
}

DECLARE_WORK(set_ready, crng_set_ready);

} // namespace

/* Adds credit, saturating at 256 bits; only the crossing of a threshold
 * acts, so crediting may race from any context. */
extern "C" void _credit_init_bits(size_t bits)
{
	unsigned int add, orig, nw;
	unsigned long flags;

	if (!bits)
		return;

	add = static_cast<unsigned int>(min_t(size_t, bits, POOL_BITS));
	orig = READ_ONCE(input_pool.init_bits);
	do {
		nw = min_t(unsigned int, POOL_BITS, orig + add);
	} while (!try_cmpxchg(&input_pool.init_bits, &orig, nw));

	if (orig < POOL_READY_BITS && nw >= POOL_READY_BITS) {
		crng_reseed(); /* sets CRNG_READY */
		if (system_unbound_wq)
			queue_work(system_unbound_wq, &set_ready);
		atomic_notifier_call_chain(&random_ready_notifier, 0, nullptr);
		wake_up_interruptible(&crng_init_wait);
		kill_fasync(&fasync, SIGIO, POLL_IN);
		pr_notice("crng init done\n");
		int missed = urandom_warnings_missed();
		if (missed)
			pr_notice("%d urandom warning(s) missed due to ratelimiting\n", missed);
	} else if (orig < POOL_EARLY_BITS && nw >= POOL_EARLY_BITS) {
		spin_lock_irqsave(&base_crng.lock, flags);
		/* A reseed racing with this has already left CRNG_EMPTY. */
		if (crng_init == CRNG_EMPTY) {
			extract_entropy(base_crng.key, sizeof(base_crng.key));
			WRITE_ONCE(crng_init, CRNG_EARLY);
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
	}
}

namespace {

inline void credit_init_bits(size_t bits)
{
	if (!crng_ready())
		_credit_init_bits(bits);
}

} // namespace

/* ---- Entropy inputs ---- */

extern "C" void add_device_randomness(const void *buf, size_t len)
{
	unsigned long entropy = random_get_entropy();
	unsigned long flags;

	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(&entropy, sizeof(entropy));
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&input_pool.lock, flags);
}

extern "C" void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy, bool sleep_after)
{
	mix_pool_bytes(buf, len);
	credit_init_bits(entropy);

	/* A generator that gave nothing, or one feeding a seeded pool, waits
	 * a reseed interval before its next contribution. */
	if (sleep_after && !kthread_should_stop() && (crng_ready() || !entropy))
		schedule_timeout_interruptible(crng_reseed_interval());
}

extern "C" void __init add_bootloader_randomness(const void *buf, size_t len)
{
	mix_pool_bytes(buf, len);
	if (trust_bootloader)
		credit_init_bits(len * 8);
}

/* Interrupt entropy: a cheap per-CPU pool, moved into the input pool by a
 * timer once a second or after 1024 interrupts. */
namespace {

constexpr unsigned int MIX_INFLIGHT = 1U << 31;

struct fast_pool {
	unsigned long pool[4];
	unsigned long last;  /* jiffies of the last transfer */
	unsigned int count;  /* interrupts since then, MIX_INFLIGHT in bit 31 */
	struct timer_list mix;
};

void mix_interrupt_randomness(struct timer_list *work);

DEFINE_PER_CPU(struct fast_pool, irq_randomness) = {
	.pool = {0, 0, 0x6c796765, 0x74656462},
	.last = 0,
	.count = 0,
	.mix = {.entry = {}, .expires = 0, .function = mix_interrupt_randomness, .flags = 0},
};

/* One HalfSipHash permutation step over the four pool words. */
__always_inline void hsiphash_permutation(unsigned long &w, unsigned long &x, unsigned long &y,
					  unsigned long &z)
{
	w += x; x = rol32(x, 5); x ^= w; w = rol32(w, 16);
	y += z; z = rol32(z, 8); z ^= y;
	w += z; z = rol32(z, 7); z ^= w;
	y += x; x = rol32(x, 13); x ^= y; y = rol32(y, 16);
}

__always_inline void fast_mix(unsigned long s[4], unsigned long v1, unsigned long v2)
{
	s[3] ^= v1;
	hsiphash_permutation(s[0], s[1], s[2], s[3]);
	s[0] ^= v1;
	s[3] ^= v2;
	hsiphash_permutation(s[0], s[1], s[2], s[3]);
	s[0] ^= v2;
}

void mix_interrupt_randomness(struct timer_list *work)
{
	struct fast_pool *fast_pool = container_of(work, struct fast_pool, mix);
	unsigned long pool[2];
	unsigned int count;

	/* A CPU that went away left its pending timer to another one; its
	 * pool is not ours to read. */
	local_irq_disable();
	if (fast_pool != this_cpu_ptr(&irq_randomness)) {
		local_irq_enable();
		return;
	}
	memcpy(pool, fast_pool->pool, sizeof(pool));
	count = fast_pool->count;
	fast_pool->count = 0;
	fast_pool->last = jiffies;
	local_irq_enable();

	mix_pool_bytes(pool, sizeof(pool));
	credit_init_bits(min_t(unsigned int, max_t(unsigned int, (count & U16_MAX) / 64, 1),
			       sizeof(pool) * 8));
	memzero_explicit(pool, sizeof(pool));
}

} // namespace

extern "C" void add_interrupt_randomness(int irq)
{
	unsigned long entropy = random_get_entropy();
	struct fast_pool *fast_pool = this_cpu_ptr(&irq_randomness);
	struct pt_regs *regs = get_irq_regs();
	unsigned int new_count;

	fast_mix(fast_pool->pool, entropy,
		 (regs ? instruction_pointer(regs) : _RET_IP_) ^ swab32(static_cast<u32>(irq)));
	new_count = ++fast_pool->count;

	if (new_count & MIX_INFLIGHT)
		return;
	if (new_count < 1024 && !time_is_before_jiffies(fast_pool->last + HZ))
		return;

	fast_pool->count |= MIX_INFLIGHT;
	if (!timer_pending(&fast_pool->mix)) {
		fast_pool->mix.expires = jiffies;
		add_timer_on(&fast_pool->mix, raw_smp_processor_id());
	}
}

/* Timing entropy of input events: the delta of the event's time and its
 * first and second differences; the smallest bounds the credit. */
namespace {

struct timer_rand_state {
	unsigned long last_time;
	long last_delta, last_delta2;
};

/* Shared by every input device; starts at the initial jiffies value. */
constinit timer_rand_state input_timer_state = {
	.last_time = static_cast<unsigned long>(INITIAL_JIFFIES),
	.last_delta = 0,
	.last_delta2 = 0,
};

void add_timer_randomness(struct timer_rand_state *state, unsigned int num)
{
	unsigned long entropy = random_get_entropy(), now = jiffies, flags;
	long delta, delta2, delta3;
	unsigned int bits;

	if (in_hardirq()) {
		fast_mix(this_cpu_ptr(&irq_randomness)->pool, entropy, num);
	} else {
		spin_lock_irqsave(&input_pool.lock, flags);
		_mix_pool_bytes(&entropy, sizeof(entropy));
		_mix_pool_bytes(&num, sizeof(num));
		spin_unlock_irqrestore(&input_pool.lock, flags);
	}

	if (crng_ready())
		return;

	delta = static_cast<long>(now - READ_ONCE(state->last_time));
	WRITE_ONCE(state->last_time, now);

	delta2 = delta - READ_ONCE(state->last_delta);
	WRITE_ONCE(state->last_delta, delta);

	delta3 = delta2 - READ_ONCE(state->last_delta2);
	WRITE_ONCE(state->last_delta2, delta2);

	if (delta < 0)
		delta = -delta;
	if (delta2 < 0)
		delta2 = -delta2;
	if (delta3 < 0)
		delta3 = -delta3;
	if (delta > delta2)
		delta = delta2;
	if (delta > delta3)
		delta = delta3;

	/* Half the significant bits of the smallest delta, at most 11. */
	bits = min_t(unsigned int, fls(static_cast<unsigned int>(delta) >> 1), 11);

	/* The interrupt path credits one bit per 64 counted interrupts. */
	if (in_hardirq())
		this_cpu_ptr(&irq_randomness)->count += max(1u, bits * 64) - 1;
	else
		_credit_init_bits(bits);
}

} // namespace

extern "C" void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	static unsigned char last_value;

	/* Auto-repeat repeats the same value: no new timing. */
	if (static_cast<unsigned char>(value) == last_value)
		return;
	last_value = static_cast<unsigned char>(value);
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

/* ---- Jitter entropy for blocked readers ---- */

namespace {

constexpr unsigned int NUM_TRIAL_SAMPLES = 8192;
constexpr unsigned int MAX_SAMPLES_PER_BIT = HZ / 15;

struct entropy_timer_state {
	unsigned long entropy;
	struct timer_list timer;
	atomic_t samples;
	unsigned int samples_per_bit;
};

/* Each run mixes a fresh sample; the scheduling noise between the reader's
 * loop and the timer is what the samples measure. */
void entropy_timer(struct timer_list *timer)
{
	struct entropy_timer_state *state = container_of(timer, struct entropy_timer_state, timer);
	unsigned long entropy = random_get_entropy();

	mix_pool_bytes(&entropy, sizeof(entropy));
	if (atomic_inc_return(&state->samples) % state->samples_per_bit == 0)
		credit_init_bits(1);
}

void try_to_generate_entropy()
{
	struct entropy_timer_state stack __aligned(SMP_CACHE_BYTES);
	unsigned int i, num_different = 0;
	unsigned long last = random_get_entropy();
	int cpu = -1;

	for (i = 0; i < NUM_TRIAL_SAMPLES - 1; ++i) {
		stack.entropy = random_get_entropy();
		if (stack.entropy != last)
			++num_different;
		last = stack.entropy;
	}
	stack.samples_per_bit = DIV_ROUND_UP(NUM_TRIAL_SAMPLES, num_different + 1);
	if (stack.samples_per_bit > MAX_SAMPLES_PER_BIT)
		return;

	atomic_set(&stack.samples, 0);
	timer_setup_on_stack(&stack.timer, entropy_timer, 0);
	while (!crng_ready() && !signal_pending(current)) {
		/* Arm the timer when it is neither queued nor running. */
		if (!timer_pending(&stack.timer) && try_to_del_timer_sync(&stack.timer) >= 0) {
			const struct cpumask *timer_cpus = cpu_online_mask;
			unsigned int num_cpus = cpumask_weight(timer_cpus);

			/* Rotate among the CPUs, skipping this one when another exists. */
			if (num_cpus > 1) {
				do {
					cpu = static_cast<int>(cpumask_next(cpu, timer_cpus));
					if (cpu >= static_cast<int>(nr_cpu_ids))
						cpu = static_cast<int>(cpumask_first(timer_cpus));
				} while (cpu == smp_processor_id());
			} else {
				cpu = smp_processor_id();
			}
			stack.timer.expires = jiffies;
			add_timer_on(&stack.timer, cpu);
		}
		mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));
		schedule();
		stack.entropy = random_get_entropy();
	}
	mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));

	timer_delete_sync(&stack.timer);
	destroy_timer_on_stack(&stack.timer);
	memzero_explicit(&stack, sizeof(stack));
}

} // namespace

extern "C" int wait_for_random_bytes(void)
{
	while (!crng_ready()) {
		int ret;

		try_to_generate_entropy();
		ret = static_cast<int>(wait_event_interruptible_timeout(crng_init_wait, crng_ready(), HZ));
		if (ret)
			return ret > 0 ? 0 : ret;
	}
	return 0;
}

/* ---- User space: /dev/random and /dev/urandom ---- */

namespace {

/* Long user transfers end at a page boundary when a signal is pending. */
bool stop_at_page_boundary(size_t done)
{
	if (done % PAGE_SIZE)
		return false;
	if (signal_pending(current))
		return true;
	cond_resched();
	return false;
}

/*
 * Fresh key words first (before any copy to the caller, which may fault
 * and sleep), then whole blocks; a signal ends a long request at a page
 * boundary.
 */
ssize_t get_random_bytes_user(struct iov_iter *iter)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	u8 block[CHACHA_BLOCK_SIZE];
	size_t ret = 0, copied;

	if (unlikely(!iov_iter_count(iter)))
		return 0;

	crng_make_state(chacha_state, reinterpret_cast<u8 *>(&chacha_state[4]), CHACHA_KEY_SIZE);
	if (iov_iter_count(iter) <= CHACHA_KEY_SIZE) {
		ret = copy_to_iter(&chacha_state[4], CHACHA_KEY_SIZE, iter);
		memzero_explicit(chacha_state, sizeof(chacha_state));
		return ret ? static_cast<ssize_t>(ret) : -EFAULT;
	}

	for (;;) {
		chacha20_block(chacha_state, block);
		if (unlikely(chacha_state[12] == 0))
			++chacha_state[13];

		copied = copy_to_iter(block, sizeof(block), iter);
		ret += copied;
		if (!iov_iter_count(iter) || copied != sizeof(block))
			break;

		static_assert(PAGE_SIZE % sizeof(block) == 0);
		if (stop_at_page_boundary(ret))
			break;
	}

	memzero_explicit(block, sizeof(block));
	memzero_explicit(chacha_state, sizeof(chacha_state));
	return ret ? static_cast<ssize_t>(ret) : -EFAULT;
}

/* Mixes without credit. */
ssize_t write_pool_user(struct iov_iter *iter)
{
	u8 block[BLAKE2S_BLOCK_SIZE];
	size_t ret = 0, copied;

	if (unlikely(!iov_iter_count(iter)))
		return 0;

	for (;;) {
		copied = copy_from_iter(block, sizeof(block), iter);
		ret += copied;
		mix_pool_bytes(block, copied);
		if (!iov_iter_count(iter) || copied != sizeof(block))
			break;

		static_assert(PAGE_SIZE % sizeof(block) == 0);
		if (stop_at_page_boundary(ret))
			break;
	}

	memzero_explicit(block, sizeof(block));
	return ret ? static_cast<ssize_t>(ret) : -EFAULT;
}

ssize_t random_write_iter(struct kiocb *, struct iov_iter *iter)
{
	return write_pool_user(iter);
}

ssize_t urandom_read_iter(struct kiocb *, struct iov_iter *iter)
{
	static int maxwarn = 10;

	/* Reading /dev/urandom never waits, but may seed the generator
	 * itself once. */
	if (!crng_ready())
		try_to_generate_entropy();

	if (!crng_ready()) {
		if (!ratelimit_disable && maxwarn <= 0) {
			unsigned long flags;

			raw_spin_lock_irqsave(&urandom_warning.lock, flags);
			urandom_warning.missed++;
			raw_spin_unlock_irqrestore(&urandom_warning.lock, flags);
		} else if (ratelimit_disable || __ratelimit(&urandom_warning)) {
			--maxwarn;
			pr_notice("%s: uninitialized urandom read (%zu bytes read)\n", current->comm,
				  iov_iter_count(iter));
		}
	}
	return get_random_bytes_user(iter);
}

int random_fasync(int fd, struct file *filp, int on)
{
	return fasync_helper(fd, filp, on, &fasync);
}

ssize_t random_read_iter(struct kiocb *kiocb, struct iov_iter *iter)
{
	int ret;

	if (!crng_ready() &&
	    ((kiocb->ki_flags & (IOCB_NOWAIT | IOCB_NOIO)) || (kiocb->ki_filp->f_flags & O_NONBLOCK)))
		return -EAGAIN;

	ret = wait_for_random_bytes();
	if (ret != 0)
		return ret;
	return get_random_bytes_user(iter);
}

long random_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
	int __user *p = reinterpret_cast<int __user *>(arg);
	int ent_count;

	switch (cmd) {
	case RNDGETENTCNT: {
		int bits = static_cast<int>(READ_ONCE(input_pool.init_bits));

		if (copy_to_user(p, &bits, sizeof(bits)))
			return -EFAULT;
		return 0;
	}
	case RNDADDTOENTCNT:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		credit_init_bits(static_cast<size_t>(ent_count));
		return 0;
	case RNDADDENTROPY: {
		struct iov_iter iter;
		ssize_t ret;
		int len;

		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p++, sizeof(ent_count)))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		if (copy_from_user(&len, p++, sizeof(len)))
			return -EFAULT;
		ret = import_ubuf(ITER_SOURCE, p, static_cast<size_t>(len), &iter);
		if (unlikely(ret))
			return ret;
		ret = write_pool_user(&iter);
		if (unlikely(ret < 0))
			return ret;
		/* Credit only what all went into the pool. */
		if (unlikely(ret != len))
			return -EFAULT;
		credit_init_bits(static_cast<size_t>(ent_count));
		return 0;
	}
	case RNDZAPENTCNT:
	case RNDCLEARPOOL:
		/* Kept for compatibility: the pool is never cleared. */
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		return 0;
	case RNDRESEEDCRNG:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (!crng_ready())
			return -ENODATA;
		crng_reseed();
		return 0;
	default:
		return -EINVAL;
	}
}

} // namespace

const struct file_operations random_fops = {
	.llseek = noop_llseek,
	.read_iter = random_read_iter,
	.write_iter = random_write_iter,
	/* CALL SITE: .poll = random_poll once polling exists: readable when
	 * seeded, else writable; .splice_read = copy_splice_read and
	 * .splice_write = iter_file_splice_write once splicing does. */
	.unlocked_ioctl = random_ioctl,
	.compat_ioctl = random_ioctl,
	.fasync = random_fasync,
};

const struct file_operations urandom_fops = {
	.llseek = noop_llseek,
	.read_iter = urandom_read_iter,
	.write_iter = random_write_iter,
	.unlocked_ioctl = random_ioctl,
	.compat_ioctl = random_ioctl,
	.fasync = random_fasync,
};

/* ---- Start-up and hot-plug ---- */

extern "C" void __init random_init_early(const char *command_line)
{
	mix_pool_bytes(&init_uts_ns.name, sizeof(init_uts_ns.name));
	mix_pool_bytes(command_line, strlen(command_line));

	/* No random instruction here: trusting the processor credits 0. */
	if (crng_ready())
		crng_reseed();
	else if (trust_cpu)
		_credit_init_bits(0);
}

extern "C" void __init random_init(void)
{
	unsigned long entropy = random_get_entropy();
	ktime_t now = ktime_get_real();

	_mix_pool_bytes(&now, sizeof(now));
	_mix_pool_bytes(&entropy, sizeof(entropy));

	if (READ_ONCE(crng_init) >= CRNG_READY)
		WRITE_ONCE(crng_is_ready, true);
	if (crng_ready())
		crng_reseed();

	WARN(!entropy, "Missing cycle counter and fallback timer; RNG entropy collection will consequently suffer.");
}

/* CALL SITE: random_sysctls_init(), at the device level, registers the
 * kernel/random table (poolsize, entropy_avail, write_wakeup_threshold,
 * urandom_min_reseed_secs, boot_id, uuid) once /proc/sys serves tables. */

extern "C" int random_prepare_cpu(unsigned int cpu)
{
	per_cpu_ptr(&crngs, cpu)->generation = ULONG_MAX;
	per_cpu_ptr(&batched_entropy_u8, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u16, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u32, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u64, cpu)->position = UINT_MAX;
	return 0;
}

extern "C" int random_online_cpu(unsigned int cpu)
{
	per_cpu_ptr(&irq_randomness, cpu)->count = 0;
	return 0;
}

/* ---- What the tests look at ---- */

extern "C" unsigned int random_init_bits(void)
{
	return READ_ONCE(input_pool.init_bits);
}

extern "C" unsigned long random_base_generation(void)
{
	return READ_ONCE(base_crng.generation);
}

extern "C" unsigned int random_crng_init(void)
{
	return READ_ONCE(crng_init);
}

extern "C" unsigned int random_batch_u32_position(unsigned long *generation)
{
	unsigned long flags;
	unsigned int pos;

	local_irq_save(flags);
	*generation = this_cpu_ptr(&batched_entropy_u32)->generation;
	pos = this_cpu_ptr(&batched_entropy_u32)->position;
	local_irq_restore(flags);
	return pos;
}
