/*
 * Interrupt translation: the board's own tree as start-up left it, then a
 * test tree with a nexus, disabled controllers and controllers to start.
 */
#include <vorix/irqchip.h>
#include <vorix/irqdomain.h>
#include <vorix/ktest.h>
#include <vorix/of_irq.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "of_test_tree.h"

extern "C" const u8 of_irq_test_dtb[];

namespace {

/* ---- the board -------------------------------------------------------- */

void board_rtc_is_i8259_input_8(ktest *t)
{
	struct device_node *rtc = of_find_compatible_node(nullptr, nullptr, "motorola,mc146818");
	KASSERT_TRUE(t, rtc != nullptr);

	struct of_phandle_args args;
	KASSERT_EQ(t, of_irq_parse_one(rtc, 0, &args), 0);
	KEXPECT_TRUE(t, of_device_is_compatible(args.np, "intel,i8259") > 0);
	KEXPECT_EQ(t, args.args_count, 1);
	KEXPECT_EQ(t, args.args[0], 8u);

	KEXPECT_EQ(t, irq_of_parse_and_map(rtc, 0), 8u);
	KEXPECT_EQ(t, of_irq_get(rtc, 0), 8);
	KEXPECT_EQ(t, of_irq_count(rtc), 1);
	KEXPECT_EQ(t, irq_of_parse_and_map(rtc, 1), 0u);

	struct resource r;
	KEXPECT_EQ(t, of_irq_to_resource(rtc, 0, &r), 8);
	KEXPECT_EQ(t, r.start, 8u);
	KEXPECT_EQ(t, r.end, 8u);
	KEXPECT_EQ(t, r.flags & IORES_TYPE_MASK, IORES_TYPE_IRQ);
	KEXPECT_STREQ(t, r.name, "rtc@70");
}

void board_i8259_hangs_off_cpu_line_2(ktest *t)
{
	struct device_node *pic = of_find_compatible_node(nullptr, nullptr, "intel,i8259");
	KASSERT_TRUE(t, pic != nullptr);
	KEXPECT_TRUE(t, of_device_is_compatible(of_irq_find_parent(pic), "mti,cpu-interrupt-controller") > 0);
	KEXPECT_EQ(t, irq_of_parse_and_map(pic, 0), 18u);
	KEXPECT_TRUE(t, of_node_check_flag(pic, OF_POPULATED));
	/* The cascade: a chained line, not requestable. */
	KEXPECT_EQ(t, can_request_irq(18, IRQRF_SHARED), 0);
}

/* ---- the test tree ---------------------------------------------------- */

int test_map(struct irq_domain *, unsigned int virq, unsigned long)
{
	irq_set_chip_and_handler(virq, &dummy_irq_chip, handle_simple_irq);
	return 0;
}

constinit const struct irq_domain_ops test_intc_ops = {
	.map = test_map,
	.xlate = irq_domain_xlate_twocell,
};

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

void parse_follows_parents_and_maps(ktest *t)
{
	of_test::test_tree tree(of_irq_test_dtb);
	KASSERT_TRUE(t, tree.ok());
	struct device_node *intc = node("/interrupt-controller@100");
	KASSERT_TRUE(t, intc != nullptr);

	static const struct {
		const char *path;
		int index;
		int want;
		u32 hwirq, type;
	} cases[] = {
		{"/pci@1000/dev@2,0", 0, 0, 20, 4},
		{"/pci@1000/dev@2,1", 0, 0, 21, 8},
		{"/pci@1000/dev@3,0", 0, -EINVAL, 0, 0}, /* routed to a disabled controller */
		{"/pci@1000/dev@4,0", 0, -EINVAL, 0, 0}, /* no entry for its slot */
		{"/three@300", 0, 0, 1, 4},
		{"/three@300", 2, 0, 3, 1},
		{"/three@300", 3, -EOVERFLOW, 0, 0}, /* past its "interrupts" */
		{"/extended@400", 0, 0, 7, 8},
		{"/no-parent@500", 0, -EINVAL, 0, 0},
	};
	for (const auto &c : cases) {
		struct device_node *np = node(c.path);
		struct of_phandle_args args = {};
		if (!np) {
			ktest_fail(t, __FILE__, __LINE__, "%s: no such node", c.path);
			continue;
		}
		int ret = of_irq_parse_one(np, c.index, &args);
		if (ret != c.want ||
		    (!ret && (args.np != intc || args.args_count != 2 || args.args[0] != c.hwirq ||
			      args.args[1] != c.type)))
			ktest_fail(t, __FILE__, __LINE__, "%s[%d]: %d, %u cells (%u %u)", c.path, c.index, ret,
				   args.args_count, args.args[0], args.args[1]);
	}
	KEXPECT_EQ(t, of_irq_count(node("/three@300")), 3);
	KEXPECT_EQ(t, of_irq_count(node("/pci@1000/dev@3,0")), 0);

	/* A specifier whose size is not the controller's. */
	struct of_phandle_args bad = {};
	bad.np = intc;
	bad.args_count = 1;
	bad.args[0] = 5;
	KEXPECT_EQ(t, of_irq_parse_raw(nullptr, &bad), -EINVAL);

	/* No domain for the controller yet: try again later. */
	KEXPECT_EQ(t, of_irq_get(node("/extended@400"), 0), -EPROBE_DEFER);
	KEXPECT_EQ(t, irq_of_parse_and_map(node("/extended@400"), 0), 0u);

	struct irq_domain *d = irq_domain_add_linear(intc, 64, &test_intc_ops, nullptr);
	KASSERT_TRUE(t, d != nullptr);

	struct device_node *three = node("/three@300");
	int a = of_irq_get(three, 0);
	KEXPECT_GT(t, a, 0);
	KEXPECT_EQ(t, irq_get_trigger_type(static_cast<unsigned int>(a)), IRQ_TYPE_LEVEL_HIGH);
	KEXPECT_EQ(t, irq_find_mapping(d, 1), static_cast<unsigned int>(a));
	int c = of_irq_get_byname(three, "c");
	KEXPECT_GT(t, c, 0);
	KEXPECT_EQ(t, irq_get_trigger_type(static_cast<unsigned int>(c)), IRQ_TYPE_EDGE_RISING);
	KEXPECT_EQ(t, of_irq_get_byname(three, nullptr), -EINVAL);
	KEXPECT_LT(t, of_irq_get_byname(three, "d"), 0);

	struct resource res[4] = {};
	KEXPECT_EQ(t, of_irq_to_resource_table(three, res, 4), 3);
	KEXPECT_STREQ(t, res[1].name, "b");
	KEXPECT_EQ(t, res[2].flags & IRQ_TYPE_SENSE_MASK, IRQ_TYPE_EDGE_RISING);

	/* The same hardware number asked for with another type. */
	struct of_phandle_args other = {};
	other.np = intc;
	other.args_count = 2;
	other.args[0] = 1;
	other.args[1] = IRQ_TYPE_EDGE_RISING;
	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, irq_create_of_mapping(&other), 0u);
	KEXPECT_EQ(t, ktest_logged_since(mark, "irq: type mismatch, failed to map hwirq-1 for "), 1);

