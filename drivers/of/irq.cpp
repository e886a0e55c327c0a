/*
 * Interrupt translation in the device tree.
 *
 * A device names its interrupts as specifiers of a fixed number of cells,
 * read by an interrupt parent; nexus nodes on the way ("interrupt-map", for
 * example a PCI bridge routing INTA-INTD) rewrite the specifier until a
 * controller takes it. The result goes to the interrupt-domain layer for a
 * number. At start-up the tree's controllers are set up parents first.
 */
#include <vorix/bitops.h>
#include <vorix/bug.h>
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/irqchip.h>
#include <vorix/irqdomain.h>
#include <vorix/list.h>
#include <vorix/of_irq.h>
#include <vorix/printk.h>
#include <vorix/slab.h>
#include <vorix/string.h>

namespace {

/* Controllers that interpret their own "interrupt-map": the walk stops at
 * them. */
const char *const of_irq_imap_abusers[] = {
	"CBEA,platform-spider-pic",
	"sti,platform-spider-pic",
	"realtek,rtl-intc",
	"fsl,ls1021a-extirq",
	"fsl,ls1043a-extirq",
	"fsl,ls1088a-extirq",
	"renesas,rza1-irqc",
	"pasemi,rootbus",
	nullptr,
};

/* One controller waiting to be set up. */
struct of_intc_desc {
	struct list_head list;
	of_irq_init_cb_t irq_init_cb;
	struct device_node *dev;
	struct device_node *interrupt_parent;
};

} // namespace

extern "C" struct device_node *of_irq_find_parent(struct device_node *child)
{
	struct device_node *p;
	phandle parent;

	if (!child)
		return nullptr;
	do {
		if (of_property_read_u32(child, "interrupt-parent", &parent))
			p = of_get_parent(child);
		else
			p = of_find_node_by_phandle(parent);
		child = p;
	} while (p && !of_get_property(p, "#interrupt-cells", nullptr));
	return p;
}

extern "C" const __be32 *of_irq_parse_imap_parent(const __be32 *imap, int len, struct of_phandle_args *out_irq)
{
	u32 intsize, addrsize;
	struct device_node *np;

	np = of_find_node_by_phandle(be32_to_cpu(*(imap)));
	imap++;
	len--;
	if (!np)
		return nullptr;

	if (of_property_read_u32(np, "#interrupt-cells", &intsize))
		return nullptr;
	if (of_property_read_u32(np, "#address-cells", &addrsize))
		addrsize = 0;

	if (WARN_ON(addrsize + intsize > MAX_PHANDLE_ARGS))
		return nullptr;
	if (len < static_cast<int>(addrsize + intsize))
		return nullptr;

	out_irq->np = np;
	for (u32 i = 0; i < intsize; i++)
		out_irq->args[i] = be32_to_cpu(*(imap + addrsize + i));
	out_irq->args_count = static_cast<int>(intsize);
	return imap + addrsize + intsize;
}

