/* Code addresses of the caller and of the current statement, for reports
 * that name where something happened. */
#pragma once

#define _RET_IP_  ((unsigned long)__builtin_return_address(0))
#define _THIS_IP_ ({ __label__ __here; __here: (unsigned long)&&__here; })
