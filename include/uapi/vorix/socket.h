/* The address family word every socket address starts with. */
#pragma once

typedef unsigned short __kernel_sa_family_t;
