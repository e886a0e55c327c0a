/*
 * Readers of the image's compressed symbol table. The table is constant and
 * needs no locking.
 */
#include <vorix/errno.h>
#include <vorix/kallsyms.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

#include "kallsyms_internal.h"

namespace {

/*
 * Fall-backs for what the image's own table does not hold: module symbol
 * tables first, then BPF programs. Neither exists yet; this is the one place
 * where they will be asked.
 */
const char *lookup_outside_image(unsigned long addr, unsigned long *symbolsize,
				 unsigned long *offset, char **modname, char *namebuf)
{
	return nullptr; /* module_address_lookup(), then the BPF symbol lookup */
}

int lookup_name_outside_image(unsigned long addr, char *symname)
{
	return -ERANGE; /* lookup_module_symbol_name() */
}

unsigned long lookup_address_outside_image(const char *name)
{
	return 0; /* module_kallsyms_lookup_name() */
}

/* Record length and the number of bytes its length field takes. */
unsigned int record_length(const u8 *data, unsigned int *field)
{
	unsigned int len = data[0];
	if (len & 0x80) {
		len = (len & 0x7f) | (static_cast<unsigned int>(data[1]) << 7);
		*field = 2;
	} else {
		*field = 1;
	}
	return len;
}

unsigned int seq_of_name(unsigned int i)
{
	const u8 *p = &kallsyms_seqs_of_names[3 * i];
	return (static_cast<unsigned int>(p[0]) << 16) | (static_cast<unsigned int>(p[1]) << 8) | p[2];
}

bool is_kernel_text(unsigned long addr)
{
	return addr >= reinterpret_cast<unsigned long>(_stext) &&
	       addr < reinterpret_cast<unsigned long>(_etext);
}

bool is_kernel_inittext(unsigned long addr)
{
	return addr >= reinterpret_cast<unsigned long>(_sinittext) &&
	       addr < reinterpret_cast<unsigned long>(_einittext);
}

/* The image's part of kallsyms_lookup, with an optional name buffer. */
bool lookup_in_image(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
		     char *namebuf)
{
	if (!is_ksym_addr(addr))
		return false;
	unsigned long pos = get_symbol_pos(addr, symbolsize, offset);
	if (namebuf)
		kallsyms_expand_symbol(get_symbol_offset(pos), namebuf, KSYM_NAME_LEN);
	return true;
}

int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, bool add_offset)
{
	char *modname;
	unsigned long offset, size;

	address += static_cast<unsigned long>(symbol_offset);
	const char *name = kallsyms_lookup(address, &size, &offset, &modname, buffer);
	if (!name)
		return snprintf(buffer, KSYM_SYMBOL_LEN, "0x%lx",
				address - static_cast<unsigned long>(symbol_offset));

	if (name != buffer)
		strlcpy(buffer, name, KSYM_NAME_LEN);
	size_t len = strlen(buffer);
	offset -= static_cast<unsigned long>(symbol_offset);

	/* The prefix is written out so that an offset of 0 still reads "0x0". */
	if (add_offset)
		len += snprintf(buffer + len, KSYM_SYMBOL_LEN - len, "+0x%lx/0x%lx", offset, size);
	if (modname)
		len += snprintf(buffer + len, KSYM_SYMBOL_LEN - len, " [%s]", modname);
	return static_cast<int>(len);
}

} // namespace

