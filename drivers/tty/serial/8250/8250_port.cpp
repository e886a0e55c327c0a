/*
 * The register-level core of every 8250-family port: the configuration
 * table, type detection, register access, line settings, start-up and
 * shut-down, the interrupt body with its receive and transmit paths, RS-485
 * direction control, and the console writer with polled I/O.
 */
#include <vorix/serial_8250.h>
#include <vorix/serial_core.h>
#include <vorix/tty.h>
#include <vorix/tty_flip.h>
#include <vorix/console.h>
#include <vorix/device.h>
#include <vorix/errno.h>
#include <vorix/interrupt.h>
#include <vorix/ioport.h>
#include <vorix/irq.h>
#include <vorix/irqdesc.h>
#include <vorix/jiffies.h>
#include <vorix/kstrtox.h>
#include <vorix/ratelimit.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/sysfs.h>
#include <asm/delay.h>
#include <uapi/vorix/serial_reg.h>

#include "8250.h"

namespace {

/* Busy-waits whole milliseconds. */
void mdelay(unsigned int ms)
{
	while (ms--)
		udelay(1000);
}

} // namespace

/* ---- the UART configuration table ---- */

/* Indexed by port type; rows that name no type are empty. */
extern "C" constinit const serial8250_config uart_config[PORT_MAX_8250 + 1] = {
	/* 0 */ {"unknown", 1, 1, 0x00, {0, 0, 0, 0}, 0},
	/* 1 */ {"8250", 1, 1, 0x00, {0, 0, 0, 0}, 0},
	/* 2 */ {"16450", 1, 1, 0x00, {0, 0, 0, 0}, 0},
	/* 3 */ {"16550", 1, 1, 0x00, {0, 0, 0, 0}, 0},
	/* 4 */ {"16550A", 16, 16, 0x81, {1, 4, 8, 14}, 0x100},
	/* 5 */ {"Cirrus", 1, 1, 0x00, {0, 0, 0, 0}, 0},
	/* 6 */ {"ST16650", 1, 1, 0x00, {0, 0, 0, 0}, 0x700},
	/* 7 */ {"ST16650V2", 32, 16, 0x41, {8, 16, 24, 28}, 0x700},
	/* 8 */ {"TI16750", 64, 64, 0xa1, {1, 16, 32, 56}, 0xd00},
	/* 9 */ {"Startech", 1, 1, 0x00, {0, 0, 0, 0}, 0},
	/* 10 */ {"16C950/954", 128, 128, 0x41, {16, 32, 112, 120}, 0x500},
	/* 11 */ {"ST16654", 64, 32, 0x61, {8, 16, 56, 60}, 0x700},
	/* 12 */ {"XR16850", 128, 128, 0x81, {0, 0, 0, 0}, 0x700},
	/* 13 */ {"RSA", 2048, 2048, 0xc1, {0, 0, 0, 0}, 0x100},
	/* 14 */ {"NS16550A", 16, 16, 0x81, {0, 0, 0, 0}, 0x108},
	/* 15 */ {"XScale", 32, 32, 0x81, {0, 0, 0, 0}, 0x3100},
	/* 16 */ {},
	/* 17 */ {"OCTEON", 64, 64, 0x81, {0, 0, 0, 0}, 0x100},
	/* 18 */ {"AR7", 16, 16, 0x01, {0, 0, 0, 0}, 0x100},
	/* 19 */ {"U6_16550A", 64, 64, 0x81, {0, 0, 0, 0}, 0x900},
	/* 20 */ {"Tegra", 32, 8, 0x51, {1, 4, 8, 14}, 0x2100},
	/* 21 */ {"XR17D15X", 64, 64, 0x81, {0, 0, 0, 0}, 0xf00},
	/* 22 */ {"LPC3220", 64, 32, 0x09, {0, 0, 0, 0}, 0x100},
	/* 23 */ {"CIR port", 0, 0, 0x00, {0, 0, 0, 0}, 0},
	/* 24 */ {"XR17V35X", 256, 256, 0xf1, {0, 0, 0, 0}, 0xf00},
	/* 25 */ {"TruManage", 1, 1024, 0x00, {0, 0, 0, 0}, 0x4000},
	/* 26 */ {"Altera 16550 FIFO32", 32, 32, 0x81, {1, 8, 16, 30}, 0x900},
	/* 27 */ {"Altera 16550 FIFO64", 64, 64, 0x81, {1, 16, 32, 62}, 0x900},
	/* 28 */ {"Altera 16550 FIFO128", 128, 128, 0x81, {1, 32, 64, 126}, 0x900},
	/* 29 */ {"Palmchip BK-3103", 16, 16, 0x81, {1, 4, 8, 14}, 0x100},
	/* 30 */ {"16550A_FSL64", 64, 63, 0xa1, {0, 0, 0, 0}, 0x40100},
	/* 31 */ {},
	/* 32 */ {},
	/* 33 */ {},
	/* 34 */ {},
	/* 35 */ {},
	/* 36 */ {},
	/* 37 */ {},
	/* 38 */ {},
	/* 39 */ {},
	/* 40 */ {"Nuvoton 16550", 16, 16, 0x87, {1, 4, 8, 14}, 0x100},
	/* 41 */ {},
	/* 42 */ {"ASPEED VUART", 16, 16, 0x01, {1, 4, 8, 14}, 0x100},
	/* 43 */ {},
	/* 44 */ {},
	/* 45 */ {},
	/* 46 */ {},
	/* 47 */ {},
	/* 48 */ {},
	/* 49 */ {},
	/* 50 */ {},
	/* 51 */ {},
	/* 52 */ {},
	/* 53 */ {},
	/* 54 */ {},
	/* 55 */ {},
	/* 56 */ {},
	/* 57 */ {},
	/* 58 */ {},
	/* 59 */ {},
	/* 60 */ {},
	/* 61 */ {},
	/* 62 */ {},
	/* 63 */ {},
	/* 64 */ {},
	/* 65 */ {},
	/* 66 */ {},
	/* 67 */ {},
	/* 68 */ {},
	/* 69 */ {},
	/* 70 */ {},
	/* 71 */ {},
	/* 72 */ {},
	/* 73 */ {},
	/* 74 */ {},
	/* 75 */ {},
	/* 76 */ {"Broadcom BCM7271 UART", 32, 32, 0x41, {1, 8, 16, 30}, 0x900},
	/* 77 */ {},
	/* 78 */ {},
	/* 79 */ {},
	/* 80 */ {},
	/* 81 */ {},
	/* 82 */ {},
	/* 83 */ {},
	/* 84 */ {},
	/* 85 */ {},
	/* 86 */ {},
	/* 87 */ {},
	/* 88 */ {},
	/* 89 */ {},
	/* 90 */ {},
	/* 91 */ {},
	/* 92 */ {},
	/* 93 */ {},
	/* 94 */ {},
	/* 95 */ {"TI DA8xx/66AK2x", 16, 16, 0x89, {1, 4, 8, 14}, 0x900},
	/* 96 */ {},
	/* 97 */ {},
	/* 98 */ {},
	/* 99 */ {},
	/* 100 */ {"MCHP16550A", 256, 256, 0x41, {2, 66, 130, 194}, 0x100},
	/* 101 */ {},
	/* 102 */ {},
	/* 103 */ {},
	/* 104 */ {},
	/* 105 */ {},
	/* 106 */ {},
	/* 107 */ {},
	/* 108 */ {},
	/* 109 */ {},
	/* 110 */ {},
	/* 111 */ {},
	/* 112 */ {},
	/* 113 */ {},
	/* 114 */ {},
	/* 115 */ {},
	/* 116 */ {},
	/* 117 */ {"MediaTek BTIF", 16, 16, 0x07, {0, 0, 0, 0}, 0x100},
	/* 118 */ {},
	/* 119 */ {},
	/* 120 */ {},
	/* 121 */ {"Sunix", 128, 128, 0x81, {1, 32, 64, 112}, 0x500},
};

/* ---- register access ---- */

