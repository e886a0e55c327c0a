# Super blocks, contexts, mounts, namespaces and the simple file systems.
vorix_ktest_group(NAME fs_mounts SUITES filesystems fs_parser fs_context super mount mount_calls libfs libfs_dir libfs_files d_path anon_inodes)
# Boot sizes the mount and mountpoint hashes after the dentry and inode
# ones, and makes the initial root and namespace without complaint.
vorix_console_check(NAME vfs_mount_hashes
  EXPECT [=[^Mount-cache hash table entries: 1024 \(order: 0, 4096 bytes, linear\)$]=]
         [=[^Mountpoint-cache hash table entries: 1024 \(order: 0, 4096 bytes, linear\)$]=]
  REJECT [=[Can't create rootfs]=] [=[Can't allocate initial namespace]=] [=[anon_inode_init\(\)]=])