extern "C" {

unsigned int kallsyms_expand_symbol(unsigned int off, char *result, size_t maxlen)
{
	unsigned int field;
	const u8 *data = &kallsyms_names[off];
	unsigned int len = record_length(data, &field);
	data += field;
	off += field + len;

	bool skipped_first = false;
	for (; len; len--, data++) {
		for (const char *tptr = &kallsyms_token_table[kallsyms_token_index[*data]]; *tptr; tptr++) {
			if (!skipped_first) {
				skipped_first = true; /* the type letter */
				continue;
			}
			if (maxlen <= 1)
				goto tail;
			*result++ = *tptr;
			maxlen--;
		}
	}
tail:
	if (maxlen)
		*result = '\0';
	return off;
}

char kallsyms_get_symbol_type(unsigned int off)
{
	unsigned int field;
	record_length(&kallsyms_names[off], &field);
	return kallsyms_token_table[kallsyms_token_index[kallsyms_names[off + field]]];
}

unsigned int get_symbol_offset(unsigned long pos)
{
	const u8 *name = &kallsyms_names[kallsyms_markers[pos >> 8]];
	for (unsigned long i = 0; i < (pos & 0xff); i++) {
		unsigned int field;
		unsigned int len = record_length(name, &field);
		name += field + len;
	}
	return static_cast<unsigned int>(name - kallsyms_names);
}

unsigned long kallsyms_sym_address(unsigned int idx)
{
	return kallsyms_relative_base + kallsyms_offsets[idx];
}

bool is_ksym_addr(unsigned long addr)
{
	return kallsyms_num_syms && (is_kernel_text(addr) || is_kernel_inittext(addr));
}

unsigned long get_symbol_pos(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	unsigned long low = 0, high = kallsyms_num_syms;

	while (high - low > 1) {
		unsigned long mid = low + (high - low) / 2;
		if (kallsyms_sym_address(mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	/* Of several names at one address, the first in table order. */
	while (low && kallsyms_sym_address(low - 1) == kallsyms_sym_address(low))
		low--;

	unsigned long start = kallsyms_sym_address(low);
	unsigned long end = 0;
	for (unsigned long i = low + 1; i < kallsyms_num_syms; i++) {
		if (kallsyms_sym_address(i) > start) {
			end = kallsyms_sym_address(i);
			break;
		}
	}
	if (!end)
		end = is_kernel_inittext(addr) ? reinterpret_cast<unsigned long>(_einittext)
					       : reinterpret_cast<unsigned long>(_etext);
	if (symbolsize)
		*symbolsize = end - start;
	if (offset)
		*offset = addr - start;
	return low;
}

int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize,
				unsigned long *offset)
{
	char namebuf[KSYM_NAME_LEN];

	if (lookup_in_image(addr, symbolsize, offset, nullptr))
		return 1;
	return lookup_outside_image(addr, symbolsize, offset, nullptr, namebuf) != nullptr;
}

const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf)
{
	namebuf[KSYM_NAME_LEN - 1] = '\0';
	namebuf[0] = '\0';

	if (lookup_in_image(addr, symbolsize, offset, namebuf)) {
		if (modname)
			*modname = nullptr;
		return namebuf;
	}
	return lookup_outside_image(addr, symbolsize, offset, modname, namebuf);
}

int lookup_symbol_name(unsigned long addr, char *symname)
{
	symname[0] = '\0';
	symname[KSYM_NAME_LEN - 1] = '\0';

	if (lookup_in_image(addr, nullptr, nullptr, symname))
		return 0;
	return lookup_name_outside_image(addr, symname);
}

int kallsyms_lookup_names(const char *name, unsigned int *start, unsigned int *end)
{
	char namebuf[KSYM_NAME_LEN];
	long low = 0, high = static_cast<long>(kallsyms_num_syms) - 1, mid = 0;
	int ret = 1;

	while (low <= high) {
		mid = low + (high - low) / 2;
		kallsyms_expand_symbol(get_symbol_offset(seq_of_name(mid)), namebuf, sizeof(namebuf));
		ret = strcmp(name, namebuf);
		if (ret > 0)
			low = mid + 1;
		else if (ret < 0)
			high = mid - 1;
		else
			break;
	}
	if (ret)
		return -ESRCH;

	low = mid;
	while (low) {
		kallsyms_expand_symbol(get_symbol_offset(seq_of_name(low - 1)), namebuf, sizeof(namebuf));
		if (strcmp(name, namebuf))
			break;
		low--;
	}
	*start = static_cast<unsigned int>(low);

	if (end) {
		high = mid;
		while (high < static_cast<long>(kallsyms_num_syms) - 1) {
			kallsyms_expand_symbol(get_symbol_offset(seq_of_name(high + 1)), namebuf,
					       sizeof(namebuf));
			if (strcmp(name, namebuf))
				break;
			high++;
		}
		*end = static_cast<unsigned int>(high);
	}
	return 0;
}

unsigned long kallsyms_lookup_name(const char *name)
{
	if (!*name)
		return 0;

	unsigned int i;
	if (!kallsyms_lookup_names(name, &i, nullptr))
		return kallsyms_sym_address(seq_of_name(i));
	return lookup_address_outside_image(name);
}

int kallsyms_on_each_symbol(int (*fn)(void *, const char *, unsigned long), void *data)
{
	char namebuf[KSYM_NAME_LEN];
	unsigned int off = 0;

	for (unsigned int i = 0; i < kallsyms_num_syms; i++) {
		off = kallsyms_expand_symbol(off, namebuf, sizeof(namebuf));
		int ret = fn(data, namebuf, kallsyms_sym_address(i));
		if (ret)
			return ret;
	}
	return 0;
}

int kallsyms_on_each_match_symbol(int (*fn)(void *, unsigned long), const char *name, void *data)
{
	unsigned int start, end;

	if (kallsyms_lookup_names(name, &start, &end))
		return 0;
	for (unsigned int i = start; i <= end; i++) {
		int ret = fn(data, kallsyms_sym_address(seq_of_name(i)));
		if (ret)
			return ret;
	}
	return 0;
}

int sprint_symbol(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, true);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, false);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, true);
}

} // extern "C"
