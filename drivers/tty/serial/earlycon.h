/* What the early-console code shares with its tests. */
#pragma once

#include <vorix/serial_core.h>

/* Matches "<name>[,<options>]" against the early-console table and fills
 * the device and its console's name, without touching hardware. */
EXTERN_C int earlycon_parse(char *buf, struct earlycon_device *device, const struct earlycon_id **matched,
			    char **setup_options);
/* The 8250 early set-up's divisor: never 0, at most what the latch holds. */
EXTERN_C unsigned int early_serial8250_divisor(unsigned int uartclk, unsigned int baud);
EXTERN_C void early_serial8250_write(struct console *con, const char *s, unsigned n);
/* Whether the 8250 early writer gave up on a UART that never took a byte. */
EXTERN_C bool early_serial8250_stuck(void);
