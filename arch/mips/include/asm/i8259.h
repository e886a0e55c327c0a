/*
 * The south bridge's cascaded 8259A interrupt-controller pair: master at
 * ports 0x20/0x21, slave at 0xa0/0xa1 on the master's input 2. Its sixteen
 * inputs are interrupt numbers 0 to 15.
 */
#pragma once

#include <vorix/compiler.h>

struct irq_data;
struct irq_domain;
struct device_node;

#define PIC_MASTER_CMD    0x20
#define PIC_MASTER_IMR    0x21
#define PIC_MASTER_ISR    PIC_MASTER_CMD
#define PIC_MASTER_POLL   PIC_MASTER_ISR
#define PIC_MASTER_OCW3   PIC_MASTER_ISR
#define PIC_SLAVE_CMD     0xa0
#define PIC_SLAVE_IMR     0xa1

#define PIC_CASCADE_IR    2
#define I8259A_IRQ_BASE   0

/* The image of both mask registers (bit n set: input n masked); guarded by
 * i8259A_lock. */
EXTERN_C unsigned int cached_irq_mask;
#define cached_master_mask (cached_irq_mask & 0xff)
#define cached_slave_mask  ((cached_irq_mask >> 8) & 0xff)

EXTERN_C void init_8259A(int auto_eoi);
EXTERN_C void disable_8259A_irq(struct irq_data *d);
EXTERN_C void enable_8259A_irq(struct irq_data *d);
EXTERN_C void mask_and_ack_8259A(struct irq_data *d);
EXTERN_C void make_8259A_irq(unsigned int irq);
/* The asserted input by the controllers' poll command, or -1. */
EXTERN_C int i8259_irq(void);
/* Replaces how the asserted input is found (the board's acknowledge cycle). */
EXTERN_C void i8259_set_poll(int (*poll)(void));
EXTERN_C struct irq_domain *__init_i8259_irqs(struct device_node *node);
EXTERN_C void init_i8259_irqs(void);
EXTERN_C int i8259_of_init(struct device_node *node, struct device_node *parent);
EXTERN_C void i8259A_shutdown(void);
EXTERN_C void i8259A_resume(void);
