/*
 * A recording interrupt controller for the interrupt-core tests: every
 * method it is given appends an event to a log the test compares, and a
 * test line (a number with this chip and a flow handler) is set up and
 * taken down around each case.
 */
#pragma once

#include <vorix/interrupt.h>
#include <vorix/irq.h>
#include <vorix/irqdesc.h>
#include <vorix/ktest.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace irq_test {

enum ev : u8 {
	EV_NONE,
	EV_MASK,
	EV_UNMASK,
	EV_ACK,
	EV_MASK_ACK,
	EV_EOI,
	EV_RETRIGGER,
	EV_SET_TYPE,
	EV_SET_AFFINITY,
	EV_REQ_RES,
	EV_REL_RES,
	EV_SET_WAKE,
};

struct rec_log {
	ev events[32];
	unsigned int n;
	unsigned int last_type;      /* of the last irq_set_type */
	unsigned long last_affinity; /* of the last irq_set_affinity */
	int retrigger_ret;           /* what irq_retrigger answers */
};

extern rec_log rec;

void rec_reset();

/* The chip's methods, to fill copies of the chip with. */
void rec_mask(struct irq_data *d);
void rec_unmask(struct irq_data *d);
void rec_ack(struct irq_data *d);
void rec_mask_ack(struct irq_data *d);
void rec_eoi(struct irq_data *d);
int rec_retrigger(struct irq_data *d);
int rec_set_type(struct irq_data *d, unsigned int type);
int rec_set_affinity(struct irq_data *d, const struct cpumask *mask, bool force);
int rec_request_resources(struct irq_data *d);
void rec_release_resources(struct irq_data *d);

/* A chip with mask, unmask, ack, eoi, retrigger, set_type and resources;
 * tests copy it and change flags or slots. */
struct irq_chip rec_chip_template();

/* Expects the log to hold exactly `want`, in order. */
template <unsigned N>
void expect_log(ktest *t, const char *what, const ev (&want)[N])
{
	bool same = rec.n == N;
	for (unsigned i = 0; same && i < N; i++)
		same = rec.events[i] == want[i];
	if (!same) {
		char have[96] = "", exp[96] = "";
		for (unsigned i = 0; i < rec.n && i < 32; i++)
			snprintf(have + strlen(have), sizeof(have) - strlen(have), " %u", rec.events[i]);
		for (unsigned i = 0; i < N; i++)
			snprintf(exp + strlen(exp), sizeof(exp) - strlen(exp), " %u", want[i]);
		ktest_fail(t, __FILE__, __LINE__, "%s: log [%s ] want [%s ]", what, have, exp);
	}
}

void expect_empty_log(ktest *t, const char *what);

/*
 * One interrupt number from the top of the space with `chip` and `flow`,
 * requestable; everything installed on it is removed and the number freed
 * on the way out.
 */
class test_line {
public:
	test_line(const struct irq_chip *chip, irq_flow_handler_t flow);
	~test_line();
	test_line(const test_line &) = delete;
	test_line &operator=(const test_line &) = delete;

	bool ok() const { return irq_ > 0; }
	unsigned int irq() const { return static_cast<unsigned int>(irq_); }
	struct irq_desc *desc() const { return irq_to_desc(irq()); }
	/* Delivers one event to the line's flow handler as a controller's
	 * dispatch would: in hard-interrupt context, interrupts off. */
	void fire() const;

private:
	int irq_;
};

/* Handlers that count their calls and answer a fixed result. */
struct counting_dev {
	unsigned int calls;
	irqreturn_t ret;
	void (*hook)(counting_dev *dev); /* run inside the handler, or null */
	unsigned int order;              /* sequence number of the last call */
};
irqreturn_t counting_handler(int irq, void *dev_id);
extern unsigned int handler_sequence;

} // namespace irq_test
