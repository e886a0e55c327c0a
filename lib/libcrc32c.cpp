/*
 * CRC-32C for callers that want whichever implementation is fastest. The
 * only implementation in this system is the generic table-driven one.
 */
#include <vorix/crc32c.h>
#include <vorix/crc32.h>

u32 crc32c(u32 crc, const void *address, unsigned int length)
{
	/* crypto: crypto_shash_update on the "crc32c" transform (libcrc32c_mod_init) once the crypto core exists */
	return __crc32c_le(crc, static_cast<const unsigned char *>(address), length);
}