extern "C" int of_irq_parse_raw(const __be32 *addr, struct of_phandle_args *out_irq)
{
	struct device_node *ipar, *tnode, *old = nullptr;
	__be32 initial_match_array[MAX_PHANDLE_ARGS];
	const __be32 *match_array = initial_match_array;
	const __be32 *tmp, dummy_imask[] = {cpu_to_be32(~0u), cpu_to_be32(~0u), cpu_to_be32(~0u),
					    cpu_to_be32(~0u), cpu_to_be32(~0u), cpu_to_be32(~0u),
					    cpu_to_be32(~0u), cpu_to_be32(~0u), cpu_to_be32(~0u),
					    cpu_to_be32(~0u), cpu_to_be32(~0u), cpu_to_be32(~0u),
					    cpu_to_be32(~0u), cpu_to_be32(~0u), cpu_to_be32(~0u),
					    cpu_to_be32(~0u)};
	u32 intsize = 1, addrsize;
	int imaplen, rc = -EINVAL;

	ipar = out_irq->np;

	/* The interrupt size: the first "#interrupt-cells" upwards. */
	do {
		if (!of_property_read_u32(ipar, "#interrupt-cells", &intsize))
			break;
		tnode = ipar;
		ipar = of_irq_find_parent(ipar);
		of_node_put(tnode);
	} while (ipar);
	if (ipar == nullptr)
		goto fail;

	if (out_irq->args_count != static_cast<int>(intsize))
		goto fail;

	/* The address size: "#address-cells" of the parent or an ancestor. */
	old = of_node_get(ipar);
	do {
		tmp = static_cast<const __be32 *>(of_get_property(old, "#address-cells", nullptr));
		tnode = of_get_parent(old);
		of_node_put(old);
		old = tnode;
	} while (old && tmp == nullptr);
	of_node_put(old);
	old = nullptr;
	addrsize = (tmp == nullptr) ? 2 : be32_to_cpu(*tmp);

	if (WARN_ON(addrsize + intsize > MAX_PHANDLE_ARGS)) {
		rc = -EFAULT;
		goto fail;
	}

	for (u32 i = 0; i < addrsize; i++)
		initial_match_array[i] = addr ? addr[i] : 0;
	for (u32 i = 0; i < intsize; i++)
		initial_match_array[addrsize + i] = cpu_to_be32(out_irq->args[i]);

	while (ipar != nullptr) {
		/* A controller that takes the specifier as it is ends the walk. */
		if (of_property_read_bool(ipar, "interrupt-controller") &&
		    (!of_property_present(ipar, "interrupt-map") ||
		     of_device_compatible_match(ipar, of_irq_imap_abusers)))
			return 0;

		if (addrsize && !addr)
			goto fail;

		const __be32 *imap = static_cast<const __be32 *>(of_get_property(ipar, "interrupt-map", &imaplen));
		if (imap == nullptr) {
			/* No map: go up without changing the specifier. */
			struct device_node *newpar = of_irq_find_parent(ipar);
			of_node_put(ipar);
			ipar = newpar;
			continue;
		}
		imaplen /= sizeof(u32);

		const __be32 *imask = static_cast<const __be32 *>(of_get_property(ipar, "interrupt-map-mask", nullptr));
		if (!imask)
			imask = dummy_imask;

		struct device_node *newpar = nullptr;
		bool match = false;
		while (imaplen > static_cast<int>(addrsize + intsize + 1)) {
			match = true;
			for (u32 i = 0; i < addrsize + intsize; i++, imaplen--)
				match &= !((match_array[i] ^ *imap++) & imask[i]);

			struct of_phandle_args parent_args;
			const __be32 *next = of_irq_parse_imap_parent(imap, imaplen, &parent_args);
			if (!next)
				goto fail;
			newpar = parent_args.np;
			/* A disabled controller can never take the interrupt. */
			if (!of_device_is_available(newpar))
				match = false;

			u32 newaddrsize = static_cast<u32>(next - imap) - 1 -
					  static_cast<u32>(parent_args.args_count);
			u32 newintsize = static_cast<u32>(parent_args.args_count);
			imaplen -= static_cast<int>(next - imap);

			if (match) {
				/* The entry's parent part becomes the new match array. */
				match_array = imap + 1;
				addrsize = newaddrsize;
				intsize = newintsize;
				*out_irq = parent_args;
				break;
			}
			imap = next;
			of_node_put(newpar);
			newpar = nullptr;
		}
		if (!match)
			goto fail;

		/* An entry that maps to the node itself ends the walk. */
		if (ipar == newpar) {
			of_node_put(newpar);
			return 0;
		}

		of_node_put(ipar);
		ipar = newpar;
		addr = match_array;
		for (u32 i = 0; i < intsize; i++)
			out_irq->args[i] = be32_to_cpu(*(match_array + addrsize + i));
	}
	rc = -ENOENT;

fail:
	of_node_put(ipar);
	return rc;
}

