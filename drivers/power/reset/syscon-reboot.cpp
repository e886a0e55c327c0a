/*
 * Restart through a register of a system controller: the device tree's
 * "syscon-reboot" node names the controller (regmap), the register (offset)
 * and the value to write (value, or mask when value is absent).
 */
#include <asm/io.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/notifier.h>
#include <vorix/of.h>
#include <vorix/printk.h>
#include <vorix/reboot.h>

namespace {

struct syscon_reboot_context {
	struct notifier_block restart_handler;
	void __iomem *reg;
	u32 mask;
	u32 value;
	bool big_endian;
};

constinit syscon_reboot_context ctx = {};

int syscon_restart_handle(struct notifier_block *, unsigned long, void *)
{
	/* A full 32-bit store: the board resets on the whole word. */
	u32 v = ctx.value & ctx.mask;
	if (ctx.mask != 0xffffffff) {
		u32 old = ctx.big_endian ? __raw_readl(ctx.reg) : readl(ctx.reg);
		v |= old & ~ctx.mask;
	}
	if (ctx.big_endian)
		__raw_writel(v, ctx.reg);
	else
		writel(v, ctx.reg);
	return NOTIFIER_DONE;
}

} // namespace

/*
 * Finds the node and registers the restart handler. Called by the
 * architecture set-up as soon as the device tree is unflattened, so that
 * every later restart (a test run's end, a panic with a restart time-out)
 * can reset the board.
 */
extern "C" int __init syscon_reboot_init(void)
{
	struct device_node *np = of_find_compatible_node(nullptr, nullptr, "syscon-reboot");
	if (!np)
		return -ENODEV;

	struct device_node *syscon = of_parse_phandle(np, "regmap", 0);
	if (!syscon)
		syscon = of_get_parent(np);
	u32 base, offset;
	/* The controller sits on the root bus, whose addresses are physical. */
	if (!syscon || of_property_read_u32_index(syscon, "reg", 0, &base) ||
	    of_property_read_u32(np, "offset", &offset)) {
		pr_err("syscon-reboot: can't read the reboot register\n");
		return -EINVAL;
	}
	if (of_property_read_u32(np, "value", &ctx.value)) {
		if (of_property_read_u32(np, "mask", &ctx.value))
			return -EINVAL;
		ctx.mask = 0xffffffff;
	} else if (of_property_read_u32(np, "mask", &ctx.mask)) {
		ctx.mask = 0xffffffff;
	}
	/* "native-endian" registers are big-endian on this processor. */
	ctx.big_endian = of_property_read_bool(syscon, "native-endian") ||
			 of_property_read_bool(syscon, "big-endian");
	ctx.reg = ioremap(base + offset, 4);
	ctx.restart_handler.notifier_call = syscon_restart_handle;
	ctx.restart_handler.priority = 192;
	int err = register_restart_handler(&ctx.restart_handler);
	if (err)
		pr_err("syscon-reboot: can't register restart notifier (err=%d)\n", err);
	return err;
}
