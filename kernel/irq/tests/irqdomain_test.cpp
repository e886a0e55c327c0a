/*
 * Interrupt domains: naming, mapping and its type rules, the reverse map,
 * the default domain and hierarchies.
 */
#include <vorix/irqdomain.h>
#include <vorix/ktest.h>
#include <vorix/slab.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "irq_test_chip.h"

using namespace irq_test;

namespace {

constinit struct irq_chip domain_chip = {};

int test_map(struct irq_domain *, unsigned int virq, unsigned long hw)
{
	/* hwirq 3 is refused quietly, 4 loudly. */
	if (hw == 3)
		return -EPERM;
	if (hw == 4)
		return -EIO;
	irq_set_chip_and_handler(virq, &domain_chip, handle_simple_irq);
	return 0;
}

/* Hands the type cell over unmasked, as a careless controller would. */
int raw_translate(struct irq_domain *, struct irq_fwspec *fwspec, unsigned long *hwirq, unsigned int *type)
{
	*hwirq = fwspec->param[0];
	*type = fwspec->param[1];
	return 0;
}

constinit const struct irq_domain_ops test_ops = {
	.map = test_map,
	.xlate = irq_domain_xlate_twocell,
	.translate = raw_translate,
};

/* A linear domain of `size` entries on a named firmware node. */
class test_domain {
public:
	explicit test_domain(unsigned int size, const char *name = "irqdomain-test")
	{
		domain_chip = rec_chip_template();
		fwnode_ = irq_domain_alloc_named_fwnode(name);
		if (fwnode_)
			d_ = irq_domain_create_linear(fwnode_, size, &test_ops, nullptr);
	}
	~test_domain()
	{
		for (unsigned long hw = 0; d_ && hw < 2048; hw++) {
			unsigned int virq = irq_find_mapping(d_, hw);
			if (virq)
				irq_dispose_mapping(virq);
		}
		if (d_)
			irq_domain_remove(d_);
		if (fwnode_)
			irq_domain_free_fwnode(fwnode_);
	}
	test_domain(const test_domain &) = delete;
	test_domain &operator=(const test_domain &) = delete;

	struct irq_domain *d() const { return d_; }
	struct fwnode_handle *fwnode() const { return fwnode_; }

private:
	struct fwnode_handle *fwnode_ = nullptr;
	struct irq_domain *d_ = nullptr;
};

unsigned int map_spec(struct fwnode_handle *fwnode, u32 hw, u32 type)
{
	struct irq_fwspec spec = {};
	spec.fwnode = fwnode;
	spec.param_count = 2;
	spec.param[0] = hw;
	spec.param[1] = type;
	return irq_create_fwspec_mapping(&spec);
}

void a_specifier_maps_once_and_keeps_its_type(ktest *t)
{
	test_domain td(16);
	KASSERT_TRUE(t, td.d() != nullptr);

	unsigned int virq = map_spec(td.fwnode(), 5, IRQ_TYPE_LEVEL_HIGH);
	KASSERT_TRUE(t, virq != 0);
	KEXPECT_EQ(t, irq_get_trigger_type(virq), IRQ_TYPE_LEVEL_HIGH);
	KEXPECT_EQ(t, irq_find_mapping(td.d(), 5), virq);
	KEXPECT_EQ(t, td.d()->mapcount, 1u);
	/* Recorded, not programmed: the controller learns it at request. */
	KEXPECT_EQ(t, rec.n, 0u);

	static const struct {
		const char *what;
		u32 type;
		bool same;
		const char *message;
	} cases[] = {
		{"same type", IRQ_TYPE_LEVEL_HIGH, true, nullptr},
		{"no type", IRQ_TYPE_NONE, true, nullptr},
		{"other type", IRQ_TYPE_EDGE_RISING, false, "irq: type mismatch, failed to map hwirq-5 for "},
		{"bits above the sense mask", IRQ_TYPE_LEVEL_HIGH | 0x10, true, "cut here"},
	};
	for (const auto &c : cases) {
		u64 mark = ktest_log_mark();
		unsigned int got = map_spec(td.fwnode(), 5, c.type);
		if ((c.same ? got != virq : got != 0) ||
		    (c.message && ktest_logged_since(mark, c.message) != 1))
			ktest_fail(t, __FILE__, __LINE__, "%s: got %u (first %u)", c.what, got, virq);
	}
	KEXPECT_EQ(t, td.d()->mapcount, 1u);

	irq_dispose_mapping(virq);
	KEXPECT_EQ(t, irq_find_mapping(td.d(), 5), 0u);
	KEXPECT_EQ(t, td.d()->mapcount, 0u);
}

void domains_are_named_after_their_node(ktest *t)
{
	struct fwnode_handle *named = __irq_domain_alloc_fwnode(IRQCHIP_FWNODE_NAMED_ID, 3, "pic", nullptr);
	KASSERT_TRUE(t, named != nullptr);
	struct irq_domain *a = irq_domain_create_linear(named, 4, &test_ops, nullptr);
	KASSERT_TRUE(t, a != nullptr);
	KEXPECT_STREQ(t, a->name, "pic-3");
	irq_domain_update_bus_token(a, DOMAIN_BUS_WIRED);
	KEXPECT_STREQ(t, a->name, "pic-3-1");
	irq_domain_remove(a);
	irq_domain_free_fwnode(named);

	/* Without a node: "unknown-%d", counting up. */
	struct irq_domain *u1 = irq_domain_create_linear(nullptr, 4, &test_ops, nullptr);
	struct irq_domain *u2 = irq_domain_create_linear(nullptr, 4, &test_ops, nullptr);
	KASSERT_TRUE(t, u1 != nullptr && u2 != nullptr);
	int n1 = 0, n2 = 0;
	KEXPECT_EQ(t, sscanf(u1->name, "unknown-%d", &n1), 1);
	KEXPECT_EQ(t, sscanf(u2->name, "unknown-%d", &n2), 1);
	KEXPECT_EQ(t, n2, n1 + 1);
	irq_domain_remove(u2);
	irq_domain_remove(u1);

	/* A device-tree node: its path with ':' for '/'. */
	struct device_node *rtc = of_find_compatible_node(nullptr, nullptr, "motorola,mc146818");
	KASSERT_TRUE(t, rtc != nullptr);
	struct irq_domain *o = irq_domain_create_linear(of_fwnode_handle(rtc), 4, &test_ops, nullptr);
	KASSERT_TRUE(t, o != nullptr);
	KEXPECT_STREQ(t, o->name, ":isa:rtc@70");
	irq_domain_remove(o);
}

void association_checks_the_hardware_number(ktest *t)
{
	test_domain td(4);
	KASSERT_TRUE(t, td.d() != nullptr);
	int virq = irq_alloc_descs(-1, 192, 1, 0);
	KASSERT_TRUE(t, virq > 0);

	u64 mark = ktest_log_mark();
	KEXPECT_EQ(t, irq_domain_associate(td.d(), static_cast<unsigned int>(virq), 4), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "error: hwirq 0x4 is too large for irqdomain-test"), 1);

