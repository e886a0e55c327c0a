/*
 * BLAKE2s against RFC 7693 (the "abc" digest and the self-test's hash of
 * 48 unkeyed and keyed digests over every digest length), the keyed
 * reference vectors (key 00..1f, message 00..n-1), and the buffering rules
 * that keep the last block for the finalisation flag.
 */
#include <vorix/crypto/blake2s.h>
#include <vorix/ktest.h>
#include <vorix/string.h>
#include <vorix/string_helpers.h>

namespace {

void hex_to_bytes(const char *hex, u8 *out, size_t n)
{
	(void)hex2bin(out, hex, n);
}

void rfc7693_abc_digest(ktest *t)
{
	u8 want[32], got[32];

	hex_to_bytes("508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982", want, 32);
	blake2s(got, reinterpret_cast<const u8 *>("abc"), nullptr, 32, 3, 0);
	KEXPECT_MEMEQ(t, got, want, 32);
}

/* RFC 7693 Appendix E: the message and key bytes come from a Fibonacci-like
 * sequence seeded by their length. */
void selftest_seq(u8 *out, size_t len, u32 seed)
{
	u32 a = 0xDEAD4BAD * seed, b = 1;

	for (size_t i = 0; i < len; i++) {
		u32 t = a + b;
		a = b;
		b = t;
		out[i] = static_cast<u8>(t >> 24);
	}
}

void rfc7693_selftest_grand_hash(ktest *t)
{
	static const size_t md_len[] = {16, 20, 28, 32};
	static const size_t in_len[] = {0, 3, 64, 65, 255, 1024};
	static u8 in[1024];
	u8 md[32], key[32], want[32];
	blake2s_state grand;

	hex_to_bytes("6a411f08ce25adcdfb02aba641451cec53c598b24f4fc787fbdc88797f4c1dfe", want, 32);
	blake2s_init(&grand, 32);
	for (size_t outlen : md_len) {
		for (size_t inlen : in_len) {
			selftest_seq(in, inlen, static_cast<u32>(inlen));
			blake2s(md, in, nullptr, outlen, inlen, 0);
			blake2s_update(&grand, md, outlen);
			selftest_seq(key, outlen, static_cast<u32>(outlen));
			blake2s(md, in, key, outlen, inlen, outlen);
			blake2s_update(&grand, md, outlen);
		}
	}
	blake2s_final(&grand, md);
	KEXPECT_MEMEQ(t, md, want, 32);
}

/* A key with no input compresses the key block once (counter 64, flag set);
 * 64 and 65 bytes sit on either side of the block that must stay buffered. */
void keyed_reference_vectors(ktest *t)
{
	static const struct {
		size_t len;
		const char *digest;
	} cases[] = {
		{0, "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49"},
		{1, "40d15fee7c328830166ac3f918650f807e7e01e177258cdc0a39b11f598066f1"},
		{63, "c65382513f07460da39833cb666c5ed82e61b9e998f4b0c4287cee56c3cc9bcd"},
		{64, "8975b0577fd35566d750b362b0897a26c399136df07bababbde6203ff2954ed4"},
		{65, "21fe0ceb0052be7fb0f004187cacd7de67fa6eb0938d927677f2398c132317a8"},
		{128, "0c311f38c35a4fb90d651c289d486856cd1413df9b0677f53ece2cd9e477c60a"},
		{255, "3fb735061abc519dfe979e54c1ee5bfad0a9d858b3315bad34bde999efd724dd"},
	};
	u8 key[32], msg[255], want[32], got[32];

	for (int i = 0; i < 32; i++)
		key[i] = static_cast<u8>(i);
	for (int i = 0; i < 255; i++)
		msg[i] = static_cast<u8>(i);
	for (const auto &c : cases) {
		hex_to_bytes(c.digest, want, 32);
		blake2s(got, msg, key, 32, c.len, 32);
		KEXPECT_MEMEQ(t, got, want, 32);
	}
}

void update_buffers_the_last_block(ktest *t)
{
	static const struct {
		size_t len;
		unsigned int buflen;
		u32 counted;
	} cases[] = {
		{0, 0, 0}, {1, 1, 0}, {64, 64, 0}, {65, 1, 64}, {128, 64, 64}, {129, 1, 128}, {200, 8, 192},
	};
	u8 msg[200] = {};
	blake2s_state s;

	for (const auto &c : cases) {
		blake2s_init(&s, 32);
		blake2s_state before = s;
		blake2s_update(&s, msg, c.len);
		KEXPECT_EQ(t, s.buflen, c.buflen);
		KEXPECT_EQ(t, s.t[0], c.counted);
		if (c.len == 0)
			KEXPECT_EQ(t, memcmp(&s, &before, sizeof(s)), 0);
	}
}

/* Every split of the same 200 bytes gives the digest of one update. */
void splits_give_the_same_digest(ktest *t)
{
	u8 msg[200], whole[32], part[32];
	blake2s_state s;

	for (int i = 0; i < 200; i++)
		msg[i] = static_cast<u8>(i * 7 + 3);
	blake2s(whole, msg, nullptr, 32, sizeof(msg), 0);
	static const size_t firsts[] = {0, 1, 63, 64, 65, 128, 199};

	for (size_t first : firsts) {
		blake2s_init(&s, 32);
		blake2s_update(&s, msg, first);
		for (size_t off = first; off < sizeof(msg); off += 13)
			blake2s_update(&s, msg + off, sizeof(msg) - off < 13 ? sizeof(msg) - off : 13);
		blake2s_final(&s, part);
		KEXPECT_MEMEQ(t, part, whole, 32);
	}
}

/* The digest length is part of the parameter block: a 20-byte digest is not
 * the start of the 32-byte one. */
void short_digest_is_not_a_truncation(ktest *t)
{
	u8 d20[32] = {}, d32[32];
	static const u8 zero[12] = {};

	blake2s(d20, reinterpret_cast<const u8 *>("abc"), nullptr, 20, 3, 0);
	blake2s(d32, reinterpret_cast<const u8 *>("abc"), nullptr, 32, 3, 0);
	KEXPECT_NE(t, memcmp(d20, d32, 20), 0);
	/* Only outlen bytes are written. */
	KEXPECT_MEMEQ(t, d20 + 20, zero, 12);
}

void final_wipes_the_state(ktest *t)
{
	static const blake2s_state zero = {};
	u8 key[32], out[32];
	blake2s_state s;

	memset(key, 0xa5, sizeof(key));
	blake2s_init_key(&s, 32, key, sizeof(key));
	blake2s_update(&s, key, 17);
	blake2s_final(&s, out);
	KEXPECT_EQ(t, memcmp(&s, &zero, sizeof(s)), 0);
}

const ktest_case blake2s_cases[] = {
	KTEST_CASE(rfc7693_abc_digest),
	KTEST_CASE(rfc7693_selftest_grand_hash),
	KTEST_CASE(keyed_reference_vectors),
	KTEST_CASE(update_buffers_the_last_block),
	KTEST_CASE(splits_give_the_same_digest),
	KTEST_CASE(short_digest_is_not_a_truncation),
	KTEST_CASE(final_wipes_the_state),
	{},
};

} // namespace

KTEST_SUITE(blake2s, KTEST_EARLY, blake2s_cases);
