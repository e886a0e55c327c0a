/*
 * Error sequence counters: the latest write-back error of an object with a
 * change counter, so that each watcher that sampled the word learns of each
 * new error exactly once, without a list of watchers.
 *   bits 0-11   error number (1..4095), 0 = never an error
 *   bit 12      seen: a watcher sampled the current value or was told of it
 *   bits 13-31  counter, bumped when a new error follows a seen one
 */
#pragma once

#include <vorix/compiler.h>
#include <vorix/types.h>

typedef u32 errseq_t;

EXTERN_C errseq_t errseq_set(errseq_t *eseq, int err);
EXTERN_C errseq_t errseq_sample(errseq_t *eseq);
EXTERN_C int errseq_check(errseq_t *eseq, errseq_t since);
EXTERN_C int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);