namespace {

unsigned int io_serial_in(uart_port *p, int offset)
{
	return inb(p->iobase + (static_cast<unsigned int>(offset) << p->regshift));
}

void io_serial_out(uart_port *p, int offset, int value)
{
	outb(static_cast<u8>(value), p->iobase + (static_cast<unsigned int>(offset) << p->regshift));
}

unsigned int hub6_serial_in(uart_port *p, int offset)
{
	outb(static_cast<u8>(p->hub6 - 1 + (offset << p->regshift)), p->iobase);
	return inb(p->iobase + 1);
}

void hub6_serial_out(uart_port *p, int offset, int value)
{
	outb(static_cast<u8>(p->hub6 - 1 + (offset << p->regshift)), p->iobase);
	outb(static_cast<u8>(value), p->iobase + 1);
}

unsigned int mem_serial_in(uart_port *p, int offset)
{
	return readb(p->membase + (offset << p->regshift));
}

void mem_serial_out(uart_port *p, int offset, int value)
{
	writeb(static_cast<u8>(value), p->membase + (offset << p->regshift));
}

unsigned int mem16_serial_in(uart_port *p, int offset)
{
	return readw(p->membase + (offset << p->regshift));
}

void mem16_serial_out(uart_port *p, int offset, int value)
{
	writew(static_cast<u16>(value), p->membase + (offset << p->regshift));
}

unsigned int mem32_serial_in(uart_port *p, int offset)
{
	return readl(p->membase + (offset << p->regshift));
}

void mem32_serial_out(uart_port *p, int offset, int value)
{
	writel(static_cast<u32>(value), p->membase + (offset << p->regshift));
}

/* This processor is big-endian: a big-endian word is a plain access. */
unsigned int mem32be_serial_in(uart_port *p, int offset)
{
	iobarrier();
	u32 v = __raw_readl(p->membase + (offset << p->regshift));
	iobarrier();
	return v;
}

void mem32be_serial_out(uart_port *p, int offset, int value)
{
	iobarrier();
	__raw_writel(static_cast<u32>(value), p->membase + (offset << p->regshift));
}

u32 default_serial_dl_read(uart_8250_port *up)
{
	return serial_in(up, UART_DLL) | serial_in(up, UART_DLM) << 8;
}

void default_serial_dl_write(uart_8250_port *up, u32 value)
{
	serial_out(up, UART_DLL, static_cast<int>(value & 0xff));
	serial_out(up, UART_DLM, static_cast<int>(value >> 8 & 0xff));
}

u32 serial_dl_read(uart_8250_port *up) { return up->dl_read(up); }
void serial_dl_write(uart_8250_port *up, u32 value) { up->dl_write(up, value); }

int serial8250_default_handle_irq(uart_port *port);
int serial8250_tx_threshold_handle_irq(uart_port *port);

void set_io_from_upio(uart_port *p)
{
	uart_8250_port *up = up_to_u8250p(p);

	up->dl_read = default_serial_dl_read;
	up->dl_write = default_serial_dl_write;
	switch (p->iotype) {
	case UART_IO_HUB6:
		p->serial_in = hub6_serial_in;
		p->serial_out = hub6_serial_out;
		break;
	case UART_IO_MEM:
		p->serial_in = mem_serial_in;
		p->serial_out = mem_serial_out;
		break;
	case UART_IO_MEM16:
		p->serial_in = mem16_serial_in;
		p->serial_out = mem16_serial_out;
		break;
	case UART_IO_MEM32:
		p->serial_in = mem32_serial_in;
		p->serial_out = mem32_serial_out;
		break;
	case UART_IO_MEM32BE:
		p->serial_in = mem32be_serial_in;
		p->serial_out = mem32be_serial_out;
		break;
	default:
		p->serial_in = io_serial_in;
		p->serial_out = io_serial_out;
		break;
	}
	up->cur_iotype = p->iotype;
	p->handle_irq = serial8250_default_handle_irq;
}

/* A 16C950's indexed control register: the index goes to SCR, the value
 * through LSR's address while ACR has its read-enable bit. */
void serial_icr_write(uart_8250_port *up, int offset, int value)
{
	serial_out(up, UART_SCR, offset);
	serial_out(up, UART_ICR, value);
}

unsigned int serial_icr_read(uart_8250_port *up, int offset)
{
	serial_icr_write(up, 0, up->acr | 0x40);
	serial_out(up, UART_SCR, offset);
	unsigned int value = serial_in(up, UART_ICR);
	serial_icr_write(up, 0, up->acr);
	return value;
}

} // namespace

extern "C" void serial8250_clear_and_reinit_fifos(uart_8250_port *p)
{
	if (p->capabilities & UART_CAP_FIFO) {
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_out(p, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
		serial_out(p, UART_FCR, 0);
	}
	serial_out(p, UART_FCR, p->fcr);
}

extern "C" void serial8250_clear_IER(uart_8250_port *up)
{
	serial_out(up, UART_IER, (up->capabilities & UART_CAP_UUE) ? UART_IER_UUE : 0);
}

/* No runtime power management: only the transmit flag is kept. */
extern "C" void serial8250_rpm_get(uart_8250_port *) {}
extern "C" void serial8250_rpm_put(uart_8250_port *) {}

namespace {

void serial8250_rpm_get_tx(uart_8250_port *p)
{
	if (p->capabilities & UART_CAP_RPM)
		__atomic_store_n(&p->rpm_tx_active, 1, __ATOMIC_RELAXED);
}

void serial8250_rpm_put_tx(uart_8250_port *p)
{
	if (p->capabilities & UART_CAP_RPM)
		__atomic_store_n(&p->rpm_tx_active, 0, __ATOMIC_RELAXED);
}

} // namespace

extern "C" void serial8250_init_port(uart_8250_port *up)
{
	uart_port *port = &up->port;
	spin_lock_init(&port->lock);
	port->ctrl_id = 0;
	port->pm = nullptr;
	port->ops = &serial8250_pops;
	port->has_sysrq = 1;
	up->cur_iotype = 0xff;
}

extern "C" void serial8250_set_defaults(uart_8250_port *up)
{
	uart_port *port = &up->port;

	if ((up->port.flags & UART_FLAG_FIXED_TYPE) && port->type <= PORT_MAX_8250) {
		const serial8250_config &c = uart_config[port->type];
		if (!port->fifosize)
			port->fifosize = c.fifo_size;
		if (!up->tx_loadsz)
			up->tx_loadsz = c.tx_loadsz;
		if (!up->capabilities)
			up->capabilities = c.flags;
	}
	set_io_from_upio(port);
	/* No DMA engine exists: a registrant's DMA descriptor is dropped at
	 * start-up, so there are no DMA hooks to fill. */
}

/* ---- type detection ---- */

namespace {

/* 0x0201 with a 16-byte FIFO: a chip whose EFR reads 0 without being one. */
unsigned int size_fifo(uart_8250_port *up)
{
	unsigned char old_fcr, old_mcr, old_lcr;
	u32 old_dl;
	unsigned int count;

	old_lcr = static_cast<unsigned char>(serial_in(up, UART_LCR));
	serial_out(up, UART_LCR, 0);
	old_fcr = static_cast<unsigned char>(serial_in(up, UART_FCR));
	old_mcr = static_cast<unsigned char>(serial8250_in_MCR(up));
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
	serial8250_out_MCR(up, UART_MCR_LOOP);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	old_dl = serial_dl_read(up);
	serial_dl_write(up, 0x0001);
	serial_out(up, UART_LCR, UART_LCR_WLEN8);
	for (count = 0; count < 256; count++)
		serial_out(up, UART_TX, static_cast<int>(count));
	for (int i = 0; i < 20; i++)
		udelay(1000);
	for (count = 0; (serial_in(up, UART_LSR) & UART_LSR_DR) && count < 256; count++)
		serial_in(up, UART_RX);
	serial_out(up, UART_FCR, old_fcr);
	serial8250_out_MCR(up, old_mcr);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_dl_write(up, old_dl);
	serial_out(up, UART_LCR, old_lcr);
	return count;
}

} // namespace

/* Reads the divisor latch as the chip's identification: written 0, what
 * reads back is not the divisor. */
extern "C" unsigned int autoconfig_read_divisor_id(uart_8250_port *p)
{
	unsigned char old_lcr = static_cast<unsigned char>(serial_in(p, UART_LCR));
	serial_out(p, UART_LCR, UART_LCR_CONF_MODE_A);
	u32 old_dl = serial_dl_read(p);
	serial_dl_write(p, 0);
	u32 id = serial_dl_read(p);
	serial_dl_write(p, old_dl);
	serial_out(p, UART_LCR, old_lcr);
	return id & 0xffff;
}

namespace {

bool broken_efr(uart_8250_port *up)
{
	return autoconfig_read_divisor_id(up) == 0x0201 && size_fifo(up) == 16;
}

void autoconfig_has_efr(uart_8250_port *up)
{
	unsigned int id1, id2, id3, rev;

	up->capabilities |= UART_CAP_EFR | UART_CAP_SLEEP;
	up->acr = 0;
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, UART_EFR_ECB);
	serial_out(up, UART_LCR, 0x00);
	id1 = serial_icr_read(up, 8);
	id2 = serial_icr_read(up, 9);
	id3 = serial_icr_read(up, 10);
	rev = serial_icr_read(up, 11);
	if (id1 == 0x16 && id2 == 0xC9 && (id3 == 0x50 || id3 == 0x52 || id3 == 0x54)) {
		up->port.type = PORT_16C950;
		if (id3 == 0x52 && rev == 0x01)
			up->bugs |= UART_BUG_QUOT;
		return;
	}
	id1 = autoconfig_read_divisor_id(up);
	id2 = id1 >> 8;
	if (id2 == 0x10 || id2 == 0x12 || id2 == 0x14) {
		up->port.type = PORT_16850;
		return;
	}
	if (size_fifo(up) == 64)
		up->port.type = PORT_16654;
	else
		up->port.type = PORT_16650V2;
}

void autoconfig_8250(uart_8250_port *up)
{
	up->port.type = PORT_8250;
	unsigned char scratch = static_cast<unsigned char>(serial_in(up, UART_SCR));
	serial_out(up, UART_SCR, 0xa5);
	unsigned int status1 = serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, 0x5a);
	unsigned int status2 = serial_in(up, UART_SCR);
	serial_out(up, UART_SCR, scratch);
	if (status1 == 0xa5 && status2 == 0x5a)
		up->port.type = PORT_16450;
}

