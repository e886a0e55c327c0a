/*
 * The Malta board's system controller: which kind the core card carries
 * (set once by prom_init) and the mapped register windows of each kind.
 */
#pragma once

#include <asm/io.h>
#include <vorix/compiler.h>

/* System-controller kinds (mips_revision_sconid). */
enum : int {
	MIPS_REVISION_SCON_GT64120 = -2,
	MIPS_REVISION_SCON_BONITO = -3,
	MIPS_REVISION_SCON_SOCIT = -5,
	MIPS_REVISION_SCON_SOCITSC = 1,
	MIPS_REVISION_SCON_SOCITSCP = 2,
	MIPS_REVISION_SCON_ROCIT = -6,
};

EXTERN_C int mips_revision_sconid;
EXTERN_C void __iomem *_pcictrl_bonito;
EXTERN_C void __iomem *_pcictrl_bonito_pcicfg;
EXTERN_C void __iomem *_pcictrl_gt64120;
EXTERN_C void __iomem *_pcictrl_msc;
