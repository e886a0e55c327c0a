/* Requests of the ioctl call that file systems answer, as user space sees them. */
#pragma once

#define FIBMAP             0x20000001u /* file block to device block */
#define FIGETBSZ           0x20000002u /* the file system's block size */
#define FIFREEZE           0xc0045877u /* freeze the file system */
#define FITHAW             0xc0045878u /* thaw it */
#define FS_IOC_RESVSP      0x80305828u /* reserve space, size unchanged */
#define FS_IOC_UNRESVSP    0x80305829u /* release space, size unchanged */
#define FS_IOC_RESVSP64    0x8030582au
#define FS_IOC_UNRESVSP64  0x8030582bu
#define FS_IOC_ZERO_RANGE  0x80305839u /* zero a range, size unchanged */
