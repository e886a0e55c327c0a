# sysfs: kobjects as kernfs directories, attributes as files.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/sysfs/dir.cpp
  ${CMAKE_SOURCE_DIR}/fs/sysfs/file.cpp
  ${CMAKE_SOURCE_DIR}/fs/sysfs/group.cpp
  ${CMAKE_SOURCE_DIR}/fs/sysfs/mount.cpp
  ${CMAKE_SOURCE_DIR}/fs/sysfs/symlink.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/sysfs/tests/sysfs_test.cpp
)
