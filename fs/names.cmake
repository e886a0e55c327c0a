# The VFS name side: the dentry and inode caches, the path walk and its
# permission checks, the directory operations and their calls.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/dcache.cpp
  ${CMAKE_SOURCE_DIR}/fs/inode.cpp
  ${CMAKE_SOURCE_DIR}/fs/namei.cpp
  ${CMAKE_SOURCE_DIR}/fs/mnt_idmapping.cpp
  ${CMAKE_SOURCE_DIR}/fs/fs_types.cpp
  ${CMAKE_SOURCE_DIR}/fs/names_standin.cpp
  ${CMAKE_SOURCE_DIR}/mm/list_lru.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/tests/vfs_fixture.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/dcache_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/icache_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/permission_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/getname_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/walk_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/dirops_test.cpp
)
