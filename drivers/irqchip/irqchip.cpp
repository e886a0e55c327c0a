/*
 * The table of interrupt controllers started from the device tree. The
 * board's tree names the CPU controller and the i8259 pair; a MIPS GIC
 * would have a row here too, but this board's tree never keeps one (the
 * board set-up removes it when the core has none).
 *
 * A row's data points at the controller's start-up function.
 */
#include <vorix/init.h>
#include <vorix/irqchip.h>
#include <vorix/of_irq.h>

namespace {

constexpr of_irq_init_cb_t i8259_init_cb = i8259_of_init;
constexpr of_irq_init_cb_t mips_cpu_init_cb = mips_cpu_irq_of_init;

constexpr struct of_device_id irqchip_row(const char *compatible, const of_irq_init_cb_t *fn)
{
	struct of_device_id id = {};
	for (unsigned i = 0; compatible[i] && i + 1 < sizeof(id.compatible); i++)
		id.compatible[i] = compatible[i];
	id.data = fn;
	return id;
}

} // namespace

extern "C" constinit const struct of_device_id __irqchip_of_table[] = {
	irqchip_row("intel,i8259", &i8259_init_cb),
	irqchip_row("mti,cpu-interrupt-controller", &mips_cpu_init_cb),
	{}, /* irqchip_of_match_end */
};

extern "C" void __init irqchip_init(void)
{
	of_irq_init(__irqchip_of_table);
}

/* CALL SITE: platform_irqchip_probe(pdev), for controllers started as
 * platform drivers, once platform devices exist; no controller of this
 * board is one. */