void autoconfig_16550a(uart_8250_port *up)
{
	unsigned int status1, status2;
	unsigned int iersave;

	up->port.type = PORT_16550A;
	up->capabilities |= UART_CAP_FIFO;

	/* A divisor-latch access makes EFR visible only on ST16C650-likes. */
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	if (serial_in(up, UART_EFR) == 0) {
		serial_out(up, UART_EFR, 0xA8);
		if (serial_in(up, UART_EFR) != 0) {
			up->port.type = PORT_16650;
			up->capabilities |= UART_CAP_EFR | UART_CAP_SLEEP;
		} else {
			serial_out(up, UART_LCR, 0);
			serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | 0x20);
			status1 = serial_in(up, UART_IIR) & 0xe0;
			serial_out(up, UART_FCR, 0);
			serial_out(up, UART_LCR, 0);
			if (status1 == 0xe0)
				up->port.type = PORT_16550A_FSL64;
		}
		serial_out(up, UART_EFR, 0);
		return;
	}

	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	if (serial_in(up, UART_EFR) == 0 && !broken_efr(up)) {
		autoconfig_has_efr(up);
		return;
	}

	/* National SuperIO: bank 2's extended control follows MCR bit 4. */
	serial_out(up, UART_LCR, 0);
	status1 = static_cast<unsigned int>(serial8250_in_MCR(up));
	serial_out(up, UART_LCR, 0xE0);
	status2 = serial_in(up, 0x02);
	if (!((status2 ^ status1) & UART_MCR_LOOP)) {
		serial_out(up, UART_LCR, 0);
		serial8250_out_MCR(up, static_cast<int>(status1 ^ UART_MCR_LOOP));
		serial_out(up, UART_LCR, 0xE0);
		status2 = serial_in(up, 0x02);
		serial_out(up, UART_LCR, 0);
		serial8250_out_MCR(up, static_cast<int>(status1));
		if ((status2 ^ status1) & UART_MCR_LOOP) {
			serial_out(up, UART_LCR, 0xE0);
			unsigned int quot = serial_dl_read(up);
			quot = (quot << 3) & 0xffff;
			unsigned int ecr2 = serial_in(up, 0x04);
			if ((ecr2 & 0x30) != 0x10) {
				serial_out(up, 0x04, static_cast<int>((ecr2 & ~0xb0u) | 0x10));
				serial_dl_write(up, quot);
			}
			serial_out(up, UART_LCR, 0);
			up->port.uartclk = 921600 * 16;
			up->port.type = PORT_NS16550A;
			up->capabilities |= UART_CAP_HS;
			return;
		}
	}

	/* TI16750: the 64-byte mode bit sticks only with the divisor latch open. */
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | 0x20);
	status1 = serial_in(up, UART_IIR) & 0xe0;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_A);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO | 0x20);
	status2 = serial_in(up, UART_IIR) & 0xe0;
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);
	serial_out(up, UART_LCR, 0);
	if (status1 == 0xc0 && status2 == 0xe0) {
		up->port.type = PORT_16750;
		up->capabilities |= UART_CAP_AFE | UART_CAP_SLEEP;
		return;
	}

	/* XScale: the unit-enable bit of IER can be cleared and set. */
	iersave = serial_in(up, UART_IER);
	serial_out(up, UART_IER, static_cast<int>(iersave & ~UART_IER_UUE));
	if (!(serial_in(up, UART_IER) & UART_IER_UUE)) {
		serial_out(up, UART_IER, static_cast<int>(iersave | UART_IER_UUE));
		if (serial_in(up, UART_IER) & UART_IER_UUE) {
			up->port.type = PORT_XSCALE;
			up->capabilities |= UART_CAP_UUE | UART_CAP_RTOIE;
			return;
		}
	}
	serial_out(up, UART_IER, static_cast<int>(iersave));

	if (up->port.type == PORT_16550A && size_fifo(up) == 64) {
		up->port.type = PORT_U6_16550A;
		up->capabilities |= UART_CAP_AFE;
	}
}

void autoconfig(uart_8250_port *up)
{
	uart_port *port = &up->port;
	unsigned char save_lcr, save_mcr;
	unsigned long flags;
	unsigned int old_capabilities;

	if (!port->iobase && !port->mapbase && !port->membase)
		return;

	spin_lock_irqsave(&port->lock, flags);
	up->capabilities = 0;
	up->bugs = 0;

	if (!(port->flags & UART_FLAG_BUGGY_UART)) {
		unsigned int scratch = serial_in(up, UART_IER);
		serial_out(up, UART_IER, 0);
		unsigned int scratch2 = serial_in(up, UART_IER) & 0x0f;
		serial_out(up, UART_IER, 0x0f);
		unsigned int scratch3 = serial_in(up, UART_IER) & 0x0f;
		serial_out(up, UART_IER, static_cast<int>(scratch));
		if (scratch2 != 0 || scratch3 != 0x0f) {
			spin_unlock_irqrestore(&port->lock, flags);
			return;
		}
	}

	save_mcr = static_cast<unsigned char>(serial8250_in_MCR(up));
	save_lcr = static_cast<unsigned char>(serial_in(up, UART_LCR));

	if (!(port->flags & UART_FLAG_NO_LOOPBACK_TEST)) {
		serial8250_out_MCR(up, UART_MCR_LOOP | UART_MCR_OUT2 | UART_MCR_RTS);
		unsigned int status1 = serial_in(up, UART_MSR) & 0xf0;
		serial8250_out_MCR(up, save_mcr);
		if (status1 != (UART_MSR_DCD | UART_MSR_CTS)) {
			spin_unlock_irqrestore(&port->lock, flags);
			return;
		}
	}

	serial_out(up, UART_LCR, UART_LCR_CONF_MODE_B);
	serial_out(up, UART_EFR, 0);
	serial_out(up, UART_LCR, 0);
	serial_out(up, UART_FCR, UART_FCR_ENABLE_FIFO);

	switch (serial_in(up, UART_IIR) >> 6) {
	case 0:
		autoconfig_8250(up);
		break;
	case 1:
		port->type = PORT_UNKNOWN;
		break;
	case 2:
		port->type = PORT_16550;
		break;
	case 3:
		autoconfig_16550a(up);
		break;
	}

	serial_out(up, UART_LCR, save_lcr);
	port->fifosize = uart_config[port->type].fifo_size;
	old_capabilities = up->capabilities;
	up->capabilities = uart_config[port->type].flags;
	up->tx_loadsz = uart_config[port->type].tx_loadsz;

	if (port->type != PORT_UNKNOWN) {
		serial8250_out_MCR(up, save_mcr);
		serial8250_clear_and_reinit_fifos(up);
		serial_in(up, UART_RX);
		serial8250_clear_IER(up);
	}
	spin_unlock_irqrestore(&port->lock, flags);

	if (port->type != PORT_UNKNOWN && up->capabilities != old_capabilities)
		dev_warn(port->dev, "detected caps %08x should be %08x\n", old_capabilities, up->capabilities);
}

void autoconfig_irq(uart_8250_port *up)
{
	/* CALL SITE: probe_irq_on() and probe_irq_off() come with the interrupt
	 * core's autodetection; until then a port that asks for a probe keeps
	 * the interrupt it was given. */
	(void)up;
}

u32 serial8250_port_size(const uart_8250_port *pt)
{
	if (pt->port.mapsize)
		return pt->port.mapsize;
	return 8u << pt->port.regshift;
}

/* A memory-mapped write may be posted: a read pushes it to the chip. */
bool upio_needs_posting_read(u8 iotype)
{
	return iotype == UART_IO_MEM || iotype == UART_IO_MEM32 || iotype == UART_IO_TYPE4 ||
	       iotype == UART_IO_MEM32BE || iotype == UART_IO_MEM16;
}

int serial8250_request_std_resource(uart_8250_port *up)
{
	u32 size = serial8250_port_size(up);
	uart_port *port = &up->port;

	if (uart_iotype_is_mem(port->iotype)) {
		if (!port->mapbase)
			return -EINVAL;
		if (!request_mem_region(port->mapbase, size, "serial"))
			return -EBUSY;
		if (port->flags & UART_FLAG_IOREMAP) {
			port->membase = static_cast<unsigned char __iomem *>(ioremap(port->mapbase, size));
			if (!port->membase) {
				release_mem_region(port->mapbase, size);
				return -ENOMEM;
			}
		}
	} else if (port->iotype == UART_IO_PORT || port->iotype == UART_IO_HUB6) {
		if (!request_region(port->iobase, size, "serial"))
			return -EBUSY;
	}
	return 0;
}

void serial8250_release_std_resource(uart_8250_port *up)
{
	u32 size = serial8250_port_size(up);
	uart_port *port = &up->port;

	if (uart_iotype_is_mem(port->iotype)) {
		if (!port->mapbase)
			return;
		if (port->flags & UART_FLAG_IOREMAP) {
			iounmap(port->membase);
			port->membase = nullptr;
		}
		release_mem_region(port->mapbase, size);
	} else if (port->iotype == UART_IO_PORT || port->iotype == UART_IO_HUB6) {
		release_region(port->iobase, size);
	}
}

void serial8250_release_port(uart_port *port)
{
	serial8250_release_std_resource(up_to_u8250p(port));
}

int serial8250_request_port(uart_port *port)
{
	return serial8250_request_std_resource(up_to_u8250p(port));
}

} // namespace

extern const attribute_group serial8250_dev_attr_group;

namespace {

void serial8250_config_port(uart_port *port, int flags)
{
	uart_8250_port *up = up_to_u8250p(port);

	if (serial8250_request_std_resource(up))
		return;
	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);
	if (flags & UART_PROBE_TYPE)
		autoconfig(up);
	if (port->type == PORT_TEGRA)
		up->bugs |= UART_BUG_NOMSR;
	if (port->type != PORT_UNKNOWN && (flags & UART_PROBE_IRQ))
		autoconfig_irq(up);
	if (port->type == PORT_UNKNOWN)
		serial8250_release_std_resource(up);
	if (port->type <= PORT_MAX_8250 && uart_config[port->type].rxtrig_bytes[0])
		port->attr_group = &serial8250_dev_attr_group;
	up->fcr = port->type <= PORT_MAX_8250 ? uart_config[port->type].fcr : 0;
}

int serial8250_verify_port(uart_port *, serial_struct *ser)
{
	if (ser->irq >= static_cast<int>(nr_irqs) || ser->irq < 0 || ser->baud_base < 9600 || ser->type < 0 ||
	    ser->type > static_cast<int>(PORT_MAX_8250) || ser->type == PORT_CIRRUS || ser->type == PORT_STARTECH)
		return -EINVAL;
	return 0;
}

const char *serial8250_type(uart_port *port)
{
	unsigned int type = port->type;
	if (type > PORT_MAX_8250)
		type = 0;
	return uart_config[type].name;
}

} // namespace

/* ---- line settings, modem lines, start-up and shut-down ---- */

extern "C" unsigned int serial8250_get_baud_rate(uart_port *port, ktermios *termios, const ktermios *old)
{
	unsigned int tolerance = port->uartclk / 100;
	unsigned int min, max;

	if (port->flags & UART_FLAG_EXTRA_BAUD) {
		min = port->uartclk / 16 / 0xffff / 2;
		max = (port->uartclk + tolerance) / 4;
	} else {
		min = port->uartclk / 16 / 0xffff;
		max = (port->uartclk + tolerance) / 16;
	}
	return uart_get_baud_rate(port, termios, old, min, max);
}

namespace {

unsigned int npcm_get_divisor(uart_8250_port *up, unsigned int baud)
{
	uart_port *port = &up->port;
	unsigned int d = 16 * baud + 2;
	return (port->uartclk + d / 2) / d - 2;
}

unsigned int serial8250_do_get_divisor(uart_port *port, unsigned int baud, unsigned int *frac)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned int quot;

