/*
 * Saving and restoring a function's configuration across resets and power
 * transitions: the 64-byte header, the PCI Express, PCI-X and latency
 * tolerance control registers, and the virtual-channel set-up. The
 * capability buffers are allocated when the function is set up, so a save
 * never allocates.
 */
#include <asm/delay.h>
#include <vorix/errno.h>
#include <vorix/kernel.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "pci.h"

namespace {

constexpr int pcie_saved_regs[] = {PCI_EXP_DEVCTL, PCI_EXP_LNKCTL, PCI_EXP_SLTCTL, PCI_EXP_RTCTL,
				   PCI_EXP_DEVCTL2, PCI_EXP_LNKCTL2, PCI_EXP_LNKCTL2 + 8};
constexpr unsigned int pcie_save_size = sizeof(u16) * ARRAY_SIZE(pcie_saved_regs);
static_assert(pcie_save_size == 14);

struct pci_cap_saved_state *find_saved(struct pci_dev *dev, u16 cap, bool extended)
{
	struct pci_cap_saved_state *s;
	list_for_each_entry(s, &dev->saved_cap_space, next) {
		if (s->cap.cap_extended == extended && s->cap.cap_nr == cap)
			return s;
	}
	return nullptr;
}

int add_save_buffer(struct pci_dev *dev, u16 cap, unsigned int size, bool extended)
{
	int pos = extended ? pci_find_ext_capability(dev, cap) : pci_find_capability(dev, cap);
	if (!pos)
		return 0;
	auto *s = static_cast<struct pci_cap_saved_state *>(
		kzalloc(sizeof(struct pci_cap_saved_state) + size, GFP_KERNEL));
	if (!s)
		return -ENOMEM;
	s->cap.cap_nr = cap;
	s->cap.cap_extended = extended;
	s->cap.size = size;
	list_add(&s->next, &dev->saved_cap_space);
	return 0;
}

/* ---- Header dwords ---------------------------------------------------- */

void restore_config_dword(struct pci_dev *dev, int offset, u32 saved, int retry, bool force)
{
	u32 val;
	pci_read_config_dword(dev, offset, &val);
	if (!force && val == saved)
		return;
	for (;;) {
		pci_write_config_dword(dev, offset, saved);
		if (retry-- <= 0)
			return;
		pci_read_config_dword(dev, offset, &val);
		if (val == saved)
			return;
		udelay(1000);
	}
}

/* ---- PCI Express, PCI-X, latency tolerance ---------------------------- */

int save_pcie_state(struct pci_dev *dev)
{
	if (!pci_is_pcie(dev))
		return 0;
	struct pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	if (!s) {
		pci_err(dev, "buffer not found in %s\n", "pci_save_pcie_state");
		return -ENOMEM;
	}
	auto *cap = reinterpret_cast<u16 *>(s->cap.data);
	for (unsigned int i = 0; i < ARRAY_SIZE(pcie_saved_regs); i++)
		pcie_capability_read_word(dev, pcie_saved_regs[i], &cap[i]);
	return 0;
}

void restore_pcie_state(struct pci_dev *dev)
{
	struct pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_CAP_ID_EXP);
	if (!s)
		return;
	/* The bridge above must accept latency reports before this function's
	 * Device Control 2 turns them on again. */
	pci_bridge_reconfigure_ltr(dev);
	auto *cap = reinterpret_cast<const u16 *>(s->cap.data);
	for (unsigned int i = 0; i < ARRAY_SIZE(pcie_saved_regs); i++)
		pcie_capability_write_word(dev, pcie_saved_regs[i], cap[i]);
}

int save_pcix_state(struct pci_dev *dev)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!pos)
		return 0;
	struct pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	if (!s) {
		pci_err(dev, "buffer not found in %s\n", "pci_save_pcix_state");
		return -ENOMEM;
	}
	pci_read_config_word(dev, pos + PCI_X_CMD, reinterpret_cast<u16 *>(s->cap.data));
	return 0;
}

