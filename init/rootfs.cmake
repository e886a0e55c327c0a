# The initial root: start-up's file operations, the initial RAM archive,
# root mounting, ramfs, extended attributes and POSIX ACLs.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/init/do_mounts.cpp
  ${CMAKE_SOURCE_DIR}/init/initramfs.cpp
  ${CMAKE_SOURCE_DIR}/init/initramfs_data.cpp
  ${CMAKE_SOURCE_DIR}/init/rootfs_standin.cpp
  ${CMAKE_SOURCE_DIR}/fs/init.cpp
  ${CMAKE_SOURCE_DIR}/fs/ramfs/inode.cpp
  ${CMAKE_SOURCE_DIR}/fs/ramfs/file-mmu.cpp
  ${CMAKE_SOURCE_DIR}/fs/xattr.cpp
  ${CMAKE_SOURCE_DIR}/fs/posix_acl.cpp
  ${CMAKE_SOURCE_DIR}/fs/rootfs_standin.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/tests/init_calls_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/ramfs/tests/ramfs_test.cpp
  ${CMAKE_SOURCE_DIR}/init/tests/initramfs_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/xattr_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/posix_acl_test.cpp
)