	if ((port->flags & UART_FLAG_EXTRA_BAUD) && baud >= port->uartclk / 6)
		quot = 0x8001;
	else if ((port->flags & UART_FLAG_EXTRA_BAUD) && baud >= port->uartclk / 12)
		quot = 0x8002;
	else if (port->type == PORT_NPCM)
		quot = npcm_get_divisor(up, baud);
	else
		quot = uart_get_divisor(port, baud);

	if ((up->bugs & UART_BUG_QUOT) && (quot & 0xff) == 0)
		quot++;
	(void)frac;
	return quot;
}

} // namespace

extern "C" unsigned int serial8250_get_divisor(uart_port *port, unsigned int baud, unsigned int *frac)
{
	if (port->get_divisor)
		return port->get_divisor(port, baud, frac);
	return serial8250_do_get_divisor(port, baud, frac);
}

namespace {

unsigned char serial8250_compute_lcr(uart_8250_port *up, tcflag_t c_cflag)
{
	unsigned char cval = static_cast<unsigned char>(tty_get_char_size(c_cflag) - 5);

	if (c_cflag & CSTOPB)
		cval |= UART_LCR_STOP;
	if (c_cflag & PARENB)
		cval |= UART_LCR_PARITY;
	if (!(c_cflag & PARODD))
		cval |= UART_LCR_EPAR;
	if (c_cflag & CMSPAR)
		cval |= UART_LCR_SPAR;
	(void)up;
	return cval;
}

} // namespace

extern "C" void serial8250_do_set_divisor(uart_port *port, unsigned int baud, unsigned int quot,
					  unsigned int quot_frac)
{
	uart_8250_port *up = up_to_u8250p(port);

	if (up->capabilities & UART_CAP_HS)
		serial_port_out(port, UART_LCR, 0xe0);
	else
		serial_port_out(port, UART_LCR, up->lcr | UART_LCR_DLAB);
	serial_dl_write(up, quot);
	(void)baud;
	(void)quot_frac;
}

namespace {

void serial8250_set_divisor(uart_port *port, unsigned int baud, unsigned int quot, unsigned int quot_frac)
{
	if (port->set_divisor)
		port->set_divisor(port, baud, quot, quot_frac);
	else
		serial8250_do_set_divisor(port, baud, quot, quot_frac);
}

} // namespace

extern "C" void serial8250_do_set_mctrl(uart_port *port, unsigned int mctrl)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned char mcr = 0;

	if (mctrl & TIOCM_RTS)
		mcr |= UART_MCR_RTS;
	if (mctrl & TIOCM_DTR)
		mcr |= UART_MCR_DTR;
	if (mctrl & TIOCM_OUT1)
		mcr |= UART_MCR_OUT1;
	if (mctrl & TIOCM_OUT2)
		mcr |= UART_MCR_OUT2;
	if (mctrl & TIOCM_LOOP)
		mcr |= UART_MCR_LOOP;
	mcr |= up->mcr;
	serial8250_out_MCR(up, mcr);
}

extern "C" void serial8250_do_set_termios(uart_port *port, ktermios *termios, const ktermios *old)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned char cval;
	unsigned long flags;
	unsigned int baud, quot, frac = 0;

	if (up->capabilities & UART_CAP_MINI) {
		termios->c_cflag &= ~(CSTOPB | PARENB | PARODD | CMSPAR);
		if ((termios->c_cflag & CSIZE) == CS5 || (termios->c_cflag & CSIZE) == CS6)
			termios->c_cflag = (termios->c_cflag & ~CSIZE) | CS7;
	}
	cval = serial8250_compute_lcr(up, termios->c_cflag);

	baud = serial8250_get_baud_rate(port, termios, old);
	quot = serial8250_get_divisor(port, baud, &frac);

	serial8250_rpm_get(up);
	spin_lock_irqsave(&port->lock, flags);

	up->lcr = cval;
	if ((up->capabilities & UART_CAP_FIFO) && port->fifosize > 1) {
		if (baud < 2400 && !up->dma)
			up->fcr = static_cast<unsigned char>(up->fcr & ~UART_FCR_R_TRIG_MASK);
	}

	if (up->capabilities & UART_CAP_AFE) {
		up->mcr &= ~UART_MCR_AFE;
		if (termios->c_cflag & CRTSCTS)
			up->mcr |= UART_MCR_AFE;
	}

	uart_update_timeout(port, termios->c_cflag, baud);

	port->read_status_mask = UART_LSR_OE | UART_LSR_THRE | UART_LSR_DR;
	if (termios->c_iflag & INPCK)
		port->read_status_mask |= UART_LSR_FE | UART_LSR_PE;
	if (termios->c_iflag & (IGNBRK | BRKINT | PARMRK))
		port->read_status_mask |= UART_LSR_BI;

	port->ignore_status_mask = 0;
	if (termios->c_iflag & IGNPAR)
		port->ignore_status_mask |= UART_LSR_PE | UART_LSR_FE;
	if (termios->c_iflag & IGNBRK) {
		port->ignore_status_mask |= UART_LSR_BI;
		if (termios->c_iflag & IGNPAR)
			port->ignore_status_mask |= UART_LSR_OE;
	}
	if (!(termios->c_cflag & CREAD))
		port->ignore_status_mask |= UART_LSR_DR;

	up->ier &= ~UART_IER_MSI;
	if (!(up->bugs & UART_BUG_NOMSR) &&
	    ((port->flags & UART_FLAG_PPS_CD) || (termios->c_cflag & CRTSCTS) || !(termios->c_cflag & CLOCAL)))
		up->ier |= UART_IER_MSI;
	if (up->capabilities & UART_CAP_UUE)
		up->ier |= UART_IER_UUE;
	if (up->capabilities & UART_CAP_RTOIE)
		up->ier |= UART_IER_RTOIE;
	serial_port_out(port, UART_IER, up->ier);

	if (up->capabilities & UART_CAP_EFR) {
		unsigned char efr = 0;
		if (termios->c_cflag & CRTSCTS)
			efr |= UART_EFR_CTS;
		serial_port_out(port, UART_LCR, UART_LCR_CONF_MODE_B);
		if (port->flags & UART_FLAG_EXAR_EFR)
			serial_port_out(port, 9, efr);
		else
			serial_port_out(port, UART_EFR, efr);
	}

	serial8250_set_divisor(port, baud, quot, frac);

	if (port->type == PORT_16750)
		serial_port_out(port, UART_FCR, up->fcr);
	serial_port_out(port, UART_LCR, up->lcr);
	if (port->type != PORT_16750) {
		if (up->fcr & UART_FCR_ENABLE_FIFO)
			serial_port_out(port, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_port_out(port, UART_FCR, up->fcr);
	}
	if (!serial8250_rs485_enabled(up))
		port->ops->set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);
	serial8250_rpm_put(up);

	if (tty_termios_baud_rate(termios))
		tty_termios_encode_baud_rate(termios, baud, baud);
}

namespace {

void serial8250_set_termios(uart_port *port, ktermios *termios, const ktermios *old)
{
	if (port->set_termios)
		port->set_termios(port, termios, old);
	else
		serial8250_do_set_termios(port, termios, old);
}

unsigned int serial8250_tx_empty(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;
	u16 lsr;

	serial8250_rpm_get(up);
	spin_lock_irqsave(&port->lock, flags);
	lsr = serial_lsr_in(up);
	spin_unlock_irqrestore(&port->lock, flags);
	serial8250_rpm_put(up);
	return (lsr & UART_LSR_BOTH_EMPTY) == UART_LSR_BOTH_EMPTY ? TIOCSER_TEMT : 0;
}

} // namespace

extern "C" unsigned int serial8250_do_get_mctrl(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	serial8250_rpm_get(up);
	unsigned int status = serial8250_modem_status(up);
	serial8250_rpm_put(up);

	unsigned int val = 0;
	if (status & UART_MSR_DCD)
		val |= TIOCM_CAR;
	if (status & UART_MSR_RI)
		val |= TIOCM_RNG;
	if (status & UART_MSR_DSR)
		val |= TIOCM_DSR;
	if (status & UART_MSR_CTS)
		val |= TIOCM_CTS;
	return val;
}

namespace {

unsigned int serial8250_get_mctrl(uart_port *port)
{
	if (port->get_mctrl)
		return port->get_mctrl(port);
	return serial8250_do_get_mctrl(port);
}

void serial8250_set_mctrl(uart_port *port, unsigned int mctrl)
{
	if (serial8250_rs485_enabled(up_to_u8250p(port)))
		return;
	if (port->set_mctrl)
		port->set_mctrl(port, mctrl);
	else
		serial8250_do_set_mctrl(port, mctrl);
}

void serial8250_break_ctl(uart_port *port, int break_state)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;

	serial8250_rpm_get(up);
	spin_lock_irqsave(&port->lock, flags);
	if (break_state == -1)
		up->lcr |= UART_LCR_SBC;
	else
		up->lcr &= ~UART_LCR_SBC;
	serial_port_out(port, UART_LCR, up->lcr);
	spin_unlock_irqrestore(&port->lock, flags);
	serial8250_rpm_put(up);
}

void serial8250_enable_ms(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	if (up->bugs & UART_BUG_NOMSR)
		return;
	up->ier |= UART_IER_MSI;
	serial8250_rpm_get(up);
	serial_port_out(port, UART_IER, up->ier);
	serial8250_rpm_put(up);
}

void serial8250_disable_ms(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	if (up->bugs & UART_BUG_NOMSR)
		return;
	up->ier &= ~UART_IER_MSI;
	serial_port_out(port, UART_IER, up->ier);
}

void serial8250_stop_rx(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	serial8250_rpm_get(up);
	up->ier &= ~(UART_IER_RLSI | UART_IER_RDI);
	port->read_status_mask &= ~UART_LSR_DR;
	serial_port_out(port, UART_IER, up->ier);
	serial8250_rpm_put(up);
}

void serial8250_throttle(uart_port *port)
{
	if (port->throttle)
		port->throttle(port);
}

void serial8250_unthrottle(uart_port *port)
{
	if (port->unthrottle)
		port->unthrottle(port);
}

