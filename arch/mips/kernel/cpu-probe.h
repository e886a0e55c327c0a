/* Pieces of the processor probe that its tests reach: decoders that take the
 * register value instead of reading the register. */
#pragma once

#include <asm/cpu-info.h>

struct mips_core_entry;

bool cpu_type_supported(unsigned int type);
void set_isa(struct cpuinfo_mips *c, unsigned int isa);
unsigned int ftlb_probability(const struct cpuinfo_mips *c);
bool decode_config0_value(struct cpuinfo_mips *c, unsigned int config0);
void decode_config1_value(struct cpuinfo_mips *c, unsigned int config1);
void decode_config3_value(struct cpuinfo_mips *c, unsigned int config3);
/* Name, type and write-combining attribute of a MIPS-company core; null
 * for an implementation code the tables do not know. */
const char *mips_core_name(unsigned int imp, unsigned int *type, unsigned int *writecombine);