	/* A map that refuses with -EPERM does so silently, others are logged. */
	mark = ktest_log_mark();
	KEXPECT_EQ(t, irq_domain_associate(td.d(), static_cast<unsigned int>(virq), 3), -EPERM);
	KEXPECT_EQ(t, ktest_logged_since(mark, "didn't like"), 0);
	KEXPECT_EQ(t, irq_domain_associate(td.d(), static_cast<unsigned int>(virq), 0), 0);
	KEXPECT_EQ(t, irq_find_mapping(td.d(), 0), static_cast<unsigned int>(virq));
	KEXPECT_FALSE(t, irq_check_status_bit(static_cast<unsigned int>(virq), IRQ_NOREQUEST));

	mark = ktest_log_mark();
	KEXPECT_EQ(t, irq_domain_associate(td.d(), static_cast<unsigned int>(virq), 1), -EINVAL);
	KEXPECT_EQ(t, ktest_logged_since(mark, "is already associated"), 1);
	KEXPECT_EQ(t, irq_create_mapping(td.d(), 0), static_cast<unsigned int>(virq));
	KEXPECT_EQ(t, irq_create_mapping(td.d(), 3), 0u);
	KEXPECT_EQ(t, irq_find_mapping(td.d(), 3), 0u);
}

void large_hardware_numbers_use_the_tree(ktest *t)
{
	struct fwnode_handle *fw = irq_domain_alloc_named_fwnode("irqdomain-tree");
	KASSERT_TRUE(t, fw != nullptr);
	struct irq_domain *d = irq_domain_create_tree(fw, &test_ops, nullptr);
	KASSERT_TRUE(t, d != nullptr);
	KEXPECT_EQ(t, d->revmap_size, 0u);

	unsigned int virq = irq_create_mapping(d, 1000);
	KASSERT_TRUE(t, virq != 0);
	KEXPECT_EQ(t, irq_find_mapping(d, 1000), virq);
	KEXPECT_EQ(t, irq_find_mapping(d, 999), 0u);
	KEXPECT_EQ(t, irq_create_mapping(d, 1000), virq);
	irq_dispose_mapping(virq);
	KEXPECT_EQ(t, irq_find_mapping(d, 1000), 0u);
	irq_domain_remove(d);
	irq_domain_free_fwnode(fw);
}

void removing_the_default_domain_clears_it(ktest *t)
{
	struct irq_domain *saved = irq_get_default_host();
	struct irq_domain *d = irq_domain_create_linear(nullptr, 2, &test_ops, nullptr);
	KASSERT_TRUE(t, d != nullptr);
	irq_set_default_host(d);
	KEXPECT_TRUE(t, irq_get_default_host() == d);
	irq_domain_remove(d);
	KEXPECT_TRUE(t, irq_get_default_host() == nullptr);
	irq_set_default_host(saved);
}

/* A two-level hierarchy whose parent level disconnects itself. */
int parent_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *)
{
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_disconnect_hierarchy(d, virq + i);
	return 0;
}

int child_alloc(struct irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < nr; i++)
		irq_domain_set_info(d, virq + i, 7 + i, &domain_chip, nullptr, handle_simple_irq, nullptr,
				    nullptr);
	return 0;
}