void serial8250_flush_buffer(uart_port *) {}

constexpr int N_PPS = 18;

void serial8250_do_set_ldisc(uart_port *port, ktermios *termios)
{
	if (termios->c_line == N_PPS) {
		port->flags |= UART_FLAG_PPS_CD;
		spin_lock_irq(&port->lock);
		serial8250_enable_ms(port);
		spin_unlock_irq(&port->lock);
	} else {
		port->flags &= ~UART_FLAG_PPS_CD;
		if (!(termios->c_cflag & CRTSCTS) && (termios->c_cflag & CLOCAL)) {
			spin_lock_irq(&port->lock);
			serial8250_disable_ms(port);
			spin_unlock_irq(&port->lock);
		}
	}
}

void serial8250_set_ldisc(uart_port *port, ktermios *termios)
{
	if (port->set_ldisc)
		port->set_ldisc(port, termios);
	else
		serial8250_do_set_ldisc(port, termios);
}

void serial8250_set_sleep(uart_8250_port *p, int sleep)
{
	if (!(p->capabilities & UART_CAP_SLEEP))
		return;
	unsigned long flags;
	spin_lock_irqsave(&p->port.lock, flags);
	unsigned char lcr = 0, efr = 0;
	if (p->capabilities & UART_CAP_EFR) {
		lcr = static_cast<unsigned char>(serial_in(p, UART_LCR));
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		efr = static_cast<unsigned char>(serial_in(p, UART_EFR));
		serial_out(p, UART_EFR, UART_EFR_ECB);
		serial_out(p, UART_LCR, 0);
	}
	serial_out(p, UART_IER, sleep ? UART_IER_RTOIE : 0);
	if (p->capabilities & UART_CAP_EFR) {
		serial_out(p, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_out(p, UART_EFR, efr);
		serial_out(p, UART_LCR, lcr);
	}
	spin_unlock_irqrestore(&p->port.lock, flags);
}

void serial8250_do_pm(uart_port *port, unsigned int state, unsigned int)
{
	serial8250_set_sleep(up_to_u8250p(port), state != 0);
}

void serial8250_pm(uart_port *port, unsigned int state, unsigned int oldstate)
{
	if (port->pm)
		port->pm(port, state, oldstate);
	else
		serial8250_do_pm(port, state, oldstate);
}

/* Waits for the bits of LSR, about 10 ms; whether they came. */
bool wait_for_lsr(uart_8250_port *up, int bits)
{
	for (unsigned int tmout = 10000; tmout; tmout--) {
		u16 status = serial_lsr_in(up);
		if ((status & bits) == bits)
			return true;
		udelay(1);
		
	}
	return false;
}

void wait_for_xmitr(uart_8250_port *up, int bits)
{
	wait_for_lsr(up, bits);
	if (up->port.flags & UART_FLAG_CONSOLE_FLOW) {
		for (unsigned int tmout = 1000000; tmout > 1; tmout--) {
			unsigned int msr = serial_in(up, UART_MSR);
			up->msr_saved_flags |= msr & UART_MSR_ANY_DELTA;
			if (msr & UART_MSR_CTS)
				break;
			udelay(1);
			
		}
	}
}

} // namespace

extern "C" int serial8250_do_startup(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;
	unsigned char iir1, iir;
	u16 lsr;
	int retval;

	if (!port->fifosize)
		port->fifosize = uart_config[port->type].fifo_size;
	if (!up->tx_loadsz)
		up->tx_loadsz = uart_config[port->type].tx_loadsz;
	if (!up->capabilities)
		up->capabilities = uart_config[port->type].flags;
	up->mcr = 0;
	if (port->iotype != up->cur_iotype)
		set_io_from_upio(port);

	serial8250_rpm_get(up);
	if (port->type == PORT_16C950) {
		spin_lock_irqsave(&port->lock, flags);
		up->acr = 0;
		serial_port_out(port, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_port_out(port, UART_EFR, UART_EFR_ECB);
		serial_port_out(port, UART_IER, 0);
		serial_port_out(port, UART_LCR, 0);
		serial_icr_write(up, 0x0c, 0);
		serial_port_out(port, UART_LCR, UART_LCR_CONF_MODE_B);
		serial_port_out(port, UART_EFR, UART_EFR_ECB);
		serial_port_out(port, UART_LCR, 0);
		spin_unlock_irqrestore(&port->lock, flags);
	}
	if (port->type == PORT_DA830) {
		spin_lock_irqsave(&port->lock, flags);
		serial_port_out(port, UART_IER, 0);
		serial_port_out(port, 0x0c, 0);
		spin_unlock_irqrestore(&port->lock, flags);
		mdelay(10);
		serial_port_out(port, 0x0c, 0x6001);
	}
	if (port->type == PORT_NPCM)
		serial_port_out(port, 7, 0xa0);

	if (up->capabilities & UART_CAP_FIFO) {
		serial_port_out(port, UART_FCR, UART_FCR_ENABLE_FIFO);
		serial_port_out(port, UART_FCR, UART_FCR_ENABLE_FIFO | UART_FCR_CLEAR_RCVR | UART_FCR_CLEAR_XMIT);
		serial_port_out(port, UART_FCR, 0);
	}
	serial_port_in(port, UART_LSR);
	serial_port_in(port, UART_RX);
	serial_port_in(port, UART_IIR);
	serial_port_in(port, UART_MSR);

	if (!(port->flags & UART_FLAG_BUGGY_UART) && serial_port_in(port, UART_LSR) == 0xff) {
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
		if (__ratelimit(&rs))
			dev_info(port->dev, "LSR safety check engaged!\n");
		retval = -ENODEV;
		goto out;
	}

	if (port->type == PORT_16850) {
		serial_port_out(port, UART_LCR, UART_LCR_CONF_MODE_B);
		unsigned char fctr = static_cast<unsigned char>(serial_in(up, 1) & ~0x80);
		serial_port_out(port, 1, fctr | 0x30);
		serial_port_out(port, 0, 0x60);
		serial_port_out(port, 1, fctr | 0xb0);
		serial_port_out(port, 0, 0x60);
		serial_port_out(port, UART_LCR, 0);
	}

	if (port->type >= PORT_ALTR_16550_F32 && port->type <= PORT_ALTR_16550_F128 && port->fifosize > 1) {
		if (up->tx_loadsz < 2 || up->tx_loadsz > port->fifosize) {
			dev_err(port->dev, "TX FIFO Threshold errors, skipping\n");
		} else {
			serial_port_out(port, 0x40, 1);
			serial_port_out(port, 0x41, static_cast<int>(port->fifosize - up->tx_loadsz));
			port->handle_irq = serial8250_tx_threshold_handle_irq;
		}
	}

	if (port->irq && (port->flags & UART_FLAG_SHARED_IRQ))
		port->irqflags |= IRQRF_SHARED;

	retval = up->ops->setup_irq(up);
	if (retval)
		goto out;

	if (port->irq && !(port->flags & UART_FLAG_NO_THRE_TEST)) {
		if (port->irqflags & IRQRF_SHARED)
			disable_irq_nosync(port->irq);
		spin_lock_irqsave(&port->lock, flags);
		wait_for_xmitr(up, UART_LSR_THRE);
		serial_port_out(port, UART_IER, UART_IER_THRI);
		if (upio_needs_posting_read(port->iotype))
			serial_port_in(port, UART_LCR);
		udelay(1);
		iir1 = static_cast<unsigned char>(serial_port_in(port, UART_IIR));
		serial_port_out(port, UART_IER, 0);
		serial_port_out(port, UART_IER, UART_IER_THRI);
		if (upio_needs_posting_read(port->iotype))
			serial_port_in(port, UART_LCR);
		udelay(1);
		iir = static_cast<unsigned char>(serial_port_in(port, UART_IIR));
		serial_port_out(port, UART_IER, 0);
		spin_unlock_irqrestore(&port->lock, flags);
		if (port->irqflags & IRQRF_SHARED)
			enable_irq(port->irq);
		if ((!(iir1 & UART_IIR_NO_INT) && (iir & UART_IIR_NO_INT)) || (port->flags & UART_FLAG_THRE_BUG))
			up->bugs |= UART_BUG_THRE;
	}

	up->ops->setup_timer(up);

	serial_port_out(port, UART_LCR, UART_LCR_WLEN8);

	spin_lock_irqsave(&port->lock, flags);
	if (port->flags & UART_FLAG_FOUR_PORT) {
		if (!port->irq)
			port->mctrl |= TIOCM_OUT1;
	} else if (port->irq) {
		port->mctrl |= TIOCM_OUT2;
	}
	if (!serial8250_rs485_enabled(up))
		serial8250_set_mctrl(port, port->mctrl);

	if (!(port->quirks & UART_QUIRK_SKIP_TXEN_TEST)) {
		serial_port_out(port, UART_IER, UART_IER_THRI);
		lsr = static_cast<u16>(serial_port_in(port, UART_LSR));
		iir = static_cast<unsigned char>(serial_port_in(port, UART_IIR));
		serial_port_out(port, UART_IER, 0);
		if ((lsr & UART_LSR_TEMT) && (iir & UART_IIR_NO_INT))
			up->bugs |= UART_BUG_TXEN;
		else
			up->bugs &= ~UART_BUG_TXEN;
	}
	spin_unlock_irqrestore(&port->lock, flags);

	serial_port_in(port, UART_LSR);
	serial_port_in(port, UART_RX);
	serial_port_in(port, UART_IIR);
	serial_port_in(port, UART_MSR);
	up->lsr_saved_flags = 0;
	up->msr_saved_flags = 0;

	if (up->dma) {
		static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
		if (__ratelimit(&rs))
			dev_warn(port->dev, "%s\n",
				 uart_console(port) ? "forbid DMA for kernel console" : "failed to request DMA");
		up->dma = nullptr;
	}

	up->ier = UART_IER_RLSI | UART_IER_RDI;

	if (port->flags & UART_FLAG_FOUR_PORT) {
		unsigned long icp = (port->iobase & 0xfe0) | 0x1f;
		outb(0x80, icp);
		inb(icp);
	}
	retval = 0;
out:
	serial8250_rpm_put(up);
	return retval;
}

extern "C" void serial8250_do_shutdown(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;

	serial8250_rpm_get(up);
	spin_lock_irqsave(&port->lock, flags);
	up->ier = 0;
	serial_port_out(port, UART_IER, 0);
	spin_unlock_irqrestore(&port->lock, flags);
	synchronize_irq(port->irq);

	spin_lock_irqsave(&port->lock, flags);
	if (port->flags & UART_FLAG_FOUR_PORT) {
		inb((port->iobase & 0xfe0) | 0x1f);
		port->mctrl |= TIOCM_OUT1;
	} else {
		port->mctrl &= ~TIOCM_OUT2;
	}
	if (!serial8250_rs485_enabled(up))
		serial8250_set_mctrl(port, port->mctrl);
	spin_unlock_irqrestore(&port->lock, flags);

	serial_port_out(port, UART_LCR, serial_port_in(port, UART_LCR) & ~UART_LCR_SBC);
	serial8250_clear_and_reinit_fifos(up);
	serial_port_in(port, UART_RX);
	serial8250_rpm_put(up);
	synchronize_irq(port->irq);
	up->ops->release_irq(up);
}

namespace {

int serial8250_startup(uart_port *port)
{
	if (port->startup)
		return port->startup(port);
	return serial8250_do_startup(port);
}

void serial8250_shutdown(uart_port *port)
{
	if (port->shutdown)
		port->shutdown(port);
	else
		serial8250_do_shutdown(port);
}

} // namespace

/* ---- interrupt body, receive and transmit ---- */

namespace {

/* Whether a character received inside a SysRq window is a command. The
 * SysRq core and its enable mask come with the SysRq commands; until then
 * SysRq is off, so a character after a break is delivered normally. */
bool uart_prepare_sysrq_char(uart_port *port, u8 ch)
{
	if (!port->sysrq)
		return false;
	if (ch && time_before(jiffies, port->sysrq)) {
		/* CALL SITE: once sysrq_mask() exists, a non-zero mask makes the
		 * character port->sysrq_ch and closes the window; the interrupt body
		 * hands it to the SysRq core after dropping the port lock. */
		if (uart_try_toggle_sysrq(port, ch))
			return true;
	}
	port->sysrq = 0;
	return false;
}

/* A break on the console's port opens the SysRq window, or closes it. */
bool uart_handle_break(uart_port *port)
{
	uart_state *state = port->state;

	if (port->handle_break)
		port->handle_break(port);
	if (port->has_sysrq && uart_console(port)) {
		if (!port->sysrq) {
			port->sysrq = jiffies + 5 * HZ;
			return true;
		}
		port->sysrq = 0;
	}
	if (port->flags & UART_FLAG_BREAK_SAK)
		do_SAK(state->port.tty);
	return false;
}

void __stop_tx_rs485(uart_8250_port *p, u64 stop_delay);

inline void __do_stop_tx(uart_8250_port *p)
{
	if (p->ier & UART_IER_THRI) {
		p->ier &= ~UART_IER_THRI;
		serial_out(p, UART_IER, p->ier);
		serial8250_rpm_put_tx(p);
	}
}

void __stop_tx(uart_8250_port *p)
{
	uart_8250_em485 *em485 = p->em485;

	if (em485) {
		u16 lsr = serial_lsr_in(p);
		u64 stop_delay = 0;

		if (!(lsr & UART_LSR_THRE))
			return;
		if (!(lsr & UART_LSR_TEMT)) {
			if (!(p->capabilities & UART_CAP_NOTEMT))
				return;
			stop_delay = p->port.frame_time + DIV_ROUND_UP(p->port.frame_time, 7);
		}
		__stop_tx_rs485(p, stop_delay);
	}
	__do_stop_tx(p);
}

void serial8250_stop_tx(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	serial8250_rpm_get(up);
	__stop_tx(up);
	if (port->type == PORT_16C950) {
		up->acr |= 0x02;
		serial_icr_write(up, 0, up->acr);
	}
	serial8250_rpm_put(up);
}

void __start_tx(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	if (!(up->ier & UART_IER_THRI)) {
		up->ier |= UART_IER_THRI;
		serial_port_out(port, UART_IER, up->ier);
		if (up->bugs & UART_BUG_TXEN) {
			u16 lsr = serial_lsr_in(up);
			if (lsr & UART_LSR_THRE)
				serial8250_tx_chars(up);
		}
	}
	if (port->type == PORT_16C950 && (up->acr & 0x02)) {
		up->acr &= ~0x02;
		serial_icr_write(up, 0, up->acr);
	}
}

void start_tx_rs485(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	uart_8250_em485 *em485 = up->em485;

	if (em485->active_timer == &em485->stop_tx_timer)
		hrtimer_try_to_cancel(&em485->stop_tx_timer);
	em485->active_timer = nullptr;
	if (em485->tx_stopped) {
		em485->tx_stopped = false;
		up->rs485_start_tx(up);
		if (up->port.rs485.delay_rts_before_send > 0) {
			em485->active_timer = &em485->start_tx_timer;
			hrtimer_start(&em485->start_tx_timer,
				      ms_to_ktime(up->port.rs485.delay_rts_before_send), HRTIMER_MODE_REL);
			return;
		}
	}
	__start_tx(port);
}

void serial8250_start_tx(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);
	uart_8250_em485 *em485 = up->em485;

	if (!port->x_char && uart_circ_empty(&port->state->xmit))
		return;
	serial8250_rpm_get_tx(up);
	if (em485) {
		if (em485->active_timer == &em485->start_tx_timer)
			return;
		start_tx_rs485(port);
		return;
	}
	__start_tx(port);
}

} // namespace

