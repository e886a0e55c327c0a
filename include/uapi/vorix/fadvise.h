/* Advice on how a file's data will be used (fadvise64). */
#pragma once

#define POSIX_FADV_NORMAL     0 /* no particular pattern */
#define POSIX_FADV_RANDOM     1 /* random access: read only what is asked */
#define POSIX_FADV_SEQUENTIAL 2 /* sequential: read ahead twice as far */
#define POSIX_FADV_WILLNEED   3 /* read the range now */
#define POSIX_FADV_DONTNEED   4 /* write the range back and drop it */
#define POSIX_FADV_NOREUSE    5 /* read once */
