/* The securebits word of a credential: each bit at value v is locked by
 * the bit at value 2v. */
#pragma once

#define SECBIT_NOROOT                 0x01 /* uid 0 gets no capabilities at exec */
#define SECBIT_NOROOT_LOCKED          0x02
#define SECBIT_NO_SETUID_FIXUP        0x04 /* user-id changes leave capabilities alone */
#define SECBIT_NO_SETUID_FIXUP_LOCKED 0x08
#define SECBIT_KEEP_CAPS              0x10 /* keep capabilities when root ids are given up */
#define SECBIT_KEEP_CAPS_LOCKED       0x20
#define SECBIT_NO_CAP_AMBIENT_RAISE   0x40 /* ambient capabilities may not be raised */
#define SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED 0x80

#define SECURE_ALL_BITS  0x55
#define SECURE_ALL_LOCKS 0xaa