	for (unsigned long hw = 0; hw < 64; hw++) {
		unsigned int virq = irq_find_mapping(d, hw);
		if (virq)
			irq_dispose_mapping(virq);
	}
	irq_domain_remove(d);
}

void msi_parent_is_the_first_with_a_domain_for_the_token(ktest *t)
{
	of_test::test_tree tree(of_irq_test_dtb);
	KASSERT_TRUE(t, tree.ok());
	struct device_node *user = node("/msi-user@800");
	KASSERT_TRUE(t, user != nullptr);

	/* No domains yet. */
	KEXPECT_TRUE(t, of_msi_get_domain(nullptr, user, DOMAIN_BUS_ANY) == nullptr);

	struct irq_domain *wired = irq_domain_add_linear(node("/msi@600"), 4, &test_intc_ops, nullptr);
	struct irq_domain *plat = irq_domain_add_linear(node("/msi@700"), 4, &test_intc_ops, nullptr);
	KASSERT_TRUE(t, wired && plat);
	irq_domain_update_bus_token(wired, DOMAIN_BUS_WIRED);
	irq_domain_update_bus_token(plat, DOMAIN_BUS_PLATFORM_MSI);

	static const struct {
		enum irq_domain_bus_token token;
		int want; /* 0: none, 1: the wired one, 2: the platform-MSI one */
	} cases[] = {
		{DOMAIN_BUS_ANY, 1},
		{DOMAIN_BUS_WIRED, 1},
		{DOMAIN_BUS_PLATFORM_MSI, 2},
		{DOMAIN_BUS_PCI_MSI, 0},
	};
	for (const auto &c : cases) {
		struct irq_domain *got = of_msi_get_domain(nullptr, user, c.token);
		struct irq_domain *want = c.want == 1 ? wired : c.want == 2 ? plat : nullptr;
		if (got != want)
			ktest_fail(t, __FILE__, __LINE__, "token %d: domain %p, want %p", c.token, got, want);
	}
	/* A node without "msi-parent" has none. */
	KEXPECT_TRUE(t, of_msi_get_domain(nullptr, node("/three@300"), DOMAIN_BUS_ANY) == nullptr);

	irq_domain_remove(plat);
	irq_domain_remove(wired);
}

/* The start-up order of the test tree's controllers. */
constinit char started[4][16];
constinit int nstarted;

int record_start(struct device_node *np, struct device_node *)
{
	if (nstarted < 4)
		strscpy(started[nstarted], np->full_name, sizeof(started[0]));
	nstarted++;
	return 0;
}

constexpr of_irq_init_cb_t record_cb = record_start;

constexpr struct of_device_id start_row(const char *compatible)
{
	struct of_device_id id = {};
	for (unsigned i = 0; compatible[i]; i++)
		id.compatible[i] = compatible[i];
	id.data = &record_cb;
	return id;
}

constexpr struct of_device_id start_table[] = {
	start_row("vorix,test-orphan"),
	start_row("vorix,test-child"),
	start_row("vorix,test-root"),
	{},
};

void controllers_start_parents_first(ktest *t)
{
	of_test::test_tree tree(of_irq_test_dtb);
	KASSERT_TRUE(t, tree.ok());
	nstarted = 0;

	u64 mark = ktest_log_mark();
	of_irq_init(start_table);
	KEXPECT_EQ(t, nstarted, 2);
	KEXPECT_STREQ(t, started[0], "root");
	KEXPECT_STREQ(t, started[1], "child");
	/* The orphan's parent is no controller of the table. */
	KEXPECT_EQ(t, ktest_logged_since(mark, "OF: of_irq_init: children remain, but no parents"), 1);
	KEXPECT_TRUE(t, of_node_check_flag(node("/start/root"), OF_POPULATED));
	KEXPECT_FALSE(t, of_node_check_flag(node("/start/orphan"), OF_POPULATED));
}

const ktest_case cases[] = {
	KTEST_CASE(board_rtc_is_i8259_input_8),
	KTEST_CASE(board_i8259_hangs_off_cpu_line_2),
	KTEST_CASE(parse_follows_parents_and_maps),
	KTEST_CASE(msi_parent_is_the_first_with_a_domain_for_the_token),
	KTEST_CASE(controllers_start_parents_first),
	{},
};

} // namespace

KTEST_SUITE(of_irq, KTEST_LATE, cases);
