/* The reflected CRC-16 (x^16 + x^15 + x^2 + 1, 0xa001). */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

EXTERN_C const u16 crc16_table[256];

EXTERN_C u16 crc16(u16 crc, const u8 *buffer, size_t len);

static inline u16 crc16_byte(u16 crc, const u8 data)
{
	return (crc >> 8) ^ crc16_table[(crc ^ data) & 0xff];
}
