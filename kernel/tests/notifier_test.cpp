/* Notifier chains: order, stop bit, registration failures, robust walks,
 * the error encoding and the die chain, on every chain kind. */
#include <vorix/errno.h>
#include <vorix/kdebug.h>
#include <vorix/ktest.h>
#include <vorix/notifier.h>
#include <vorix/string.h>

namespace {

/* A block that records its calls in a shared log. */
struct probe {
	notifier_block nb;
	char id;
	int result;               /* what the callback returns */
	unsigned long last_val;
	raw_notifier_head *unregister_from; /* unregister itself when called */
};

char call_log[32];
unsigned call_count;

void log_reset()
{
	memset(call_log, 0, sizeof(call_log));
	call_count = 0;
}

int probe_call(notifier_block *nb, unsigned long val, void *)
{
	probe *p = container_of(nb, probe, nb);
	if (call_count < sizeof(call_log) - 1)
		call_log[call_count] = p->id;
	call_count++;
	p->last_val = val;
	if (p->unregister_from)
		raw_notifier_chain_unregister(p->unregister_from, nb);
	return p->result;
}

probe make_probe(char id, int priority, int result = NOTIFIER_OK)
{
	probe p = {};
	p.nb.notifier_call = probe_call;
	p.nb.priority = priority;
	p.id = id;
	p.result = result;
	return p;
}

/* The three statically initialised kinds behind one interface. */
struct chain_ops {
	const char *kind;
	int (*reg)(notifier_block *);
	int (*unreg)(notifier_block *);
	int (*call)(unsigned long);
};

ATOMIC_NOTIFIER_HEAD(test_atomic);
BLOCKING_NOTIFIER_HEAD(test_blocking);
RAW_NOTIFIER_HEAD(test_raw);

const chain_ops kinds[] = {
	{"atomic", [](notifier_block *n) { return atomic_notifier_chain_register(&test_atomic, n); },
	 [](notifier_block *n) { return atomic_notifier_chain_unregister(&test_atomic, n); },
	 [](unsigned long v) { return atomic_notifier_call_chain(&test_atomic, v, nullptr); }},
	{"blocking", [](notifier_block *n) { return blocking_notifier_chain_register(&test_blocking, n); },
	 [](notifier_block *n) { return blocking_notifier_chain_unregister(&test_blocking, n); },
	 [](unsigned long v) { return blocking_notifier_call_chain(&test_blocking, v, nullptr); }},
	{"raw", [](notifier_block *n) { return raw_notifier_chain_register(&test_raw, n); },
	 [](notifier_block *n) { return raw_notifier_chain_unregister(&test_raw, n); },
	 [](unsigned long v) { return raw_notifier_call_chain(&test_raw, v, nullptr); }},
};

void higher_priority_first_then_registration_order(ktest *t)
{
	for (const chain_ops &k : kinds) {
		probe a = make_probe('a', 0), b = make_probe('b', 10), c = make_probe('c', 0),
		      d = make_probe('d', -3);
		KEXPECT_EQ(t, k.reg(&d.nb), 0);
		KEXPECT_EQ(t, k.reg(&a.nb), 0);
		KEXPECT_EQ(t, k.reg(&b.nb), 0);
		KEXPECT_EQ(t, k.reg(&c.nb), 0);
		log_reset();
		KEXPECT_EQ(t, k.call(7), NOTIFIER_OK);
		KEXPECT_STREQ(t, call_log, "bacd");
		KEXPECT_EQ(t, c.last_val, 7u);
		/* Removing one keeps the others in order. */
		KEXPECT_EQ(t, k.unreg(&a.nb), 0);
		log_reset();
		k.call(1);
		KEXPECT_STREQ(t, call_log, "bcd");
		k.unreg(&b.nb);
		k.unreg(&c.nb);
		k.unreg(&d.nb);
		if (t->failed)
			ktest_fail(t, __FILE__, __LINE__, "on the %s chain", k.kind);
	}
}

void empty_chain_walk_returns_done(ktest *t)
{
	for (const chain_ops &k : kinds)
		KEXPECT_EQ(t, k.call(3), NOTIFIER_DONE);
	KEXPECT_TRUE(t, atomic_notifier_call_chain_is_empty(&test_atomic));
	KEXPECT_EQ(t, blocking_notifier_call_chain_robust(&test_blocking, 1, 2, nullptr), NOTIFIER_DONE);
	KEXPECT_EQ(t, raw_notifier_call_chain_robust(&test_raw, 1, 2, nullptr), NOTIFIER_DONE);
	/* Nothing held the semaphore for the empty walks. */
	KEXPECT_FALSE(t, rwsem_is_locked(&test_blocking.rwsem));
}

void stop_bit_ends_the_walk_and_is_returned(ktest *t)
{
	for (const chain_ops &k : kinds) {
		probe a = make_probe('a', 3), b = make_probe('b', 2, NOTIFIER_STOP), c = make_probe('c', 1);
		k.reg(&a.nb);
		k.reg(&b.nb);
		k.reg(&c.nb);
		log_reset();
		KEXPECT_EQ(t, k.call(0), 0x8001);
		KEXPECT_STREQ(t, call_log, "ab");
		/* Any value with the stop bit stops; the result is passed through. */
		b.result = notifier_encode_error(-EBUSY);
		log_reset();
		KEXPECT_EQ(t, k.call(0), 0x8011);
		KEXPECT_STREQ(t, call_log, "ab");
		/* Without the stop bit the last callback's result is returned. */
		b.result = NOTIFIER_BAD & ~NOTIFIER_STOP_BIT;
		c.result = NOTIFIER_DONE;
		log_reset();
		KEXPECT_EQ(t, k.call(0), NOTIFIER_DONE);
		KEXPECT_STREQ(t, call_log, "abc");
		k.unreg(&a.nb);
		k.unreg(&b.nb);
		k.unreg(&c.nb);
	}
}

void walk_limit_and_call_count(ktest *t)
{
	raw_notifier_head head = RAW_NOTIFIER_INIT(head);
	probe a = make_probe('a', 3), b = make_probe('b', 2, NOTIFIER_DONE), c = make_probe('c', 1);
	raw_notifier_chain_register(&head, &a.nb);
	raw_notifier_chain_register(&head, &b.nb);
	raw_notifier_chain_register(&head, &c.nb);
	static const struct {
		int nr_to_call;
		const char *called;
		int result;
	} cases[] = {
		{0, "", NOTIFIER_DONE},
		{1, "a", NOTIFIER_OK},
		{2, "ab", NOTIFIER_DONE},
		{-1, "abc", NOTIFIER_OK},
	};
	for (const auto &tc : cases) {
		int nr = 10;
		log_reset();
		KEXPECT_EQ(t, notifier_call_chain(&head.head, 0, nullptr, tc.nr_to_call, &nr), tc.result);
		KEXPECT_STREQ(t, call_log, tc.called);
		KEXPECT_EQ(t, nr, 10 + static_cast<int>(strlen(tc.called)));
	}
}

void unique_priority_taken_is_busy(ktest *t)
{
	probe a = make_probe('a', 5), b = make_probe('b', 5), c = make_probe('c', 6);
	KEXPECT_EQ(t, atomic_notifier_chain_register(&test_atomic, &a.nb), 0);
	KEXPECT_EQ(t, atomic_notifier_chain_register_unique_prio(&test_atomic, &b.nb), -EBUSY);
	log_reset();
	atomic_notifier_call_chain(&test_atomic, 0, nullptr);
	KEXPECT_STREQ(t, call_log, "a");
	KEXPECT_EQ(t, atomic_notifier_chain_register_unique_prio(&test_atomic, &c.nb), 0);
	KEXPECT_EQ(t, atomic_notifier_chain_register(&test_atomic, &b.nb), 0);
	log_reset();
	atomic_notifier_call_chain(&test_atomic, 0, nullptr);
	KEXPECT_STREQ(t, call_log, "cab");
	atomic_notifier_chain_unregister(&test_atomic, &a.nb);
	atomic_notifier_chain_unregister(&test_atomic, &b.nb);
	atomic_notifier_chain_unregister(&test_atomic, &c.nb);

	KEXPECT_EQ(t, blocking_notifier_chain_register(&test_blocking, &a.nb), 0);
	KEXPECT_EQ(t, blocking_notifier_chain_register_unique_prio(&test_blocking, &b.nb), -EBUSY);
	KEXPECT_EQ(t, blocking_notifier_chain_register_unique_prio(&test_blocking, &c.nb), 0);
	log_reset();
	blocking_notifier_call_chain(&test_blocking, 0, nullptr);
	KEXPECT_STREQ(t, call_log, "ca");
	blocking_notifier_chain_unregister(&test_blocking, &a.nb);
	blocking_notifier_chain_unregister(&test_blocking, &c.nb);
}

void duplicate_registration_is_refused_every_time(ktest *t)
{
	for (const chain_ops &k : kinds) {
		probe a = make_probe('a', 0), b = make_probe('b', 9);
		KEXPECT_EQ(t, k.reg(&a.nb), 0);
		KEXPECT_EQ(t, k.reg(&b.nb), 0);
		/* Also when the copy on the chain lies past the insertion point. */
		a.nb.priority = 20;
		KEXPECT_EQ(t, k.reg(&a.nb), -EEXIST);
		KEXPECT_EQ(t, k.reg(&a.nb), -EEXIST);
		KEXPECT_EQ(t, k.reg(&b.nb), -EEXIST);
		log_reset();
		k.call(0);
		KEXPECT_STREQ(t, call_log, "ba");
		KEXPECT_EQ(t, k.unreg(&a.nb), 0);
		KEXPECT_EQ(t, k.unreg(&a.nb), -ENOENT);
		KEXPECT_EQ(t, k.unreg(&b.nb), 0);
		KEXPECT_EQ(t, k.call(0), NOTIFIER_DONE);
	}
}

void callback_may_unregister_itself_on_raw_chain(ktest *t)
{
	raw_notifier_head head = RAW_NOTIFIER_INIT(head);
	probe a = make_probe('a', 3), b = make_probe('b', 2), c = make_probe('c', 1);
	b.unregister_from = &head;
	raw_notifier_chain_register(&head, &a.nb);
	raw_notifier_chain_register(&head, &b.nb);
	raw_notifier_chain_register(&head, &c.nb);
	log_reset();
	KEXPECT_EQ(t, raw_notifier_call_chain(&head, 0, nullptr), NOTIFIER_OK);
	KEXPECT_STREQ(t, call_log, "abc");
	log_reset();
	raw_notifier_call_chain(&head, 0, nullptr);
	KEXPECT_STREQ(t, call_log, "ac");
}

void robust_walk_rolls_back_those_that_accepted(ktest *t)
{
	enum : unsigned long { UP = 1, DOWN = 2 };
	for (int blocking = 0; blocking < 2; blocking++) {
		raw_notifier_head rh = RAW_NOTIFIER_INIT(rh);
		blocking_notifier_head bh = BLOCKING_NOTIFIER_INIT(bh);
		probe a = make_probe('a', 3), b = make_probe('b', 2, NOTIFIER_BAD), c = make_probe('c', 1);
		probe *all[] = {&a, &b, &c};
		for (probe *p : all) {
			if (blocking)
				blocking_notifier_chain_register(&bh, &p->nb);
			else
				raw_notifier_chain_register(&rh, &p->nb);
		}
		auto robust = [&] {
			return blocking ? blocking_notifier_call_chain_robust(&bh, UP, DOWN, nullptr)
					: raw_notifier_call_chain_robust(&rh, UP, DOWN, nullptr);
		};
		log_reset();
		KEXPECT_EQ(t, robust(), 0x8002);
		KEXPECT_STREQ(t, call_log, "aba");
		KEXPECT_EQ(t, a.last_val, DOWN);
		KEXPECT_EQ(t, b.last_val, UP);
		KEXPECT_EQ(t, c.last_val, 0u);
		/* The first refusing: nobody to roll back. */
		a.result = NOTIFIER_BAD;
		log_reset();
		KEXPECT_EQ(t, robust(), 0x8002);
		KEXPECT_STREQ(t, call_log, "a");
		/* Everyone accepting: one pass only. */
		a.result = b.result = NOTIFIER_OK;
		log_reset();
		KEXPECT_EQ(t, robust(), NOTIFIER_OK);
		KEXPECT_STREQ(t, call_log, "abc");
		KEXPECT_FALSE(t, rwsem_is_locked(&bh.rwsem));
	}
}

void error_encoding_round_trips(ktest *t)
{
	static const struct {
		int err;
		int encoded;
	} cases[] = {
		{-1, 0x8002}, {-12, 0x800D}, {-EBUSY, 0x8011}, {-4095, 0x8000 | 4096}, {0, NOTIFIER_OK},
	};
	for (const auto &tc : cases) {
		KEXPECT_EQ(t, notifier_encode_error(tc.err), tc.encoded);
		KEXPECT_EQ(t, notifier_decode_error(tc.encoded), tc.err);
	}
	KEXPECT_EQ(t, notifier_decode_error(NOTIFIER_DONE), 0);
	KEXPECT_EQ(t, notifier_decode_error(NOTIFIER_STOP), 0);
	KEXPECT_EQ(t, notifier_decode_error(NOTIFIER_BAD), -1);
}

die_args seen_args;

int die_probe(notifier_block *, unsigned long val, void *data)
{
	seen_args = *static_cast<die_args *>(data);
	return val == DIE_BREAK ? NOTIFIER_STOP : NOTIFIER_DONE;
}

void die_chain_passes_the_trap_and_its_verdict(ktest *t)
{
	notifier_block nb = {die_probe, nullptr, 0};
	KASSERT_EQ(t, register_die_notifier(&nb), 0);
	auto *regs = reinterpret_cast<pt_regs *>(0x80001000);
	KEXPECT_EQ(t, notify_die(DIE_BREAK, "debug", regs, 5, 9, 7), NOTIFIER_STOP);
	KEXPECT_EQ(t, seen_args.regs, regs);
	KEXPECT_STREQ(t, seen_args.str, "debug");
	KEXPECT_EQ(t, seen_args.err, 5);
	KEXPECT_EQ(t, seen_args.trapnr, 9);
	KEXPECT_EQ(t, seen_args.signr, 7);
	KEXPECT_EQ(t, notify_die(DIE_OOPS, "oops", regs, 0, 0, 11), NOTIFIER_DONE);
	KEXPECT_EQ(t, unregister_die_notifier(&nb), 0);
	seen_args.str = nullptr;
	KEXPECT_EQ(t, notify_die(DIE_BREAK, "debug", regs, 0, 9, 5), NOTIFIER_DONE);
	KEXPECT_EQ(t, seen_args.str, nullptr);
}

const ktest_case notifier_cases[] = {
	KTEST_CASE(higher_priority_first_then_registration_order),
	KTEST_CASE(empty_chain_walk_returns_done),
	KTEST_CASE(stop_bit_ends_the_walk_and_is_returned),
	KTEST_CASE(walk_limit_and_call_count),
	KTEST_CASE(unique_priority_taken_is_busy),
	KTEST_CASE(duplicate_registration_is_refused_every_time),
	KTEST_CASE(callback_may_unregister_itself_on_raw_chain),
	KTEST_CASE(robust_walk_rolls_back_those_that_accepted),
	KTEST_CASE(error_encoding_round_trips),
	KTEST_CASE(die_chain_passes_the_trap_and_its_verdict),
	{},
};

} // namespace

KTEST_SUITE(notifier, KTEST_EARLY, notifier_cases);