void restore_pcix_state(struct pci_dev *dev)
{
	struct pci_cap_saved_state *s = pci_find_saved_cap(dev, PCI_CAP_ID_PCIX);
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!s || !pos)
		return;
	pci_write_config_word(dev, pos + PCI_X_CMD, *reinterpret_cast<const u16 *>(s->cap.data));
}

void save_ltr_state(struct pci_dev *dev)
{
	if (!pci_is_pcie(dev))
		return;
	int ltr = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_LTR);
	if (!ltr)
		return;
	struct pci_cap_saved_state *s = pci_find_saved_ext_cap(dev, PCI_EXT_CAP_ID_LTR);
	if (!s) {
		pci_err(dev, "no suspend buffer for LTR; ASPM issues possible after resume\n");
		return;
	}
	pci_read_config_dword(dev, ltr + PCI_LTR_MAX_SNOOP_LAT, &s->cap.data[0]);
}

void restore_ltr_state(struct pci_dev *dev)
{
	struct pci_cap_saved_state *s = pci_find_saved_ext_cap(dev, PCI_EXT_CAP_ID_LTR);
	int ltr = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_LTR);
	if (!s || !ltr)
		return;
	pci_write_config_dword(dev, ltr + PCI_LTR_MAX_SNOOP_LAT, s->cap.data[0]);
}

/* ---- Virtual channels ------------------------------------------------- */

struct vc_kind {
	u16 id;
	const char *name;
};
constexpr vc_kind vc_kinds[] = {
	{PCI_EXT_CAP_ID_MFVC, "MFVC"},
	{PCI_EXT_CAP_ID_VC, "VC"},
	{PCI_EXT_CAP_ID_VC9, "VC9"},
};

unsigned int vc_arb_table_phases(u32 cap2)
{
	if (cap2 & PCI_VC_CAP2_128_PHASE)
		return 128;
	if (cap2 & PCI_VC_CAP2_64_PHASE)
		return 64;
	if (cap2 & PCI_VC_CAP2_32_PHASE)
		return 32;
	return 0;
}

unsigned int port_arb_table_phases(u32 rcap)
{
	if (rcap & PCI_VC_RES_CAP_256_PHASE)
		return 256;
	if (rcap & (PCI_VC_RES_CAP_128_PHASE | PCI_VC_RES_CAP_128_PHASE_TB))
		return 128;
	if (rcap & PCI_VC_RES_CAP_64_PHASE)
		return 64;
	if (rcap & PCI_VC_RES_CAP_32_PHASE)
		return 32;
	return 0;
}

/* Bytes of a table of `bits` bits kept as whole dwords. */
unsigned int table_bytes(unsigned int bits)
{
	return DIV_ROUND_UP(bits, 32) * 4;
}

void vc_load_arb_table(struct pci_dev *dev, int pos)
{
	u16 ctrl;
	pci_read_config_word(dev, pos + PCI_VC_PORT_CTRL, &ctrl);
	pci_write_config_word(dev, pos + PCI_VC_PORT_CTRL, ctrl | PCI_VC_PORT_CTRL_LOAD_TABLE);
	if (!pci_wait_for_pending(dev, pos + PCI_VC_PORT_STATUS, PCI_VC_PORT_STATUS_TABLE))
		pci_err(dev, "VC arbitration table failed to load\n");
}

void vc_load_port_arb_table(struct pci_dev *dev, int pos, int res)
{
	int ctrl_pos = pos + PCI_VC_RES_CTRL + res * PCI_CAP_VC_PER_VC_SIZEOF;
	int status_pos = pos + PCI_VC_RES_STATUS + res * PCI_CAP_VC_PER_VC_SIZEOF;
	u32 ctrl;
	pci_read_config_dword(dev, ctrl_pos, &ctrl);
	pci_write_config_dword(dev, ctrl_pos, ctrl | PCI_VC_RES_CTRL_LOAD_TABLE);
	if (!pci_wait_for_pending(dev, status_pos, PCI_VC_RES_STATUS_TABLE))
		pci_err(dev, "VC%d port arbitration table failed to load\n", res);
}

