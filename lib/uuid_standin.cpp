/*
 * CALL SITE: the UUID helpers (text and binary forms, random UUIDs) are
 * not built yet; synthetic uevents need only the text check, which stands
 * in here until they land.
 */
#include <vorix/ctype.h>
#include <vorix/uuid.h>

__weak bool uuid_is_valid(const char *uuid)
{
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!isxdigit(uuid[i])) {
			return false;
		}
	}
	return true;
}
