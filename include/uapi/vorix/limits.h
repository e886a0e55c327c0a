/* Limits of path names user space can rely on. */
#pragma once

#define NAME_MAX    255  /* bytes in a file name */
#define PATH_MAX    4096 /* bytes in a path name, with its terminator */
#define MAXSYMLINKS 40   /* symbolic links one walk may follow */