/* Enables VC `res` of dev and, across the link, the matching VC of the
 * port above; only downstream-facing ports start the negotiation. */
void vc_enable(struct pci_dev *dev, int pos, int res)
{
	int type = pci_pcie_type(dev);
	if (!pci_is_pcie(dev) || (type != PCI_EXP_TYPE_ROOT_PORT && type != PCI_EXP_TYPE_DOWNSTREAM &&
				  type != PCI_EXP_TYPE_PCI_BRIDGE))
		return;

	int ctrl_pos = pos + PCI_VC_RES_CTRL + res * PCI_CAP_VC_PER_VC_SIZEOF;
	int status_pos = pos + PCI_VC_RES_STATUS + res * PCI_CAP_VC_PER_VC_SIZEOF;
	u32 ctrl;
	pci_read_config_dword(dev, ctrl_pos, &ctrl);
	u32 id = ctrl & PCI_VC_RES_CTRL_ID;

	struct pci_dev *link = nullptr;
	int pos2 = 0, ctrl_pos2 = 0, status_pos2 = 0;
	u16 vc9 = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_VC9);
	bool is_vc9 = vc9 && vc9 == pos;
	if (!is_vc9 && !pci_is_root_bus(dev->bus)) {
		link = pci_upstream_bridge(dev);
		pos2 = link ? pci_find_ext_capability(link, PCI_EXT_CAP_ID_VC) : 0;
		if (pos2) {
			u32 cap1;
			pci_read_config_dword(link, pos2 + PCI_VC_PORT_CAP1, &cap1);
			int evcc = cap1 & PCI_VC_CAP1_EVCC;
			for (int i = 1; i <= evcc; i++) {
				int cp = pos2 + PCI_VC_RES_CTRL + i * PCI_CAP_VC_PER_VC_SIZEOF;
				u32 c2;
				pci_read_config_dword(link, cp, &c2);
				if ((c2 & PCI_VC_RES_CTRL_ID) == id) {
					ctrl_pos2 = cp;
					status_pos2 = pos2 + PCI_VC_RES_STATUS + i * PCI_CAP_VC_PER_VC_SIZEOF;
					break;
				}
			}
		}
		if (!ctrl_pos2)
			link = nullptr;
	}

	if (link) {
		u32 c2;
		pci_read_config_dword(link, ctrl_pos2, &c2);
		if (c2 & PCI_VC_RES_CTRL_ENABLE)
			pci_write_config_dword(link, ctrl_pos2, c2 & ~PCI_VC_RES_CTRL_ENABLE);
		pci_write_config_dword(link, ctrl_pos2, c2 | PCI_VC_RES_CTRL_ENABLE);
	}
	pci_write_config_dword(dev, ctrl_pos, ctrl | PCI_VC_RES_CTRL_ENABLE);

	unsigned int vcid = id >> 24;
	if (!pci_wait_for_pending(dev, status_pos, PCI_VC_RES_STATUS_NEGO))
		pci_err(dev, "VC%d negotiation stuck pending\n", vcid);
	if (link && !pci_wait_for_pending(link, status_pos2, PCI_VC_RES_STATUS_NEGO))
		pci_err(link, "VC%d negotiation stuck pending\n", vcid);
}

/* Walks the VC layout at pos: with no record, its length; with one, saves
 * into it or restores from it (0, or -ENOMEM for a record of the wrong
 * size). */
