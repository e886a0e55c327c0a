/* What the notification core and its mark code share. */
#pragma once

#include <vorix/compiler.h>

struct kmem_cache;

EXTERN_C struct kmem_cache *fsnotify_mark_connector_cachep;

struct fasync_struct;
struct file;

/* The band code of a "input ready" I/O signal. */
#define POLL_IN 1

/* CALL SITE: the asynchronous-signal subscriptions of fcntl (I/O signals),
 * once they exist: no file can subscribe until then. */
EXTERN_C {
int fasync_helper(int fd, struct file *filp, int on, struct fasync_struct **fapp);
void kill_fasync(struct fasync_struct **fp, int sig, int band);
}
