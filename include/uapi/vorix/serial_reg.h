/* Registers of 16550-compatible UARTs, by register number (the byte offset is
 * the number shifted left by the port's register shift), and their bits. */
#pragma once

#define UART_RX  0 /* receive buffer (read) */
#define UART_TX  0 /* transmit holding (write) */
#define UART_DLL 0 /* divisor latch low, LCR bit 7 set */
#define UART_IER 1
#define UART_DLM 1 /* divisor latch high, LCR bit 7 set */
#define UART_IIR 2 /* read */
#define UART_FCR 2 /* write */
#define UART_EFR 2 /* while LCR holds 0xbf */
#define UART_LCR 3
#define UART_MCR 4
#define UART_LSR 5
#define UART_MSR 6
#define UART_SCR 7
#define UART_ICR UART_LSR /* 16C950 indexed control register, through SCR */

#define UART_IER_RDI  0x01 /* received data */
#define UART_IER_THRI 0x02 /* transmit holding register empty */
#define UART_IER_RLSI 0x04 /* receive line status */
#define UART_IER_MSI  0x08 /* modem status */
#define UART_IER_RTOIE 0x10 /* receive time-out (XScale); sleep on EFR chips */
#define UART_IER_UUE  0x40 /* unit enable (XScale) */

#define UART_IIR_NO_INT 0x01
#define UART_IIR_ID     0x0e
#define UART_IIR_THRI   0x02
#define UART_IIR_FIFO_MASK 0xc0

#define UART_FCR_ENABLE_FIFO 0x01
#define UART_FCR_CLEAR_RCVR  0x02
#define UART_FCR_CLEAR_XMIT  0x04
#define UART_FCR_R_TRIG_MASK 0xc0
#define UART_FCR_R_TRIG_SHIFT 6

#define UART_LCR_DLAB   0x80
#define UART_LCR_SBC    0x40 /* set break */
#define UART_LCR_SPAR   0x20 /* stick parity */
#define UART_LCR_EPAR   0x10 /* even parity */
#define UART_LCR_PARITY 0x08
#define UART_LCR_STOP   0x04
#define UART_LCR_WLEN8  0x03
#define UART_LCR_CONF_MODE_A 0x80 /* National SuperIO bank 2 is 0xe0 */
#define UART_LCR_CONF_MODE_B 0xbf /* enhanced register bank */

#define UART_MCR_DTR  0x01
#define UART_MCR_RTS  0x02
#define UART_MCR_OUT1 0x04
#define UART_MCR_OUT2 0x08
#define UART_MCR_LOOP 0x10
#define UART_MCR_AFE  0x20

#define UART_LSR_DR   0x01
#define UART_LSR_OE   0x02
#define UART_LSR_PE   0x04
#define UART_LSR_FE   0x08
#define UART_LSR_BI   0x10
#define UART_LSR_THRE 0x20
#define UART_LSR_TEMT 0x40
#define UART_LSR_FIFOE 0x80
#define UART_LSR_BOTH_EMPTY (UART_LSR_THRE | UART_LSR_TEMT)
#define UART_LSR_BRK_ERROR_BITS 0x1e

#define UART_MSR_DCTS 0x01
#define UART_MSR_DDSR 0x02
#define UART_MSR_TERI 0x04
#define UART_MSR_DDCD 0x08
#define UART_MSR_ANY_DELTA 0x0f
#define UART_MSR_CTS  0x10
#define UART_MSR_DSR  0x20
#define UART_MSR_RI   0x40
#define UART_MSR_DCD  0x80

#define UART_EFR_ECB 0x10 /* enhanced functions */
#define UART_EFR_CTS 0x80
