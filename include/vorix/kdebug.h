/*
 * The die chain: trap handlers announce fatal or debug traps on it so that
 * debuggers and probes can claim them. A result of NOTIFIER_STOP means the
 * trap was consumed.
 */
#pragma once

#include <asm/kdebug.h>
#include <vorix/notifier.h>

struct pt_regs;

struct die_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

EXTERN_C int register_die_notifier(struct notifier_block *nb);
EXTERN_C int unregister_die_notifier(struct notifier_block *nb);
EXTERN_C int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap,
			int sig);
