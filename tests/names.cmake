# The VFS name side: dentry and inode caches, the path walk, permissions
# and the directory operations.

vorix_ktest_group(NAME vfs_names SUITES dcache,icache,vfs_permission,vfs_getname,vfs_walk,vfs_dirops,vfs_open)
vorix_ktest_group(NAME bench_vfs_walk SUITES vfs_walk_bench DETERMINISTIC)
# A one-bucket dentry and inode hash still finds every name.
vorix_ktest_group(NAME vfs_one_bucket SUITES dcache,icache APPEND "dhash_entries=1 ihash_entries=1")

vorix_console_check(NAME vfs_hashes
  EXPECT [=[^Dentry cache hash table entries: 16384 \(order: 4, 65536 bytes, linear\)$]=]
         [=[^Inode-cache hash table entries: 8192 \(order: 3, 32768 bytes, linear\)$]=])
vorix_console_check(NAME vfs_hashes_given APPEND "dhash_entries=4096 ihash_entries=2000"
  EXPECT [=[^Dentry cache hash table entries: 4096 \(order: 2, 16384 bytes, linear\)$]=]
         [=[^Inode-cache hash table entries: 2048 \(order: 1, 8192 bytes, linear\)$]=]
  REJECT [=[Unknown kernel command line parameters]=])
vorix_console_check(NAME vfs_hashes_one_bucket APPEND "dhash_entries=1 ihash_entries=1"
  EXPECT [=[^Dentry cache hash table entries: 1 \(order: 0, 4 bytes, linear\)$]=]
         [=[^Inode-cache hash table entries: 1 \(order: 0, 4 bytes, linear\)$]=])