extern "C" void serial8250_read_char(uart_8250_port *up, u16 lsr)
{
	uart_port *port = &up->port;
	u8 ch = 0, flag = TTY_NORMAL;

	if (likely(lsr & UART_LSR_DR))
		ch = static_cast<u8>(serial_in(up, UART_RX));

	port->icount.rx++;
	lsr |= up->lsr_saved_flags;
	up->lsr_saved_flags = 0;

	if (unlikely(lsr & UART_LSR_BRK_ERROR_BITS)) {
		if (lsr & UART_LSR_BI) {
			lsr &= ~(UART_LSR_FE | UART_LSR_PE);
			port->icount.brk++;
			if (uart_handle_break(port))
				return;
		} else if (lsr & UART_LSR_PE) {
			port->icount.parity++;
		} else if (lsr & UART_LSR_FE) {
			port->icount.frame++;
		}
		if (lsr & UART_LSR_OE)
			port->icount.overrun++;

		lsr &= port->read_status_mask;
		if (lsr & UART_LSR_BI)
			flag = TTY_BREAK;
		else if (lsr & UART_LSR_PE)
			flag = TTY_PARITY;
		else if (lsr & UART_LSR_FE)
			flag = TTY_FRAME;
	}
	if (uart_prepare_sysrq_char(port, ch))
		return;
	uart_insert_char(port, lsr, UART_LSR_OE, ch, flag);
}

extern "C" u16 serial8250_rx_chars(uart_8250_port *up, u16 lsr)
{
	uart_port *port = &up->port;
	int max_count = 256;

	do {
		serial8250_read_char(up, lsr);
		if (--max_count == 0)
			break;
		lsr = static_cast<u16>(serial_in(up, UART_LSR));
	} while (lsr & (UART_LSR_DR | UART_LSR_BI));

	tty_flip_buffer_push(&port->state->port);
	return lsr;
}

extern "C" void serial8250_tx_chars(uart_8250_port *up)
{
	uart_port *port = &up->port;
	circ_buf *xmit = &port->state->xmit;
	int count;

	if (port->x_char) {
		uart_xchar_out(port, UART_TX);
		return;
	}
	if (uart_tx_stopped(port)) {
		serial8250_stop_tx(port);
		return;
	}
	if (uart_circ_empty(xmit)) {
		__stop_tx(up);
		return;
	}

	count = static_cast<int>(up->tx_loadsz);
	do {
		serial_out(up, UART_TX, static_cast<u8>(xmit->buf[xmit->tail]));
		if (up->bugs & UART_BUG_TXRACE)
			serial_in(up, UART_SCR);
		xmit->tail = (xmit->tail + 1) & (UART_XMIT_SIZE - 1);
		port->icount.tx++;
		if (uart_circ_empty(xmit))
			break;
		if ((up->capabilities & UART_CAP_HFIFO) &&
		    (serial_in(up, UART_LSR) & UART_LSR_BOTH_EMPTY) != UART_LSR_BOTH_EMPTY)
			break;
		if ((up->capabilities & UART_CAP_MINI) && !(serial_in(up, UART_LSR) & UART_LSR_THRE))
			break;
	} while (--count > 0);

	if (uart_circ_chars_pending(xmit) < WAKEUP_CHARS)
		uart_write_wakeup(port);

	if (uart_circ_empty(xmit) && !(up->capabilities & UART_CAP_RPM))
		__stop_tx(up);
}

extern "C" unsigned int serial8250_modem_status(uart_8250_port *up)
{
	uart_port *port = &up->port;
	unsigned int status = serial_in(up, UART_MSR);

	status |= up->msr_saved_flags;
	up->msr_saved_flags = 0;
	if ((status & UART_MSR_ANY_DELTA) && (up->ier & UART_IER_MSI) && port->state != nullptr) {
		if (status & UART_MSR_TERI)
			port->icount.rng++;
		if (status & UART_MSR_DDSR)
			port->icount.dsr++;
		if (status & UART_MSR_DDCD)
			uart_handle_dcd_change(port, status & UART_MSR_DCD);
		if (status & UART_MSR_DCTS)
			uart_handle_cts_change(port, status & UART_MSR_CTS);
		wake_up_interruptible(&port->state->port.delta_msr_wait);
	}
	return status;
}

