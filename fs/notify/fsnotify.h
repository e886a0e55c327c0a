/* What the notification core and its mark code share. */
#pragma once

#include <vorix/compiler.h>
#include <vorix/fs.h>
#include <uapi/vorix/signal.h>

struct kmem_cache;

EXTERN_C struct kmem_cache *fsnotify_mark_connector_cachep;