constinit const struct irq_domain_ops parent_ops = {
	.alloc = parent_alloc,
	.free = irq_domain_free_irqs_common,
};

constinit const struct irq_domain_ops child_ops = {
	.alloc = child_alloc,
	.free = irq_domain_free_irqs_top,
};

void a_disconnected_level_is_trimmed(ktest *t)
{
	domain_chip = rec_chip_template();
	struct fwnode_handle *pf = irq_domain_alloc_named_fwnode("trim-parent");
	struct fwnode_handle *cf = irq_domain_alloc_named_fwnode("trim-child");
	KASSERT_TRUE(t, pf && cf);
	struct irq_domain *parent = irq_domain_create_hierarchy(nullptr, 0, 16, pf, &parent_ops, nullptr);
	KASSERT_TRUE(t, parent != nullptr);
	struct irq_domain *child = irq_domain_create_hierarchy(parent, 0, 16, cf, &child_ops, nullptr);
	KASSERT_TRUE(t, child != nullptr);
	KEXPECT_TRUE(t, child->root == parent);

	u64 mark = ktest_log_mark();
	int virq = irq_domain_alloc_irqs(child, 1, 0, nullptr);
	KASSERT_TRUE(t, virq > 0);
	char msg[64];
	snprintf(msg, sizeof(msg), "irq: IRQ%d: trimming hierarchy from trim-parent", virq);
	KEXPECT_EQ(t, ktest_logged_since(mark, msg), 1);
	struct irq_data *d = irq_get_irq_data(static_cast<unsigned int>(virq));
	KEXPECT_TRUE(t, d->parent_data == nullptr);
	KEXPECT_TRUE(t, d->domain == child);
	KEXPECT_EQ(t, irq_find_mapping(child, 7), static_cast<unsigned int>(virq));
	KEXPECT_EQ(t, parent->mapcount, 0u);

	irq_domain_free_irqs(static_cast<unsigned int>(virq), 1);
	KEXPECT_EQ(t, irq_find_mapping(child, 7), 0u);
	KEXPECT_EQ(t, child->mapcount, 0u);

	irq_domain_remove(child);
	irq_domain_remove(parent);
	irq_domain_free_fwnode(cf);
	irq_domain_free_fwnode(pf);
}

void freeing_a_line_without_domain_only_warns(ktest *t)
{
	int virq = irq_alloc_descs(-1, 192, 1, 0);
	KASSERT_TRUE(t, virq > 0);
	u64 mark = ktest_log_mark();
	irq_domain_free_irqs(static_cast<unsigned int>(virq), 1);
	KEXPECT_EQ(t, ktest_logged_since(mark, "NULL pointer, cannot free irq"), 1);
	KEXPECT_EQ(t, irq_get_next_irq(static_cast<unsigned int>(virq)), static_cast<unsigned int>(virq));
	irq_free_descs(static_cast<unsigned int>(virq), 1);
}

void translators_read_their_cells(ktest *t)
{
	static const struct {
		const char *what;
		int (*xlate)(struct irq_domain *, struct device_node *, const u32 *, unsigned int,
			     unsigned long *, unsigned int *);
		unsigned int count;
		int want;
		unsigned long hwirq;
		unsigned int type;
	} cases[] = {
		{"one cell", irq_domain_xlate_onecell, 1, 0, 9, IRQ_TYPE_NONE},
		{"two cells", irq_domain_xlate_twocell, 2, 0, 9, IRQ_TYPE_LEVEL_LOW},
		{"two cells, one given", irq_domain_xlate_twocell, 1, -EINVAL, 0, 0},
		{"one or two, two given", irq_domain_xlate_onetwocell, 2, 0, 9, IRQ_TYPE_LEVEL_LOW},
		{"one or two, one given", irq_domain_xlate_onetwocell, 1, 0, 9, IRQ_TYPE_NONE},
		{"one cell, none given", irq_domain_xlate_onecell, 0, -EINVAL, 0, 0},
	};
	const u32 cells[] = {9, 0x18};
	for (const auto &c : cases) {
		unsigned long hwirq = 0;
		unsigned int type = 0;
		int ret = c.xlate(nullptr, nullptr, cells, c.count, &hwirq, &type);
		if (ret != c.want || (!ret && (hwirq != c.hwirq || type != c.type)))
			ktest_fail(t, __FILE__, __LINE__, "%s: %d hwirq %lu type %u", c.what, ret, hwirq, type);
	}
}

const ktest_case cases[] = {
	KTEST_CASE(a_specifier_maps_once_and_keeps_its_type),
	KTEST_CASE(domains_are_named_after_their_node),
	KTEST_CASE(association_checks_the_hardware_number),
	KTEST_CASE(large_hardware_numbers_use_the_tree),
	KTEST_CASE(removing_the_default_domain_clears_it),
	KTEST_CASE(a_disconnected_level_is_trimmed),
	KTEST_CASE(freeing_a_line_without_domain_only_warns),
	KTEST_CASE(translators_read_their_cells),
	{},
};

} // namespace

KTEST_SUITE(irqdomain, KTEST_LATE, cases);