int vc_do_save_buffer(struct pci_dev *dev, int pos, struct pci_cap_saved_state *s, bool save)
{
	if (s) {
		int len = vc_do_save_buffer(dev, pos, nullptr, save);
		if (len < 0)
			return len;
		if (static_cast<unsigned int>(len) != s->cap.size) {
			pci_err(dev, "VC save buffer size does not match @0x%x\n", pos);
			return -ENOMEM;
		}
	}

	u32 cap1, cap2;
	pci_read_config_dword(dev, pos + PCI_VC_PORT_CAP1, &cap1);
	int evcc = cap1 & PCI_VC_CAP1_EVCC;
	int lpevcc = (cap1 & PCI_VC_CAP1_LPEVCC) >> 4;
	unsigned int arb_entry_bits = 1u << ((cap1 & PCI_VC_CAP1_ARB_SIZE) >> 10);
	auto *buf = s ? reinterpret_cast<u8 *>(s->cap.data) : nullptr;
	int len = 0;

	/* Port VC Control first: the arbitration select cannot change while
	 * more than one low-priority VC runs, and after a reset only VC0 is
	 * enabled. */
	if (buf) {
		auto *w = reinterpret_cast<u16 *>(buf);
		if (save)
			pci_read_config_word(dev, pos + PCI_VC_PORT_CTRL, w);
		else
			pci_write_config_word(dev, pos + PCI_VC_PORT_CTRL, *w);
		buf += 4;
	}
	len += 4;

	pci_read_config_dword(dev, pos + PCI_VC_PORT_CAP2, &cap2);
	unsigned int vc_arb_off = ((cap2 & PCI_VC_CAP2_ARB_OFF) >> 24) * 16;
	unsigned int phases = vc_arb_table_phases(cap2);
	if (lpevcc && vc_arb_off && phases) {
		unsigned int bytes = table_bytes((lpevcc + 1) * phases * 4);
		if (buf) {
			for (unsigned int i = 0; i < bytes; i += 4) {
				auto *d = reinterpret_cast<u32 *>(buf + i);
				if (save)
					pci_read_config_dword(dev, pos + vc_arb_off + i, d);
				else
					pci_write_config_dword(dev, pos + vc_arb_off + i, *d);
			}
			if (!save)
				vc_load_arb_table(dev, pos);
			buf += bytes;
		}
		len += bytes;
	}

	for (int i = 0; i < evcc + 1; i++) {
		u32 rcap;
		pci_read_config_dword(dev, pos + PCI_VC_RES_CAP + i * PCI_CAP_VC_PER_VC_SIZEOF, &rcap);
		unsigned int port_arb_off = ((rcap & PCI_VC_RES_CAP_ARB_OFF) >> 24) * 16;
		unsigned int pphases = port_arb_table_phases(rcap);
		if (port_arb_off && pphases) {
			unsigned int bytes = table_bytes(arb_entry_bits * pphases);
			if (buf) {
				for (unsigned int j = 0; j < bytes; j += 4) {
					auto *d = reinterpret_cast<u32 *>(buf + j);
					if (save)
						pci_read_config_dword(dev, pos + port_arb_off + j, d);
					else
						pci_write_config_dword(dev, pos + port_arb_off + j, *d);
				}
				buf += bytes;
			}
			len += bytes;
		}

		if (buf) {
			int ctrl_pos = pos + PCI_VC_RES_CTRL + i * PCI_CAP_VC_PER_VC_SIZEOF;
			auto *d = reinterpret_cast<u32 *>(buf);
			if (save) {
				pci_read_config_dword(dev, ctrl_pos, d);
			} else {
				u32 tmp;
				pci_read_config_dword(dev, ctrl_pos, &tmp);
				u32 ctrl = (tmp & PCI_VC_RES_CTRL_ENABLE) | (*d & ~PCI_VC_RES_CTRL_ENABLE);
				pci_write_config_dword(dev, ctrl_pos, ctrl);
				if (*d & PCI_VC_RES_CTRL_ARB_SELECT)
					vc_load_port_arb_table(dev, pos, i);
				if ((*d ^ tmp) & PCI_VC_RES_CTRL_ENABLE)
					vc_enable(dev, pos, i);
			}
			buf += 4;
		}
		len += 4;
	}
	return s ? 0 : len;
}

} // namespace

