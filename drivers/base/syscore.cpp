/* System-core operations: run after every device at shutdown. */
#include <vorix/init.h>
#include <vorix/mutex.h>
#include <vorix/printk.h>
#include <vorix/syscore_ops.h>

static LIST_HEAD(syscore_ops_list); /* under syscore_ops_lock */
static DEFINE_MUTEX(syscore_ops_lock);

extern "C" void register_syscore_ops(struct syscore_ops *ops)
{
	mutex_lock(&syscore_ops_lock);
	list_add_tail(&ops->node, &syscore_ops_list);
	mutex_unlock(&syscore_ops_lock);
}

extern "C" void unregister_syscore_ops(struct syscore_ops *ops)
{
	mutex_lock(&syscore_ops_lock);
	list_del(&ops->node);
	mutex_unlock(&syscore_ops_lock);
}

extern "C" void syscore_shutdown(void)
{
	struct syscore_ops *ops;

	mutex_lock(&syscore_ops_lock);
	/* Newest first: what registered last depends on what came before. */
	list_for_each_entry_reverse(ops, &syscore_ops_list, node) {
		if (ops->shutdown) {
			if (initcall_debug)
				pr_info("PM: Calling %pS\n", ops->shutdown);
			ops->shutdown();
		}
	}
	mutex_unlock(&syscore_ops_lock);
}
