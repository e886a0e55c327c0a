/*
 * Events of the "maple_tree" event system:
 *   ma_op    (fn, min, max, index, last, node)
 *            "%s\tNode: %p (%lu %lu) range: %lu-%lu\n" with fn, node, min, max, index, last
 *   ma_read  same fields and text as ma_op
 *   ma_write (fn, min, max, index, last, piv, val, node)
 *            "%s\tNode %p (%lu %lu) range:%lu-%lu piv (%lu) val %p\n"
 * min, max, index, last and node are copied from the cursor; piv and val are
 * the pivot and entry the writer passes.
 *
 * Start-up form: the tracing core does not exist yet, so no event can be
 * enabled and emitting one does nothing. The tracing core replaces these
 * bodies with the generated event family; callers stay as they are.
 */
#pragma once

#include <vorix/compiler.h>

struct ma_state;

static inline void trace_ma_op(const char *fn, struct ma_state *mas) {}
static inline void trace_ma_read(const char *fn, struct ma_state *mas) {}
static inline void trace_ma_write(const char *fn, struct ma_state *mas, unsigned long piv, void *val) {}
