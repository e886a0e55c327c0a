/*
 * Test fixtures of the device-tree core: a test tree unflattened from a
 * blob and installed as the system's tree (with its aliases and an empty
 * phandle cache) for the life of the fixture, the running kernel's tree
 * put back on the way out.
 */
#pragma once

#include <vorix/of.h>
#include <vorix/of_fdt.h>
#include <vorix/slab.h>
#include <vorix/string.h>

#include "../of_private.h"

extern "C" const u8 of_test_dtb[];

namespace of_test {

inline void *test_alloc(u64 size, u64 align) { return kzalloc(static_cast<size_t>(size), GFP_KERNEL); }

struct alloc_record {
	void *ptr[32];
	int n;
};
inline constinit alloc_record alias_allocs = {};

inline void *alias_alloc(u64 size, u64 align)
{
	void *p = test_alloc(size, align);
	if (p && alias_allocs.n < 32)
		alias_allocs.ptr[alias_allocs.n++] = p;
	return p;
}

/* Saves the tree globals and clears them; puts them back on the way out. */
class tree_globals {
public:
	tree_globals()
	{
		save_root_ = of_root;
		save_chosen_ = of_chosen;
		save_aliases_ = of_aliases;
		save_stdout_ = of_stdout;
		save_opts_ = of_stdout_options;
		/* The entries keep pointing at the global head: a copy of the head
		 * restores the list as it was, empty or not. */
		save_lookup_ = aliases_lookup;
		memcpy(save_cache_, phandle_cache, sizeof(save_cache_));
		memset(phandle_cache, 0, sizeof(phandle_cache));
		INIT_LIST_HEAD(&aliases_lookup);
		of_root = of_chosen = of_aliases = of_stdout = nullptr;
		of_stdout_options = nullptr;
	}
	~tree_globals()
	{
		of_root = save_root_;
		of_chosen = save_chosen_;
		of_aliases = save_aliases_;
		of_stdout = save_stdout_;
		of_stdout_options = save_opts_;
		aliases_lookup = save_lookup_;
		memcpy(phandle_cache, save_cache_, sizeof(save_cache_));
	}
	tree_globals(const tree_globals &) = delete;
	tree_globals &operator=(const tree_globals &) = delete;

private:
	device_node *save_root_, *save_chosen_, *save_aliases_, *save_stdout_;
	const char *save_opts_;
	list_head save_lookup_;
	device_node *save_cache_[OF_PHANDLE_CACHE_SZ];
};

/* The unflattened test tree as the system's tree, with its aliases. */
class test_tree : tree_globals {
public:
	explicit test_tree(const void *blob = of_test_dtb)
	{
		alias_allocs.n = 0;
		mem_ = __unflatten_device_tree(blob, nullptr, &of_root, test_alloc, false);
		if (mem_)
			of_alias_scan(alias_alloc);
	}
	~test_tree()
	{
		for (int i = 0; i < alias_allocs.n; i++)
			kfree(alias_allocs.ptr[i]);
		alias_allocs.n = 0;
		kfree(mem_);
	}
	bool ok() const { return mem_ && of_root; }

private:
	void *mem_;
};

} // namespace of_test
