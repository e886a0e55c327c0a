/* Conversions between CPU order (big-endian here) and wire or disk order. */
#pragma once

#include <vorix/types.h>

constexpr u16 swab16(u16 x) { return __builtin_bswap16(x); }
constexpr u32 swab32(u32 x) { return __builtin_bswap32(x); }
constexpr u64 swab64(u64 x) { return __builtin_bswap64(x); }

constexpr __be16 cpu_to_be16(u16 x) { return x; }
constexpr __be32 cpu_to_be32(u32 x) { return x; }
constexpr __be64 cpu_to_be64(u64 x) { return x; }
constexpr u16 be16_to_cpu(__be16 x) { return x; }
constexpr u32 be32_to_cpu(__be32 x) { return x; }
constexpr u64 be64_to_cpu(__be64 x) { return x; }
constexpr __le16 cpu_to_le16(u16 x) { return swab16(x); }
constexpr __le32 cpu_to_le32(u32 x) { return swab32(x); }
constexpr __le64 cpu_to_le64(u64 x) { return swab64(x); }
constexpr u16 le16_to_cpu(__le16 x) { return swab16(x); }
constexpr u32 le32_to_cpu(__le32 x) { return swab32(x); }
constexpr u64 le64_to_cpu(__le64 x) { return swab64(x); }
