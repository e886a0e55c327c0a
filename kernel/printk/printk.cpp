/*
 * The kernel log, first form: every message is formatted and written at once
 * to each registered console. Messages printed before any console exists are
 * kept in a small buffer and replayed to the first console that registers
 * with CON_PRINTBUFFER.
 */
#include <vorix/printk.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

namespace {

constinit console *console_list = nullptr;

/* Output from before the first console. */
constinit char early_buf[4096];
constinit unsigned early_len = 0;

void emit(const char *text, unsigned len)
{
	if (!console_list) {
		unsigned room = sizeof(early_buf) - early_len;
		if (len > room)
			len = room;
		memcpy(early_buf + early_len, text, len);
		early_len += len;
		return;
	}
	for (console *con = console_list; con; con = con->next)
		if ((con->flags & CON_ENABLED) && con->write)
			con->write(con, text, len);
}

} // namespace

extern "C" int vprintk(const char *fmt, va_list args)
{
	char line[1024];
	int n = vscnprintf(line, sizeof(line), fmt, args);
	const char *text = line;

	/* The level prefix selects nothing yet: every level reaches the console. */
	while (n >= 2 && text[0] == KERN_SOH[0]) {
		text += 2;
		n -= 2;
	}
	emit(text, static_cast<unsigned>(n));
	return n;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

extern "C" void register_console(console *con)
{
	con->flags |= CON_ENABLED;
	con->next = console_list;
	console_list = con;
	if ((con->flags & CON_PRINTBUFFER) && early_len && con->write)
		con->write(con, early_buf, early_len);
	early_len = 0;
}
