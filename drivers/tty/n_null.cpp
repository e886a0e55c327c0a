/* N_NULL: a line discipline that reads and writes nothing, the last resort
 * when no other discipline can be opened on a terminal. */
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/panic.h>
#include <vorix/tty.h>

namespace {

ssize_t n_null_read(struct tty_struct *tty, struct file *file, u8 *buf, size_t nr, void **cookie,
		    unsigned long offset)
{
	return -EOPNOTSUPP;
}

ssize_t n_null_write(struct tty_struct *tty, struct file *file, const u8 *buf, size_t nr) { return -EOPNOTSUPP; }

struct tty_ldisc_ops null_ldisc = {
	.name = "n_null",
	.num = N_NULL,
	.read = n_null_read,
	.write = n_null_write,
};

int __init n_null_init(void)
{
	if (tty_register_ldisc(&null_ldisc))
		panic("n_null: can't register ldisc\n");
	return 0;
}
device_initcall(n_null_init);

} // namespace

void n_null_exit(void) { tty_unregister_ldisc(&null_ldisc); }
