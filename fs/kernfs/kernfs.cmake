# kernfs: the node hierarchy behind sysfs.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/kernfs/dir.cpp
  ${CMAKE_SOURCE_DIR}/fs/kernfs/file.cpp
  ${CMAKE_SOURCE_DIR}/fs/kernfs/inode.cpp
  ${CMAKE_SOURCE_DIR}/fs/kernfs/mount.cpp
  ${CMAKE_SOURCE_DIR}/fs/kernfs/symlink.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/kernfs/tests/kernfs_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/kernfs/tests/kernfs_mount_test.cpp
)
