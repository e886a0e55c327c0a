/*
 * What the process core calls of the address-space teardown before its
 * header declares it; defined weakly in process_standin.cpp.
 */
#pragma once

#include <vorix/compiler.h>

struct mm_struct;

/* CALL SITE: the address-space code's: tears every area of the last
 * user's address space down. */
EXTERN_C void exit_mmap(struct mm_struct *mm);
