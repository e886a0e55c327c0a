/* Sizes and offsets shared by assembly and C++. The C++ side checks each one
 * against the structure it describes with static_assert. */
#pragma once

#define THREAD_SIZE 8192 /* kernel stack per task, thread_info at its base */
#define PT_SIZE     184  /* struct pt_regs, the exception register frame */
