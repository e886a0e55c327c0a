/* IPv4 socket addresses as the sockets interface passes them. */
#pragma once

#include <stdint.h>
#include <uapi/vorix/socket.h>

struct in_addr {
	uint32_t s_addr; /* network order */
};

#define __SOCK_SIZE__ 16 /* every sockaddr_in is padded to this */

struct sockaddr_in {
	__kernel_sa_family_t sin_family; /* AF_INET */
	uint16_t sin_port; /* network order */
	struct in_addr sin_addr;
	unsigned char __pad[__SOCK_SIZE__ - sizeof(short) - sizeof(unsigned short) - sizeof(struct in_addr)];
};

#ifdef __cplusplus
#include <stddef.h>
static_assert(sizeof(struct sockaddr_in) == 16);
static_assert(offsetof(struct sockaddr_in, sin_port) == 2);
static_assert(offsetof(struct sockaddr_in, sin_addr) == 4);
#endif
