/*
 * Spinlocks and read-write spinlocks on one processor: the lock word's
 * states, the preemption count each form adds and removes, interrupt
 * masking and restoring, and the read-write lock's reader and writer
 * counts. Contention between processors waits for the second processor.
 *
 * The interrupt-mask bits are cleared while interrupts are enabled here,
 * so none can be taken before handlers exist.
 */
#include <asm/mipsregs.h>
#include <vorix/ktest.h>
#include <vorix/preempt.h>
#include <vorix/spinlock.h>
#include <vorix/string.h>

extern "C" char __lock_text_start[], __lock_text_end[];

/* The cases check a trylock's result rather than branch on it, and set
 * lock words by hand: __acquire tells the analysis what such a step took. */
namespace {

constexpr u32 status_im_bits = 0xff00;

/* Runs body with Status.IE as given and every interrupt line masked. */
template <typename F> void with_irqs(bool enabled, F body)
{
	u32 orig = read_c0_status();
	write_c0_status((orig & ~(status_im_bits | ST0_IE)) | (enabled ? ST0_IE : 0));
	body();
	write_c0_status(orig);
}

void lock_word_views_match_the_big_endian_layout(ktest *t)
{
	static const struct {
		u32 val;
		u16 tail, locked_pending;
		u8 pending, locked;
	} cases[] = {
		{0x00000000, 0x0000, 0x0000, 0x00, 0x00},
		{0x00000001, 0x0000, 0x0001, 0x00, 0x01},
		{0x00000100, 0x0000, 0x0100, 0x01, 0x00},
		{0x00000101, 0x0000, 0x0101, 0x01, 0x01},
		{0x00040001, 0x0004, 0x0001, 0x00, 0x01}, /* CPU 0, index 0 queued */
		{0x000b0100, 0x000b, 0x0100, 0x01, 0x00}, /* CPU 1, index 3 queued */
	};
	for (const auto &c : cases) {
		arch_spinlock_t l = __ARCH_SPIN_LOCK_UNLOCKED;
		atomic_set(&l.val, static_cast<int>(c.val));
		KEXPECT_EQ(t, l.tail, c.tail);
		KEXPECT_EQ(t, l.locked_pending, c.locked_pending);
		KEXPECT_EQ(t, l.pending, c.pending);
		KEXPECT_EQ(t, l.locked, c.locked);
	}
}

void lock_unlock_trylock_move_the_word_and_the_count(ktest *t)
{
	DEFINE_SPINLOCK(l);
	int pc = preempt_count();

	KEXPECT_EQ(t, atomic_read(&l.rlock.raw_lock.val), 0);
	KEXPECT_FALSE(t, spin_is_locked(&l));

	spin_lock(&l);
	KEXPECT_EQ(t, atomic_read(&l.rlock.raw_lock.val), 1);
	KEXPECT_TRUE(t, spin_is_locked(&l));
	KEXPECT_FALSE(t, spin_is_contended(&l));
	KEXPECT_EQ(t, preempt_count(), pc + 1);

	/* A failed trylock leaves the word and the count as they were. */
	KEXPECT_EQ(t, spin_trylock(&l), 0);
	KEXPECT_EQ(t, atomic_read(&l.rlock.raw_lock.val), 1);
	KEXPECT_EQ(t, preempt_count(), pc + 1);

	spin_unlock(&l);
	KEXPECT_EQ(t, atomic_read(&l.rlock.raw_lock.val), 0);
	KEXPECT_EQ(t, preempt_count(), pc);

	KEXPECT_EQ(t, spin_trylock(&l), 1);
	__acquire(&l); /* the trylock checked above took it */
	KEXPECT_EQ(t, atomic_read(&l.rlock.raw_lock.val), 1);
	KEXPECT_EQ(t, preempt_count(), pc + 1);
	spin_unlock(&l);
	KEXPECT_EQ(t, preempt_count(), pc);

	/* Pending or queued contenders make the word nonzero: trylock fails. */
	static const int contended[] = {0x100, 0x40000, 0x40100};
	for (int v : contended) {
		atomic_set(&l.rlock.raw_lock.val, v);
		KEXPECT_EQ(t, spin_trylock(&l), 0);
		KEXPECT_TRUE(t, spin_is_contended(&l));
		KEXPECT_EQ(t, atomic_read(&l.rlock.raw_lock.val), v);
		KEXPECT_EQ(t, preempt_count(), pc);
	}
}

void init_resets_a_used_lock(ktest *t)
{
	raw_spinlock_t r;
	memset(&r, 0xa5, sizeof(r));
	raw_spin_lock_init(&r);
	KEXPECT_EQ(t, atomic_read(&r.raw_lock.val), 0);

	rwlock_t rw;
	memset(&rw, 0xa5, sizeof(rw));
	rwlock_init(&rw);
	KEXPECT_EQ(t, atomic_read(&rw.raw_lock.cnts), 0);
	KEXPECT_EQ(t, atomic_read(&rw.raw_lock.wait_lock.val), 0);
}

/* The release stores 0 into the locked byte alone. */
void unlock_clears_only_the_locked_byte(ktest *t)
{
	DEFINE_RAW_SPINLOCK(l);
	raw_spin_lock(&l);
	/* A contender's pending bit and queue tail appear meanwhile. */
	atomic_or(0x40100, &l.raw_lock.val);
	raw_spin_unlock(&l);
	KEXPECT_EQ(t, atomic_read(&l.raw_lock.val), 0x40100);
	atomic_set(&l.raw_lock.val, 0);
}

/* A slow-path entry that finds the owner gone takes the lock through the
 * pending byte: no queue node, the word ends as plain "locked". */
void slow_path_after_the_owner_left_takes_the_lock(ktest *t)
{
	DEFINE_RAW_SPINLOCK(l);
	int pc = preempt_count();

	/* As _raw_spin_lock would enter it after its fast path failed. */
	preempt_disable();
	queued_spin_lock_slowpath(&l.raw_lock, 1);
	__acquire(&l); /* the slow path took it */
	KEXPECT_EQ(t, atomic_read(&l.raw_lock.val), 1);
	raw_spin_unlock(&l);
	KEXPECT_EQ(t, atomic_read(&l.raw_lock.val), 0);
	KEXPECT_EQ(t, preempt_count(), pc);
}

void irqsave_restores_the_state_it_found(ktest *t)
{
	DEFINE_SPINLOCK(l);
	DEFINE_RAW_SPINLOCK(r);
	int pc = preempt_count();

	static const bool states[] = {false, true};
	for (bool enabled : states) {
		with_irqs(enabled, [&] {
			unsigned long flags;
			spin_lock_irqsave(&l, flags);
			KEXPECT_TRUE(t, irqs_disabled());
			KEXPECT_EQ(t, !arch_irqs_disabled_flags(flags), enabled);
			KEXPECT_EQ(t, preempt_count(), pc + 1);

			/* Nested: the inner save sees interrupts off. */
			unsigned long inner;
			raw_spin_lock_irqsave(&r, inner);
			KEXPECT_TRUE(t, arch_irqs_disabled_flags(inner));
			KEXPECT_EQ(t, preempt_count(), pc + 2);
			raw_spin_unlock_irqrestore(&r, inner);
			KEXPECT_TRUE(t, irqs_disabled());

			spin_unlock_irqrestore(&l, flags);
			KEXPECT_EQ(t, irqs_disabled(), !enabled);
			KEXPECT_EQ(t, preempt_count(), pc);
			KEXPECT_EQ(t, atomic_read(&l.rlock.raw_lock.val), 0);
		});
	}
}

/* Callers expand the common spin forms inline; the functions in the lock
 * text, which others reach by name, do exactly the same. */
void out_of_line_spin_forms_match_the_inline_ones(ktest *t)
{
	DEFINE_RAW_SPINLOCK(r);
	int pc = preempt_count();

	static const bool states[] = {false, true};
	for (bool enabled : states) {
		with_irqs(enabled, [&]() {
			unsigned long flags = _raw_spin_lock_irqsave(&r);
			KEXPECT_TRUE(t, irqs_disabled());
			KEXPECT_EQ(t, !arch_irqs_disabled_flags(flags), enabled);
			KEXPECT_EQ(t, atomic_read(&r.raw_lock.val), 1);
			KEXPECT_EQ(t, preempt_count(), pc + 1);
			KEXPECT_EQ(t, _raw_spin_trylock(&r), 0);
			KEXPECT_EQ(t, preempt_count(), pc + 1);
			_raw_spin_unlock_irqrestore(&r, flags);
			KEXPECT_EQ(t, irqs_disabled(), !enabled);
			KEXPECT_EQ(t, atomic_read(&r.raw_lock.val), 0);
			KEXPECT_EQ(t, preempt_count(), pc);

			_raw_spin_lock_irq(&r);
			KEXPECT_TRUE(t, irqs_disabled());
			KEXPECT_EQ(t, preempt_count(), pc + 1);
			_raw_spin_unlock_irq(&r);
			KEXPECT_FALSE(t, irqs_disabled());
			KEXPECT_EQ(t, preempt_count(), pc);

			KEXPECT_EQ(t, _raw_spin_trylock(&r), 1);
			__acquire(&r);
			KEXPECT_EQ(t, preempt_count(), pc + 1);
			_raw_spin_unlock(&r);
			_raw_spin_lock(&r);
			KEXPECT_EQ(t, atomic_read(&r.raw_lock.val), 1);
			KEXPECT_EQ(t, preempt_count(), pc + 1);
			_raw_spin_unlock(&r);
			KEXPECT_EQ(t, atomic_read(&r.raw_lock.val), 0);
			KEXPECT_EQ(t, preempt_count(), pc);
		});
	}
}

void irq_forms_disable_then_enable(ktest *t)
{
	DEFINE_SPINLOCK(l);
	int pc = preempt_count();

	with_irqs(true, [&]() {
		spin_lock_irq(&l);
		KEXPECT_TRUE(t, irqs_disabled());
		KEXPECT_EQ(t, preempt_count(), pc + 1);
		spin_unlock_irq(&l);
		KEXPECT_FALSE(t, irqs_disabled());
		KEXPECT_EQ(t, preempt_count(), pc);

		/* A failed trylock_irq turns interrupts back on. */
		spin_lock(&l);
		KEXPECT_EQ(t, spin_trylock_irq(&l), 0);
		KEXPECT_FALSE(t, irqs_disabled());
		spin_unlock(&l);

		unsigned long flags;
		KEXPECT_EQ(t, spin_trylock_irqsave(&l, flags), 1);
		__acquire(&l);
		KEXPECT_TRUE(t, irqs_disabled());
		spin_unlock_irqrestore(&l, flags);
		KEXPECT_FALSE(t, irqs_disabled());
		KEXPECT_EQ(t, preempt_count(), pc);
	});
}

void bh_forms_add_and_remove_0x201(ktest *t)
{
	DEFINE_SPINLOCK(l);
	DEFINE_RWLOCK(rw);
	int pc = preempt_count();

	spin_lock_bh(&l);
	KEXPECT_EQ(t, preempt_count(), pc + 0x201);
	KEXPECT_TRUE(t, in_softirq());
	/* A failed bottom-half trylock gives back exactly what it took. */
	KEXPECT_EQ(t, spin_trylock_bh(&l), 0);
	KEXPECT_EQ(t, preempt_count(), pc + 0x201);
	spin_unlock_bh(&l);
	KEXPECT_EQ(t, preempt_count(), pc);
	KEXPECT_FALSE(t, in_softirq());

	KEXPECT_EQ(t, spin_trylock_bh(&l), 1);
	__acquire(&l);
	KEXPECT_EQ(t, preempt_count(), pc + 0x201);
	spin_unlock_bh(&l);

	read_lock_bh(&rw);
	KEXPECT_EQ(t, preempt_count(), pc + 0x201);
	read_unlock_bh(&rw);
	write_lock_bh(&rw);
	KEXPECT_EQ(t, preempt_count(), pc + 0x201);
	write_unlock_bh(&rw);
	KEXPECT_EQ(t, preempt_count(), pc);
}

/* Readers nest here, which the analysis does not count. */
void rwlock_counts_readers_and_excludes_writers(ktest *t) NO_THREAD_SAFETY_ANALYSIS
{
	DEFINE_RWLOCK(rw);
	atomic_t *cnts = &rw.raw_lock.cnts;
	int pc = preempt_count();

	read_lock(&rw);
	read_lock(&rw);
	KEXPECT_EQ(t, atomic_read(cnts), 0x400);
	KEXPECT_EQ(t, preempt_count(), pc + 2);
	KEXPECT_EQ(t, write_trylock(&rw), 0);
	KEXPECT_EQ(t, atomic_read(cnts), 0x400);
	KEXPECT_EQ(t, read_trylock(&rw), 1);
	KEXPECT_EQ(t, atomic_read(cnts), 0x600);
	read_unlock(&rw);
	read_unlock(&rw);
	read_unlock(&rw);
	KEXPECT_EQ(t, atomic_read(cnts), 0);
	KEXPECT_EQ(t, preempt_count(), pc);

	write_lock(&rw);
	KEXPECT_EQ(t, atomic_read(cnts), 0xff);
	KEXPECT_EQ(t, rw.raw_lock.wlocked, 0xff);
	KEXPECT_EQ(t, preempt_count(), pc + 1);
	/* A failed read trylock backs its reader count out again. */
	KEXPECT_EQ(t, read_trylock(&rw), 0);
	KEXPECT_EQ(t, write_trylock(&rw), 0);
	KEXPECT_EQ(t, atomic_read(cnts), 0xff);
	KEXPECT_EQ(t, preempt_count(), pc + 1);
	write_unlock(&rw);
	KEXPECT_EQ(t, atomic_read(cnts), 0);
	KEXPECT_EQ(t, preempt_count(), pc);

	KEXPECT_EQ(t, write_trylock(&rw), 1);
	write_unlock(&rw);

	write_lock_nested(&rw, 1);
	KEXPECT_EQ(t, atomic_read(cnts), 0xff);
	write_unlock(&rw);

	unsigned long flags;
	read_lock_irqsave(&rw, flags);
	KEXPECT_EQ(t, atomic_read(cnts), 0x200);
	read_unlock_irqrestore(&rw, flags);
	write_lock_irqsave(&rw, flags);
	KEXPECT_EQ(t, atomic_read(cnts), 0xff);
	write_unlock_irqrestore(&rw, flags);
	KEXPECT_EQ(t, atomic_read(cnts), 0);
	KEXPECT_EQ(t, preempt_count(), pc);
}

/* The writer's release clears the wlocked byte alone: a waiting writer's
 * bit and arriving readers stay. */
void write_unlock_clears_only_the_writer_byte(ktest *t)
{
	DEFINE_RWLOCK(rw);
	write_lock(&rw);
	atomic_add(0x300, &rw.raw_lock.cnts);
	write_unlock(&rw);
	KEXPECT_EQ(t, atomic_read(&rw.raw_lock.cnts), 0x300);
}

/* A waiting writer (bit 8) keeps new readers out of the fast paths; a
 * reader in interrupt context still gets in past it. */
void waiting_writer_blocks_task_readers_not_interrupt_readers(ktest *t)
{
	DEFINE_RWLOCK(rw);
	atomic_t *cnts = &rw.raw_lock.cnts;
	int pc = preempt_count();

	atomic_set(cnts, 0x100);
	KEXPECT_EQ(t, read_trylock(&rw), 0);
	KEXPECT_EQ(t, write_trylock(&rw), 0);
	KEXPECT_EQ(t, atomic_read(cnts), 0x100);
	KEXPECT_EQ(t, preempt_count(), pc);

	preempt_count_add(HARDIRQ_OFFSET);
	KEXPECT_TRUE(t, in_interrupt());
	read_lock(&rw);
	KEXPECT_EQ(t, atomic_read(cnts), 0x300);
	read_unlock(&rw);
	preempt_count_sub(HARDIRQ_OFFSET);

	KEXPECT_EQ(t, atomic_read(cnts), 0x100);
	KEXPECT_EQ(t, preempt_count(), pc);
}

void guards_hold_the_lock_for_their_scope(ktest *t)
{
	DEFINE_SPINLOCK(l);
	DEFINE_RWLOCK(rw);
	{
		spin_lock_irqsave_guard g(&l);
		KEXPECT_TRUE(t, spin_is_locked(&l));
		KEXPECT_TRUE(t, irqs_disabled());
	}
	KEXPECT_FALSE(t, spin_is_locked(&l));
	{
		read_lock_guard g(&rw);
		KEXPECT_EQ(t, atomic_read(&rw.raw_lock.cnts), 0x200);
	}
	KEXPECT_EQ(t, atomic_read(&rw.raw_lock.cnts), 0);
}

void lock_functions_sit_in_the_lock_text(ktest *t)
{
	KEXPECT_LT(t, reinterpret_cast<unsigned long>(__lock_text_start),
		   reinterpret_cast<unsigned long>(__lock_text_end));

	static const struct {
		const char *name;
		unsigned long addr;
	} in_text[] = {
		{"_raw_spin_lock", reinterpret_cast<unsigned long>(&_raw_spin_lock)},
		{"_raw_spin_unlock_irqrestore", reinterpret_cast<unsigned long>(&_raw_spin_unlock_irqrestore)},
		{"_raw_read_lock", reinterpret_cast<unsigned long>(&_raw_read_lock)},
		{"_raw_write_unlock_bh", reinterpret_cast<unsigned long>(&_raw_write_unlock_bh)},
		{"queued_spin_lock_slowpath", reinterpret_cast<unsigned long>(&queued_spin_lock_slowpath)},
		{"queued_write_lock_slowpath", reinterpret_cast<unsigned long>(&queued_write_lock_slowpath)},
	};
	for (const auto &c : in_text) {
		if (!in_lock_functions(c.addr))
			ktest_fail(t, __FILE__, __LINE__, "%s is outside the lock text", c.name);
	}
	KEXPECT_EQ(t, in_lock_functions(reinterpret_cast<unsigned long>(&lock_functions_sit_in_the_lock_text)), 0);
	KEXPECT_EQ(t, in_lock_functions(reinterpret_cast<unsigned long>(__lock_text_end)), 0);
	KEXPECT_EQ(t, in_lock_functions(reinterpret_cast<unsigned long>(__lock_text_start)), 1);
}

const ktest_case spinlock_cases[] = {
	KTEST_CASE(lock_word_views_match_the_big_endian_layout),
	KTEST_CASE(lock_unlock_trylock_move_the_word_and_the_count),
	KTEST_CASE(init_resets_a_used_lock),
	KTEST_CASE(unlock_clears_only_the_locked_byte),
	KTEST_CASE(slow_path_after_the_owner_left_takes_the_lock),
	KTEST_CASE(irqsave_restores_the_state_it_found),
	KTEST_CASE(out_of_line_spin_forms_match_the_inline_ones),
	KTEST_CASE(irq_forms_disable_then_enable),
	KTEST_CASE(bh_forms_add_and_remove_0x201),
	KTEST_CASE(rwlock_counts_readers_and_excludes_writers),
	KTEST_CASE(write_unlock_clears_only_the_writer_byte),
	KTEST_CASE(waiting_writer_blocks_task_readers_not_interrupt_readers),
	KTEST_CASE(guards_hold_the_lock_for_their_scope),
	KTEST_CASE(lock_functions_sit_in_the_lock_text),
	{},
};

} // namespace

KTEST_SUITE(spinlock, KTEST_EARLY, spinlock_cases);
