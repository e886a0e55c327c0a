/* What an interrupt handler returns; the results of several handlers on one
 * line are OR-ed together. */
#pragma once

enum irqreturn : unsigned int {
	IRQ_NONE = 0,            /* not this device's interrupt */
	IRQ_HANDLED = 1u << 0,   /* handled */
	IRQ_WAKE_THREAD = 1u << 1, /* wake the action's thread */
};
typedef enum irqreturn irqreturn_t;

static inline irqreturn_t operator|(irqreturn_t a, irqreturn_t b)
{
	return static_cast<irqreturn_t>(static_cast<unsigned int>(a) | static_cast<unsigned int>(b));
}
static inline irqreturn_t &operator|=(irqreturn_t &a, irqreturn_t b) { return a = a | b; }

#define IRQ_RETVAL(x) ((x) ? IRQ_HANDLED : IRQ_NONE)