namespace {

/* Receive can wait in the FIFO while the hardware's flow control holds the
 * sender and the receiver is stopped. */
bool handle_rx_dma(uart_8250_port *, unsigned int) { return true; }

bool skip_rx(uart_port *port, u16 lsr)
{
	if (lsr & (UART_LSR_FIFOE | UART_LSR_BRK_ERROR_BITS))
		return false;
	return (port->status & (UART_STAT_AUTO_RTS | UART_STAT_AUTO_CTS)) &&
	       !(port->read_status_mask & UART_LSR_DR);
}

} // namespace

extern "C" int serial8250_handle_irq(uart_port *port, unsigned int iir)
{
	uart_8250_port *up = up_to_u8250p(port);
	unsigned long flags;
	u16 lsr;

	if (iir & UART_IIR_NO_INT)
		return 0;

	spin_lock_irqsave(&port->lock, flags);
	lsr = serial_lsr_in(up);

	if ((lsr & UART_LSR_FIFOE) && !(lsr & UART_LSR_DR))
		serial8250_clear_and_reinit_fifos(up);

	if (!skip_rx(port, lsr) && (lsr & (UART_LSR_DR | UART_LSR_BI))) {
		/* No DMA exists: receive always takes the character path. */
		if (handle_rx_dma(up, iir))
			lsr = serial8250_rx_chars(up, lsr);
	}
	serial8250_modem_status(up);
	if ((lsr & UART_LSR_THRE) && (up->ier & UART_IER_THRI))
		serial8250_tx_chars(up);

	u8 sysrq_ch = 0;
	if (port->has_sysrq) {
		sysrq_ch = port->sysrq_ch;
		port->sysrq_ch = 0;
	}
	spin_unlock_irqrestore(&port->lock, flags);
	/* CALL SITE: a stored SysRq character runs handle_sysrq(sysrq_ch) here,
	 * outside the port lock, once the SysRq commands exist. */
	(void)sysrq_ch;
	return 1;
}

namespace {

int serial8250_default_handle_irq(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	serial8250_rpm_get(up);
	unsigned int iir = serial_port_in(port, UART_IIR);
	int ret = serial8250_handle_irq(port, iir);
	serial8250_rpm_put(up);
	return ret;
}

int serial8250_tx_threshold_handle_irq(uart_port *port)
{
	unsigned long flags;
	unsigned int iir = serial_port_in(port, UART_IIR);

	if ((iir & UART_IIR_ID) == UART_IIR_THRI) {
		uart_8250_port *up = up_to_u8250p(port);
		spin_lock_irqsave(&port->lock, flags);
		serial8250_tx_chars(up);
		spin_unlock_irqrestore(&port->lock, flags);
	}
	iir = serial_port_in(port, UART_IIR);
	return serial8250_handle_irq(port, iir);
}

} // namespace

/* ---- RS-485 direction emulation ---- */

/* The default direction hooks of drivers that use the emulation. */
extern "C" void serial8250_em485_start_tx(uart_8250_port *up)
{
	unsigned char mcr = static_cast<unsigned char>(serial8250_in_MCR(up));

	if (!(up->port.rs485.flags & RS485_RX_DURING_TX))
		serial8250_stop_rx(&up->port);
	if (up->port.rs485.flags & RS485_RTS_ON_SEND)
		mcr |= UART_MCR_RTS;
	else
		mcr &= ~UART_MCR_RTS;
	serial8250_out_MCR(up, mcr);
}

extern "C" void serial8250_em485_stop_tx(uart_8250_port *p)
{
	unsigned char mcr = static_cast<unsigned char>(serial8250_in_MCR(p));

	if (p->port.rs485.flags & RS485_RTS_AFTER_SEND)
		mcr |= UART_MCR_RTS;
	else
		mcr &= ~UART_MCR_RTS;
	serial8250_out_MCR(p, mcr);

	/* What came in while sending is the line's own echo: dropped. */
	if (!(p->port.rs485.flags & RS485_RX_DURING_TX)) {
		serial8250_clear_and_reinit_fifos(p);
		p->ier |= UART_IER_RLSI | UART_IER_RDI;
		serial_port_out(&p->port, UART_IER, p->ier);
	}
}

namespace {

hrtimer_restart serial8250_em485_handle_stop_tx(hrtimer *t)
{
	uart_8250_em485 *em485 = container_of(t, uart_8250_em485, stop_tx_timer);
	uart_8250_port *p = em485->port;
	unsigned long flags;

	serial8250_rpm_get(p);
	spin_lock_irqsave(&p->port.lock, flags);
	if (em485->active_timer == &em485->stop_tx_timer) {
		p->rs485_stop_tx(p);
		em485->active_timer = nullptr;
		em485->tx_stopped = true;
	}
	spin_unlock_irqrestore(&p->port.lock, flags);
	serial8250_rpm_put(p);
	return HRTIMER_NORESTART;
}

hrtimer_restart serial8250_em485_handle_start_tx(hrtimer *t)
{
	uart_8250_em485 *em485 = container_of(t, uart_8250_em485, start_tx_timer);
	uart_8250_port *p = em485->port;
	unsigned long flags;

	spin_lock_irqsave(&p->port.lock, flags);
	if (em485->active_timer == &em485->start_tx_timer) {
		__start_tx(&p->port);
		em485->active_timer = nullptr;
	}
	spin_unlock_irqrestore(&p->port.lock, flags);
	return HRTIMER_NORESTART;
}

void __stop_tx_rs485(uart_8250_port *p, u64 stop_delay)
{
	uart_8250_em485 *em485 = p->em485;

	stop_delay += static_cast<u64>(p->port.rs485.delay_rts_after_send) * NSEC_PER_MSEC;
	if (stop_delay > 0) {
		em485->active_timer = &em485->stop_tx_timer;
		hrtimer_start(&em485->stop_tx_timer, ns_to_ktime(stop_delay), HRTIMER_MODE_REL);
	} else {
		p->rs485_stop_tx(p);
		em485->active_timer = nullptr;
		em485->tx_stopped = true;
	}
}

} // namespace

extern "C" void serial8250_em485_destroy(uart_8250_port *p)
{
	if (!p->em485)
		return;
	hrtimer_cancel(&p->em485->start_tx_timer);
	hrtimer_cancel(&p->em485->stop_tx_timer);
	kfree(p->em485);
	p->em485 = nullptr;
}

