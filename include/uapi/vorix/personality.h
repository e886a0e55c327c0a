/* Execution domains and the layout flags of personality(2). */
#pragma once

#define PER_DEFAULT        0x0000
#define PER_MASK           0x00ff

#define UNAME26            0x0020000
#define ADDR_NO_RANDOMIZE  0x0040000 /* no address-space randomisation */
#define FDPIC_FUNCPTRS     0x0080000
#define MMAP_PAGE_ZERO     0x0100000 /* map page 0 for old programs */
#define ADDR_COMPAT_LAYOUT 0x0200000 /* the legacy bottom-up layout */
#define READ_IMPLIES_EXEC  0x0400000 /* readable memory is executable */
#define ADDR_LIMIT_32BIT   0x0800000
#define SHORT_INODE        0x1000000
#define WHOLE_SECONDS      0x2000000
#define STICKY_TIMEOUTS    0x4000000
#define ADDR_LIMIT_3GB     0x8000000

/* What a set-id exec clears. */
#define PER_CLEAR_ON_SETID (READ_IMPLIES_EXEC | ADDR_NO_RANDOMIZE | ADDR_COMPAT_LAYOUT | MMAP_PAGE_ZERO)