extern "C" int of_irq_parse_one(struct device_node *device, int index, struct of_phandle_args *out_irq)
{
	struct device_node *p;
	const __be32 *addr;
	u32 intsize;
	int i, res, addr_len;
	__be32 addr_buf[3] = {0};

	addr = static_cast<const __be32 *>(of_get_property(device, "reg", &addr_len));
	if (addr_len > static_cast<int>(sizeof(addr_buf)))
		addr_len = sizeof(addr_buf);
	if (addr)
		memcpy(addr_buf, addr, addr_len);

	res = __of_parse_phandle_with_args(device, "interrupts-extended", "#interrupt-cells", -1, index,
					   out_irq);
	if (!res)
		return of_irq_parse_raw(addr_buf, out_irq);

	p = of_irq_find_parent(device);
	if (p == nullptr)
		return -EINVAL;

	if (of_property_read_u32(p, "#interrupt-cells", &intsize)) {
		res = -EINVAL;
		goto out;
	}
	/* The result record holds at most 16 cells. */
	if (intsize > MAX_PHANDLE_ARGS) {
		res = -EINVAL;
		goto out;
	}

	out_irq->np = p;
	out_irq->args_count = static_cast<int>(intsize);
	for (i = 0; i < static_cast<int>(intsize); i++) {
		res = of_property_read_u32_index(device, "interrupts", static_cast<u32>(index) * intsize + i,
						 out_irq->args + i);
		if (res)
			goto out;
	}

	res = of_irq_parse_raw(addr_buf, out_irq);
out:
	of_node_put(p);
	return res;
}

extern "C" unsigned int irq_of_parse_and_map(struct device_node *dev, int index)
{
	struct of_phandle_args oirq;

	if (of_irq_parse_one(dev, index, &oirq))
		return 0;
	return irq_create_of_mapping(&oirq);
}

extern "C" int of_irq_get(struct device_node *dev, int index)
{
	struct of_phandle_args oirq;
	int rc = of_irq_parse_one(dev, index, &oirq);

	if (rc)
		return rc;

	struct irq_domain *domain = irq_find_host(oirq.np);
	if (!domain)
		rc = -EPROBE_DEFER;
	else
		rc = static_cast<int>(irq_create_of_mapping(&oirq));
	of_node_put(oirq.np);
	return rc;
}

extern "C" int of_irq_get_byname(struct device_node *dev, const char *name)
{
	if (unlikely(!name))
		return -EINVAL;

	int index = of_property_match_string(dev, "interrupt-names", name);
	if (index < 0)
		return index;
	return of_irq_get(dev, index);
}

extern "C" int of_irq_count(struct device_node *dev)
{
	struct of_phandle_args irq;
	int nr = 0;

	while (of_irq_parse_one(dev, nr, &irq) == 0) {
		of_node_put(irq.np);
		nr++;
	}
	return nr;
}

extern "C" int of_irq_to_resource(struct device_node *dev, int index, struct resource *r)
{
	int irq = of_irq_get(dev, index);

	if (irq < 0)
		return irq;

	if (r && irq) {
		const char *name = nullptr;

		memset(r, 0, sizeof(*r));
		/* A name from "interrupt-names", else the node's own. */
		if (of_property_read_string_index(dev, "interrupt-names", index, &name))
			name = of_node_full_name(dev);

		r->start = r->end = static_cast<resource_size_t>(irq);
		r->flags = IORES_TYPE_IRQ | irq_get_trigger_type(static_cast<unsigned int>(irq));
		r->name = name;
	}
	return irq;
}

extern "C" int of_irq_to_resource_table(struct device_node *dev, struct resource *res, int nr_irqs)
{
	int i;

	for (i = 0; i < nr_irqs; i++, res++)
		if (of_irq_to_resource(dev, i, res) <= 0)
			break;
	return i;
}

/*
 * The MSI controller of a node: the first entry of its "msi-parent" list
 * whose controller has a domain for the bus token. The device takes no
 * part in the walk.
 */
extern "C" struct irq_domain *of_msi_get_domain(struct device *, struct device_node *np,
						enum irq_domain_bus_token token)
{
	struct of_phandle_iterator it;
	int err;

