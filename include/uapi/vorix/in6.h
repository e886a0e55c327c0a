/* IPv6 socket addresses as the sockets interface passes them. */
#pragma once

#include <stdint.h>
#include <uapi/vorix/socket.h>

struct in6_addr {
	union {
		uint8_t u6_addr8[16];
		uint16_t u6_addr16[8]; /* network order */
		uint32_t u6_addr32[4]; /* network order */
	} in6_u;
#define s6_addr   in6_u.u6_addr8
#define s6_addr16 in6_u.u6_addr16
#define s6_addr32 in6_u.u6_addr32
};

struct sockaddr_in6 {
	__kernel_sa_family_t sin6_family; /* AF_INET6 */
	uint16_t sin6_port; /* network order */
	uint32_t sin6_flowinfo; /* traffic class and flow label, network order */
	struct in6_addr sin6_addr;
	uint32_t sin6_scope_id; /* host order */
};

/* The traffic class and flow label bits of sin6_flowinfo, in host order. */
#define IPV6_FLOWINFO_MASK 0x0fffffff

#ifdef __cplusplus
#include <stddef.h>
static_assert(sizeof(struct in6_addr) == 16);
static_assert(sizeof(struct sockaddr_in6) == 28);
static_assert(offsetof(struct sockaddr_in6, sin6_flowinfo) == 4);
static_assert(offsetof(struct sockaddr_in6, sin6_addr) == 8);
static_assert(offsetof(struct sockaddr_in6, sin6_scope_id) == 24);
#endif
