/* The logical port registry: firmware-described I/O ranges and their
 * translation between bus addresses and logical port numbers. */
#include <vorix/errno.h>
#include <vorix/logic_pio.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/rculist.h>
#include <vorix/rcupdate.h>

namespace {

constexpr resource_size_t io_space_limit = 0xffff;
constexpr resource_size_t sz_64k = 0x10000;

LIST_HEAD(io_range_list); /* io_range_mutex to edit, RCU to read */
DEFINE_MUTEX(io_range_mutex);

struct logic_pio_hwaddr *find_io_range(unsigned long pio)
{
	struct logic_pio_hwaddr *range;
	struct logic_pio_hwaddr *found = nullptr;

	rcu_read_lock();
	list_for_each_entry_rcu(range, &io_range_list, list) {
		if (pio >= range->io_start && pio < range->io_start + range->size) {
			found = range;
			break;
		}
	}
	rcu_read_unlock();
	if (!found)
		pr_err("LOGIC PIO: PIO entry token 0x%lx invalid\n", pio);
	return found;
}

} // namespace

extern "C" {

int logic_pio_register_range(struct logic_pio_hwaddr *new_range)
{
	if (!new_range || !new_range->fwnode || !new_range->size ||
	    (new_range->flags == LOGIC_PIO_INDIRECT && !new_range->ops) ||
	    new_range->flags > LOGIC_PIO_CPU_MMIO)
		return -EINVAL;

	bool mmio = new_range->flags == LOGIC_PIO_CPU_MMIO;
	resource_size_t start = new_range->hw_start;
	resource_size_t end = new_range->hw_start + new_range->size;
	resource_size_t mmio_end = 0;
	resource_size_t iio_sz = io_space_limit;

	mutex_guard guard(&io_range_mutex);
	struct logic_pio_hwaddr *range;
	list_for_each_entry(range, &io_range_list, list) {
		if (range->fwnode == new_range->fwnode)
			return -EEXIST;
		if (range->flags == LOGIC_PIO_CPU_MMIO && mmio) {
			/* Adjacent windows count as overlapping too. */
			if (start < range->hw_start + range->size && end >= range->hw_start)
				return -EFAULT;
			mmio_end = range->io_start + range->size;
		} else if (range->flags == LOGIC_PIO_INDIRECT && !mmio) {
			iio_sz += range->size;
		}
	}

	if (mmio) {
		if (mmio_end + new_range->size - 1 > io_space_limit) {
			if (mmio_end + sz_64k - 1 > io_space_limit)
				return -E2BIG;
			new_range->size = sz_64k;
			pr_warn("LOGIC PIO: Requested IO range too big, new size set to 64K\n");
		}
		new_range->io_start = mmio_end;
	} else {
		if (iio_sz + new_range->size - 1 > io_space_limit)
			return -E2BIG;
		new_range->io_start = iio_sz;
	}

	list_add_tail_rcu(&new_range->list, &io_range_list);
	return 0;
}

void logic_pio_unregister_range(struct logic_pio_hwaddr *range)
{
	{
		mutex_guard guard(&io_range_mutex);
		list_del_rcu(&range->list);
	}
	synchronize_rcu();
}

struct logic_pio_hwaddr *find_io_range_by_fwnode(const struct fwnode_handle *fwnode)
{
	struct logic_pio_hwaddr *range;
	struct logic_pio_hwaddr *found = nullptr;

	rcu_read_lock();
	list_for_each_entry_rcu(range, &io_range_list, list) {
		if (range->fwnode == fwnode) {
			found = range;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

resource_size_t logic_pio_to_hwaddr(unsigned long pio)
{
	struct logic_pio_hwaddr *range = find_io_range(pio);
	if (!range)
		return static_cast<resource_size_t>(-1);
	return range->hw_start + pio - range->io_start;
}

unsigned long logic_pio_trans_hwaddr(const struct fwnode_handle *fwnode, resource_size_t addr,
				     resource_size_t size)
{
	struct logic_pio_hwaddr *range = find_io_range_by_fwnode(fwnode);
	if (!range || range->flags == LOGIC_PIO_CPU_MMIO) {
		pr_err("LOGIC PIO: IO range not found or invalid\n");
		return ~0UL;
	}
	if (range->size < size) {
		pr_err("LOGIC PIO: resource size %pa cannot fit in IO range size %pa\n", &size, &range->size);
		return ~0UL;
	}
	return addr - range->hw_start + range->io_start;
}

unsigned long logic_pio_trans_cpuaddr(resource_size_t addr)
{
	struct logic_pio_hwaddr *range;
	unsigned long pio = ~0UL;
	bool found = false;

	rcu_read_lock();
	list_for_each_entry_rcu(range, &io_range_list, list) {
		if (range->flags != LOGIC_PIO_CPU_MMIO)
			continue;
		if (addr >= range->hw_start && addr < range->hw_start + range->size) {
			pio = range->io_start + addr - range->hw_start;
			found = true;
			break;
		}
	}
	rcu_read_unlock();
	if (!found)
		pr_err("LOGIC PIO: addr %pa not registered in io_range_list\n", &addr);
	return pio;
}

} // extern "C"