	of_for_each_phandle(&it, err, np, "msi-parent", "#msi-cells", 0)
	{
		struct irq_domain *d = irq_find_matching_host(it.node, token);
		if (d) {
			of_node_put(it.node);
			return d;
		}
	}
	return nullptr;
}

/*
 * A device's platform-MSI domain. No device keeps an MSI domain of its
 * own in this system, so the lookup only tells whether one exists.
 * CALL SITE: dev_set_msi_domain(dev, d) once devices carry one.
 */
extern "C" void of_msi_configure(struct device *dev, struct device_node *np)
{
	(void)of_msi_get_domain(dev, np, DOMAIN_BUS_PLATFORM_MSI);
}

/* CALL SITE: of_msi_map_id and of_msi_map_get_device_domain, which walk a
 * device and its parents through "msi-map", once devices have nodes and
 * parents (the driver core). */

extern "C" void __init of_irq_init(const struct of_device_id *matches)
{
	const struct of_device_id *match;
	struct device_node *np, *parent = nullptr;
	struct of_intc_desc *desc, *temp_desc;
	LIST_HEAD(intc_desc_list);
	LIST_HEAD(intc_parent_list);

	for (np = of_find_matching_node_and_match(nullptr, matches, &match); np;
	     np = of_find_matching_node_and_match(np, matches, &match)) {
		if (!of_property_read_bool(np, "interrupt-controller") || !of_device_is_available(np))
			continue;

		if (WARN(!match->data, "of_irq_init: no init function for %s\n", match->compatible))
			continue;

		desc = static_cast<struct of_intc_desc *>(kzalloc(sizeof(struct of_intc_desc), GFP_KERNEL));
		if (!desc) {
			of_node_put(np);
			goto err;
		}

		desc->irq_init_cb = *static_cast<const of_irq_init_cb_t *>(match->data);
		desc->dev = of_node_get(np);
		/* A controller may name its parent in "interrupts-extended". */
		{
			struct of_phandle_args args;
			if (!__of_parse_phandle_with_args(np, "interrupts-extended", "#interrupt-cells", -1, 0,
							  &args))
				desc->interrupt_parent = args.np;
			else
				desc->interrupt_parent = of_irq_find_parent(np);
		}
		if (desc->interrupt_parent == np) {
			of_node_put(desc->interrupt_parent);
			desc->interrupt_parent = nullptr;
		}
		list_add_tail(&desc->list, &intc_desc_list);
	}

	/* Parents first: set up every controller whose parent is ready, then
	 * take the oldest ready one as the next parent. */
	while (!list_empty(&intc_desc_list)) {
		list_for_each_entry_safe(desc, temp_desc, &intc_desc_list, list) {
			if (desc->interrupt_parent != parent)
				continue;

			list_del(&desc->list);

			set_bit(OF_POPULATED, &desc->dev->_flags);
			int ret = desc->irq_init_cb(desc->dev, desc->interrupt_parent);
			if (ret) {
				pr_err("OF: %s: Failed to init %pOF (%p), parent %p\n", __func__, desc->dev,
				       desc->dev, desc->interrupt_parent);
				clear_bit(OF_POPULATED, &desc->dev->_flags);
				of_node_put(desc->interrupt_parent);
				of_node_put(desc->dev);
				kfree(desc);
				continue;
			}
			list_add_tail(&desc->list, &intc_parent_list);
		}

		desc = list_first_entry_or_null(&intc_parent_list, struct of_intc_desc, list);
		if (!desc) {
			pr_err("OF: of_irq_init: children remain, but no parents\n");
			break;
		}
		list_del(&desc->list);
		parent = desc->dev;
		kfree(desc);
	}

	list_for_each_entry_safe(desc, temp_desc, &intc_parent_list, list) {
		list_del(&desc->list);
		kfree(desc);
	}
err:
	list_for_each_entry_safe(desc, temp_desc, &intc_desc_list, list) {
		list_del(&desc->list);
		of_node_put(desc->dev);
		kfree(desc);
	}
}
