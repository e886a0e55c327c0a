/* File-type codes: the compact code file systems store in directory
 * entries, and the directory-entry type user programs read. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

#define FT_UNKNOWN  0
#define FT_REG_FILE 1
#define FT_DIR      2
#define FT_CHRDEV   3
#define FT_BLKDEV   4
#define FT_FIFO     5
#define FT_SOCK     6
#define FT_SYMLINK  7
#define FT_MAX      8

#define DT_UNKNOWN 0
#define DT_FIFO    1
#define DT_CHR     2
#define DT_DIR     4
#define DT_BLK     6
#define DT_REG     8
#define DT_LNK     10
#define DT_SOCK    12
#define DT_WHT     14

EXTERN_C {
unsigned char fs_ftype_to_dtype(unsigned int filetype);
unsigned char fs_umode_to_ftype(unsigned short mode);
unsigned char fs_umode_to_dtype(unsigned short mode);
}
