/* Memory nodes. This system has one: node 0. */
#pragma once

#define MAX_NUMNODES 1
/* "No preference": any node will do. */
#define NUMA_NO_NODE (-1)
