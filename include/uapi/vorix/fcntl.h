/* File seals (memfd). */
#pragma once

#define F_SEAL_SEAL         0x0001 /* no further seals */
#define F_SEAL_SHRINK       0x0002
#define F_SEAL_GROW         0x0004
#define F_SEAL_WRITE        0x0008
#define F_SEAL_FUTURE_WRITE 0x0010 /* no new writable mappings or writes */
#define F_SEAL_EXEC         0x0020
