/* Busy delays and the delay loop's calibration. */
#pragma once

#include <vorix/compiler.h>

/* Loops of the delay routine per clock tick (calibrated at start-up). */
EXTERN_C unsigned long loops_per_jiffy;
/* Set by a timer driver that can compute loops_per_jiffy itself. */
EXTERN_C unsigned long lpj_fine;

EXTERN_C void calibrate_delay(void);
/* Board hooks of the calibration: a known value (0: measure) and a call
 * once it is done. */
EXTERN_C unsigned long calibrate_delay_is_known(void);
EXTERN_C void calibration_delay_done(void);