extern "C" int serial8250_em485_config(uart_port *port, ktermios *, serial_rs485 *rs485)
{
	uart_8250_port *up = up_to_u8250p(port);

	if (!!(rs485->flags & RS485_RTS_ON_SEND) == !!(rs485->flags & RS485_RTS_AFTER_SEND)) {
		rs485->flags |= RS485_RTS_ON_SEND;
		rs485->flags &= ~RS485_RTS_AFTER_SEND;
	}
	if (!(rs485->flags & RS485_ENABLED)) {
		serial8250_em485_destroy(up);
		return 0;
	}
	if (!up->em485) {
		up->em485 = static_cast<uart_8250_em485 *>(kmalloc(sizeof(uart_8250_em485), GFP_ATOMIC));
		if (!up->em485)
			return -ENOMEM;
		hrtimer_init(&up->em485->stop_tx_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		hrtimer_init(&up->em485->start_tx_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
		up->em485->stop_tx_timer.function = serial8250_em485_handle_stop_tx;
		up->em485->start_tx_timer.function = serial8250_em485_handle_start_tx;
		up->em485->port = up;
		up->em485->active_timer = nullptr;
		up->em485->tx_stopped = true;
	}
	if (up->em485->tx_stopped)
		up->rs485_stop_tx(up);
	return 0;
}

/* What drivers using the emulation offer. */
extern "C" constinit const serial_rs485 serial8250_em485_supported = {
	.flags = RS485_ENABLED | RS485_RTS_ON_SEND | RS485_RTS_AFTER_SEND | RS485_RX_DURING_TX |
		 RS485_TERMINATE_BUS,
	.delay_rts_before_send = 1,
	.delay_rts_after_send = 1,
};

/* ---- console writer and polled I/O ---- */

namespace {

void serial8250_console_putchar(uart_port *port, unsigned char ch)
{
	uart_8250_port *up = up_to_u8250p(port);

	wait_for_xmitr(up, UART_LSR_THRE);
	serial_port_out(port, UART_TX, ch);
}

/* After a suspend that lost the UART's power, the console's own settings. */
void serial8250_console_restore(uart_8250_port *up)
{
	uart_port *port = &up->port;
	ktermios termios = {};
	unsigned int baud, quot, frac = 0;

	termios.c_cflag = static_cast<tcflag_t>(port->cons->cflag);
	termios.c_ispeed = port->cons->ispeed;
	termios.c_ospeed = port->cons->ospeed;
	if (!port->cons->cflag && port->state->port.tty) {
		termios.c_cflag = port->state->port.tty->termios.c_cflag;
		termios.c_ispeed = port->state->port.tty->termios.c_ispeed;
		termios.c_ospeed = port->state->port.tty->termios.c_ospeed;
	}
	baud = serial8250_get_baud_rate(port, &termios, nullptr);
	quot = serial8250_get_divisor(port, baud, &frac);
	serial8250_set_divisor(port, baud, quot, frac);
	serial_port_out(port, UART_LCR, up->lcr);
	serial8250_out_MCR(up, up->mcr | UART_MCR_DTR | UART_MCR_RTS);
}

/* Bursts of tx_loadsz bytes, one wait per burst: for a line whose FIFO is
 * known to be on. A carriage return goes before each line feed and counts
 * as one of the burst's bytes. */
void serial8250_console_fifo_write(uart_8250_port *up, const char *s, unsigned int count)
{
	const char *end = s + count;
	unsigned int fifosize = up->tx_loadsz;
	unsigned int written = 0;
	bool cr_sent = false;

	while (s != end) {
		for (unsigned int i = 0; i < fifosize && !wait_for_lsr(up, UART_LSR_THRE); i++)
			;
		for (written = 0; written < fifosize && s != end; written++) {
			if (*s == '\n' && !cr_sent) {
				serial_out(up, UART_TX, '\r');
				cr_sent = true;
			} else {
				serial_out(up, UART_TX, static_cast<u8>(*s++));
				cr_sent = false;
			}
		}
	}
	for (unsigned int i = 0; i < written && !wait_for_lsr(up, UART_LSR_THRE); i++)
		;
}

} // namespace

/* In an oops the port lock is only tried, and the message goes out with or
 * without it: a lock held on a condition, which the analysis has no form
 * for. */
extern "C" void serial8250_console_write(uart_8250_port *up, const char *s, unsigned int count)
	NO_THREAD_SAFETY_ANALYSIS /* the port lock is only tried in an oops */
{
	uart_8250_em485 *em485 = up->em485;
	uart_port *port = &up->port;
	unsigned long flags;
	unsigned int ier;
	bool locked = true;

	
	if (oops_in_progress)
		locked = spin_trylock_irqsave(&port->lock, flags);
	else
		spin_lock_irqsave(&port->lock, flags);

	ier = serial_port_in(port, UART_IER);
	serial8250_clear_IER(up);

	if (up->canary && up->canary != serial_port_in(port, UART_SCR)) {
		serial8250_console_restore(up);
		up->canary = 0;
	}

	if (em485) {
		if (em485->tx_stopped)
			up->rs485_start_tx(up);
		mdelay(port->rs485.delay_rts_before_send);
	}

	bool use_fifo = (up->capabilities & UART_CAP_FIFO) && !(up->capabilities & UART_CAP_MINI) &&
			up->tx_loadsz > 1 && (up->fcr & UART_FCR_ENABLE_FIFO) && port->state &&
			tty_port_initialized(&port->state->port) && !(port->flags & UART_FLAG_CONSOLE_FLOW);
	if (use_fifo)
		serial8250_console_fifo_write(up, s, count);
	else
		uart_console_write(port, s, count, serial8250_console_putchar);

	wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);

	if (em485) {
		mdelay(port->rs485.delay_rts_after_send);
		if (em485->tx_stopped)
			up->rs485_stop_tx(up);
	}

	serial_port_out(port, UART_IER, static_cast<int>(ier));
	/* Modem-status changes the waits saw would otherwise be lost. */
	if (up->msr_saved_flags)
		serial8250_modem_status(up);

	if (locked)
		spin_unlock_irqrestore(&port->lock, flags);
}

namespace {

unsigned int probe_baud(uart_port *port)
{
	unsigned char lcr = static_cast<unsigned char>(serial_port_in(port, UART_LCR));
	serial_port_out(port, UART_LCR, lcr | UART_LCR_DLAB);
	unsigned int dll = serial_port_in(port, UART_DLL);
	unsigned int dlm = serial_port_in(port, UART_DLM);
	serial_port_out(port, UART_LCR, lcr);
	unsigned int quot = (dlm << 8) | dll;
	/* A latch that reads 0 (never programmed, or programmed with 0) has
	 * no rate to divide out: take the usual default. */
	if (!quot)
		return 9600;
	return (port->uartclk / 16) / quot;
}

} // namespace

extern "C" int serial8250_console_setup(uart_port *port, char *options, bool probe)
{
	int baud = 9600, bits = 8, parity = 'n', flow = 'n';

	if (!port->iobase && !port->membase)
		return -ENODEV;
	if (options)
		uart_parse_options(options, &baud, &parity, &bits, &flow);
	else if (probe)
		baud = static_cast<int>(probe_baud(port));
	return uart_set_options(port, port->cons, baud, parity, bits, flow);
}

extern "C" int serial8250_console_exit(uart_port *) { return 0; }

namespace {

int serial8250_get_poll_char(uart_port *port)
{
	uart_8250_port *up = up_to_u8250p(port);

	serial8250_rpm_get(up);
	u16 lsr = static_cast<u16>(serial_port_in(port, UART_LSR));
	int status = (lsr & UART_LSR_DR) ? static_cast<int>(serial_port_in(port, UART_RX)) : 0xff0000;
	serial8250_rpm_put(up);
	return status;
}

void serial8250_put_poll_char(uart_port *port, unsigned char c)
{
	uart_8250_port *up = up_to_u8250p(port);

	serial8250_rpm_get(up);
	unsigned int ier = serial_port_in(port, UART_IER);
	serial8250_clear_IER(up);
	wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);
	serial_port_out(port, UART_TX, c);
	wait_for_xmitr(up, UART_LSR_BOTH_EMPTY);
	serial_port_out(port, UART_IER, static_cast<int>(ier));
	serial8250_rpm_put(up);
}

} // namespace

/* ---- clock changes and the receive trigger attribute ---- */

extern "C" void serial8250_update_uartclk(uart_port *port, unsigned int uartclk)
{
	tty_port *tport = &port->state->port;
	tty_struct *tty = tty_port_tty_get(tport);

	if (!tty) {
		mutex_lock(&tport->mutex);
		port->uartclk = uartclk;
		mutex_unlock(&tport->mutex);
		return;
	}
	down_write(&tty->termios_rwsem);
	mutex_lock(&tport->mutex);
	if (port->uartclk != uartclk) {
		port->uartclk = uartclk;
		if (tty_port_initialized(tport)) {
			ktermios *termios = &tty->termios;
			unsigned int frac = 0;
			unsigned int baud = serial8250_get_baud_rate(port, termios, nullptr);
			unsigned int quot = serial8250_get_divisor(port, baud, &frac);
			unsigned long flags;
			spin_lock_irqsave(&port->lock, flags);
			uart_update_timeout(port, termios->c_cflag, baud);
			serial8250_set_divisor(port, baud, quot, frac);
			serial_port_out(port, UART_LCR, up_to_u8250p(port)->lcr);
			spin_unlock_irqrestore(&port->lock, flags);
		}
	}
	mutex_unlock(&tport->mutex);
	up_write(&tty->termios_rwsem);
	tty_kref_put(tty);
}

namespace {

int fcr_get_rxtrig_bytes(uart_8250_port *up)
{
	const serial8250_config &conf = uart_config[up->port.type];
	unsigned char bytes = conf.rxtrig_bytes[(up->fcr & UART_FCR_R_TRIG_MASK) >> UART_FCR_R_TRIG_SHIFT];
	return bytes ? bytes : -EOPNOTSUPP;
}

int bytes_to_fcr_rxtrig(uart_8250_port *up, unsigned char bytes)
{
	const serial8250_config &conf = uart_config[up->port.type];
	int i;

	if (!conf.rxtrig_bytes[0])
		return -EOPNOTSUPP;
	for (i = 1; i < 4; i++) {
		if (bytes < conf.rxtrig_bytes[i])
			return (i - 1) << UART_FCR_R_TRIG_SHIFT;
	}
	return 3 << UART_FCR_R_TRIG_SHIFT;
}

uart_port *dev_to_uart_port(device *dev)
{
	tty_port *port = static_cast<tty_port *>(dev_get_drvdata(dev));
	uart_state *state = container_of(port, uart_state, port);
	return state->uart_port;
}

bool has_rxtrig(uart_8250_port *up)
{
	return (up->capabilities & UART_CAP_FIFO) && up->port.fifosize > 1;
}

ssize_t rx_trig_bytes_show(device *dev, device_attribute *, char *buf)
{
	uart_port *uport = dev_to_uart_port(dev);
	if (!uport)
		return -EINVAL;
	uart_8250_port *up = up_to_u8250p(uport);
	tty_port *tport = &uport->state->port;
	mutex_lock(&tport->mutex);
	int rxtrig = has_rxtrig(up) ? fcr_get_rxtrig_bytes(up) : -EINVAL;
	mutex_unlock(&tport->mutex);
	if (rxtrig < 0)
		return rxtrig;
	return sysfs_emit(buf, "%d\n", rxtrig);
}

ssize_t rx_trig_bytes_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	unsigned char bytes;
	if (!count)
		return -EINVAL;
	int ret = kstrtou8(buf, 10, &bytes);
	if (ret < 0)
		return ret;
	uart_port *uport = dev_to_uart_port(dev);
	if (!uport)
		return -EINVAL;
	uart_8250_port *up = up_to_u8250p(uport);
	tty_port *tport = &uport->state->port;
	mutex_lock(&tport->mutex);
	if (!has_rxtrig(up)) {
		ret = -EINVAL;
	} else {
		int rxtrig = bytes_to_fcr_rxtrig(up, bytes);
		if (rxtrig < 0) {
			ret = rxtrig;
		} else {
			serial8250_clear_and_reinit_fifos(up);
			up->fcr = static_cast<unsigned char>((up->fcr & ~UART_FCR_R_TRIG_MASK) | rxtrig);
			serial_out(up, UART_FCR, up->fcr);
			ret = 0;
		}
	}
	mutex_unlock(&tport->mutex);
	return ret < 0 ? ret : static_cast<ssize_t>(count);
}

DEVICE_ATTR_RW(rx_trig_bytes);

attribute *serial8250_dev_attrs[] = {&dev_attr_rx_trig_bytes.attr, nullptr};

} // namespace

const attribute_group serial8250_dev_attr_group = {
	.attrs = serial8250_dev_attrs,
};

extern "C" constinit const uart_ops serial8250_pops = {
	.tx_empty = serial8250_tx_empty,
	.set_mctrl = serial8250_set_mctrl,
	.get_mctrl = serial8250_get_mctrl,
	.stop_tx = serial8250_stop_tx,
	.start_tx = serial8250_start_tx,
	.throttle = serial8250_throttle,
	.unthrottle = serial8250_unthrottle,
	.send_xchar = nullptr,
	.stop_rx = serial8250_stop_rx,
	.start_rx = nullptr,
	.enable_ms = serial8250_enable_ms,
	.break_ctl = serial8250_break_ctl,
	.startup = serial8250_startup,
	.shutdown = serial8250_shutdown,
	.flush_buffer = serial8250_flush_buffer,
	.set_termios = serial8250_set_termios,
	.set_ldisc = serial8250_set_ldisc,
	.pm = serial8250_pm,
	.type = serial8250_type,
	.release_port = serial8250_release_port,
	.request_port = serial8250_request_port,
	.config_port = serial8250_config_port,
	.verify_port = serial8250_verify_port,
	.ioctl = nullptr,
	.poll_init = nullptr,
	.poll_put_char = serial8250_put_poll_char,
	.poll_get_char = serial8250_get_poll_char,
};
