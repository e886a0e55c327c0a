/*
 * CALL SITE: chr_dev_init of the memory character devices calls tty_init at
 * the fs level. Until it exists this calls it at the same level; it goes
 * when chr_dev_init lands.
 */
#include <vorix/init.h>
#include <vorix/tty.h>

namespace {

int __init tty_init_standin(void) { return tty_init(); }
fs_initcall(tty_init_standin);

} // namespace