extern "C" {

struct pci_cap_saved_state *pci_find_saved_cap(struct pci_dev *dev, char cap)
{
	return find_saved(dev, static_cast<u8>(cap), false);
}

struct pci_cap_saved_state *pci_find_saved_ext_cap(struct pci_dev *dev, u16 cap)
{
	return find_saved(dev, cap, true);
}

int pci_add_cap_save_buffer(struct pci_dev *dev, char cap, unsigned int size)
{
	return add_save_buffer(dev, static_cast<u8>(cap), size, false);
}

int pci_add_ext_cap_save_buffer(struct pci_dev *dev, u16 cap, unsigned int size)
{
	return add_save_buffer(dev, cap, size, true);
}

int pci_save_vc_state(struct pci_dev *dev)
{
	for (const auto &k : vc_kinds) {
		int pos = pci_find_ext_capability(dev, k.id);
		if (!pos)
			continue;
		struct pci_cap_saved_state *s = pci_find_saved_ext_cap(dev, k.id);
		if (!s) {
			pci_err(dev, "%s buffer not found in %s\n", k.name, "pci_save_vc_state");
			return -ENOMEM;
		}
		int ret = vc_do_save_buffer(dev, pos, s, true);
		if (ret) {
			pci_err(dev, "%s save unsuccessful %s\n", k.name, "pci_save_vc_state");
			return ret;
		}
	}
	return 0;
}

void pci_restore_vc_state(struct pci_dev *dev)
{
	for (const auto &k : vc_kinds) {
		int pos = pci_find_ext_capability(dev, k.id);
		struct pci_cap_saved_state *s = pci_find_saved_ext_cap(dev, k.id);
		if (!s || !pos)
			continue;
		vc_do_save_buffer(dev, pos, s, false);
	}
}

void pci_allocate_vc_save_buffers(struct pci_dev *dev)
{
	for (const auto &k : vc_kinds) {
		int pos = pci_find_ext_capability(dev, k.id);
		if (!pos)
			continue;
		int len = vc_do_save_buffer(dev, pos, nullptr, false);
		if (pci_add_ext_cap_save_buffer(dev, k.id, len))
			pci_err(dev, "unable to preallocate %s save buffer\n", k.name);
	}
}

void pci_allocate_cap_save_buffers(struct pci_dev *dev)
{
	if (pci_add_cap_save_buffer(dev, PCI_CAP_ID_EXP, pcie_save_size))
		pci_err(dev, "unable to preallocate PCI Express save buffer\n");
	if (pci_add_cap_save_buffer(dev, PCI_CAP_ID_PCIX, sizeof(u16)))
		pci_err(dev, "unable to preallocate PCI-X save buffer\n");
	if (pci_add_ext_cap_save_buffer(dev, PCI_EXT_CAP_ID_LTR, 2 * sizeof(u16)))
		pci_err(dev, "unable to allocate suspend buffer for LTR\n");
	pci_allocate_vc_save_buffers(dev);
}

void pci_free_cap_save_buffers(struct pci_dev *dev)
{
	struct pci_cap_saved_state *s, *n;
	list_for_each_entry_safe(s, n, &dev->saved_cap_space, next) {
		list_del(&s->next);
		kfree(s);
	}
}

void pci_bridge_reconfigure_ltr(struct pci_dev *dev)
{
	if (pci_is_root_bus(dev->bus))
		return;
	struct pci_dev *bridge = pci_upstream_bridge(dev);
	if (!bridge || !bridge->ltr_path)
		return;
	u16 ctl;
	pcie_capability_read_word(bridge, PCI_EXP_DEVCTL2, &ctl);
	if (!(ctl & PCI_EXP_DEVCTL2_LTR_EN))
		pcie_capability_write_word(bridge, PCI_EXP_DEVCTL2, ctl | PCI_EXP_DEVCTL2_LTR_EN);
}

int pci_save_state(struct pci_dev *dev)
{
	for (int i = 0; i < 16; i++)
		pci_read_config_dword(dev, i * 4, &dev->saved_config_space[i]);
	dev->state_saved = true;

	int ret = save_pcie_state(dev);
	if (ret)
		return ret;
	ret = save_pcix_state(dev);
	if (ret)
		return ret;
	save_ltr_state(dev);
	return pci_save_vc_state(dev);
}

void pci_restore_config_space_range(struct pci_dev *dev, int start, int end, int retry, bool force)
{
	for (int index = end; index >= start; index--)
		restore_config_dword(dev, 4 * index, dev->saved_config_space[index], retry, force);
}

void pci_restore_state(struct pci_dev *dev)
{
	if (!dev->state_saved)
		return;

	restore_ltr_state(dev);
	restore_pcie_state(dev);
	pci_restore_vc_state(dev);
	pci_restore_rebar_state(dev);

	/* The BARs before the Command register that turns decoding on; a
	 * bridge's windows always, since a reset may leave equal values that
	 * the bridge no longer decodes. */
	if ((dev->hdr_type & 0x7f) == PCI_HEADER_TYPE_NORMAL) {
		pci_restore_config_space_range(dev, 10, 15, 0, false);
		pci_restore_config_space_range(dev, 4, 9, 10, false);
		pci_restore_config_space_range(dev, 0, 3, 0, false);
	} else if ((dev->hdr_type & 0x7f) == PCI_HEADER_TYPE_BRIDGE) {
		pci_restore_config_space_range(dev, 12, 15, 0, false);
		pci_restore_config_space_range(dev, 9, 11, 0, true);
		pci_restore_config_space_range(dev, 0, 8, 0, false);
	} else {
		pci_restore_config_space_range(dev, 0, 15, 0, false);
	}

	restore_pcix_state(dev);
	/* CALL SITE: pci_enable_acs once access control services are built;
	 * conventional PCI functions have none. */
	dev->state_saved = false;
}

struct pci_saved_state *pci_store_saved_state(struct pci_dev *dev)
{
	if (!dev->state_saved)
		return nullptr;

	size_t size = sizeof(struct pci_saved_state) + sizeof(struct pci_cap_saved_data);
	struct pci_cap_saved_state *s;
	list_for_each_entry(s, &dev->saved_cap_space, next)
		size += sizeof(struct pci_cap_saved_data) + s->cap.size;

	auto *state = static_cast<struct pci_saved_state *>(kzalloc(size, GFP_KERNEL));
	if (!state)
		return nullptr;
	memcpy(state->config_space, dev->saved_config_space, sizeof(state->config_space));
	auto *cap = reinterpret_cast<u8 *>(state->cap);
	list_for_each_entry(s, &dev->saved_cap_space, next) {
		size_t len = sizeof(struct pci_cap_saved_data) + s->cap.size;
		memcpy(cap, &s->cap, len);
		cap += len;
	}
	return state;
}

int pci_load_saved_state(struct pci_dev *dev, struct pci_saved_state *state)
{
	dev->state_saved = false;
	if (!state)
		return 0;

	memcpy(dev->saved_config_space, state->config_space, sizeof(state->config_space));
	auto *cap = reinterpret_cast<const u8 *>(state->cap);
	for (;;) {
		auto *rec = reinterpret_cast<const struct pci_cap_saved_data *>(cap);
		if (!rec->size)
			break;
		struct pci_cap_saved_state *tmp = find_saved(dev, rec->cap_nr, rec->cap_extended);
		if (!tmp || tmp->cap.size != rec->size)
			return -EINVAL;
		memcpy(tmp->cap.data, rec->data, tmp->cap.size);
		cap += sizeof(struct pci_cap_saved_data) + rec->size;
	}
	dev->state_saved = true;
	return 0;
}

int pci_load_and_free_saved_state(struct pci_dev *dev, struct pci_saved_state **state)
{
	int ret = pci_load_saved_state(dev, *state);
	kfree(*state);
	*state = nullptr;
	return ret;
}

} // extern "C"
