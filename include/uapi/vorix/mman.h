/* Protections and flags of mmap, as the o32 system calls take them. */
#pragma once

#define PROT_NONE  0x0
#define PROT_READ  0x1
#define PROT_WRITE 0x2
#define PROT_EXEC  0x4

/* The mapping type: the low four bits. */
#define MAP_SHARED          0x001
#define MAP_PRIVATE         0x002
#define MAP_SHARED_VALIDATE 0x003 /* shared; unknown flags are refused */
#define MAP_TYPE            0x00f

#define MAP_FIXED           0x010
#define MAP_NORESERVE       0x0400   /* reserve no commitment */
#define MAP_ANONYMOUS       0x0800
#define MAP_GROWSDOWN       0x1000   /* a stack */
#define MAP_DENYWRITE       0x2000   /* ignored */
#define MAP_EXECUTABLE      0x4000   /* ignored */
#define MAP_LOCKED          0x8000
#define MAP_POPULATE        0x10000  /* fault the pages in now */
#define MAP_NONBLOCK        0x20000  /* with MAP_POPULATE: do not */
#define MAP_STACK           0x40000
#define MAP_HUGETLB         0x80000
#define MAP_FIXED_NOREPLACE 0x100000 /* fixed, but never over a mapping */

/* Huge-page size bits of MAP_HUGETLB: bits 26..31. */
#define MAP_HUGE_SHIFT 26
#define MAP_HUGE_MASK  0x3f

#define MAP_FAILED ((void *)-1)

/* mprotect's bits besides the access bits. */
#define PROT_SEM       0x10       /* accepted, no effect */
#define PROT_GROWSDOWN 0x01000000 /* the change reaches down to the start of a stack */
#define PROT_GROWSUP   0x02000000 /* refused: no area grows up */

/* msync */
#define MS_ASYNC      0x1
#define MS_INVALIDATE 0x2
#define MS_SYNC       0x4

/* mremap */
#define MREMAP_MAYMOVE   0x1
#define MREMAP_FIXED     0x2 /* the new address is the caller's */
#define MREMAP_DONTUNMAP 0x4 /* the source stays mapped, empty */
