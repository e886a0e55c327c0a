# Super blocks, file-system types and contexts, mounts and namespaces, the
# task's file-system context, path strings and the library of simple file
# systems.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/anon_inodes.cpp
  ${CMAKE_SOURCE_DIR}/fs/d_path.cpp
  ${CMAKE_SOURCE_DIR}/fs/filesystems.cpp
  ${CMAKE_SOURCE_DIR}/fs/fs_context.cpp
  ${CMAKE_SOURCE_DIR}/fs/fs_parser.cpp
  ${CMAKE_SOURCE_DIR}/fs/fs_pin.cpp
  ${CMAKE_SOURCE_DIR}/fs/fs_struct.cpp
  ${CMAKE_SOURCE_DIR}/fs/libfs.cpp
  ${CMAKE_SOURCE_DIR}/fs/namespace.cpp
  ${CMAKE_SOURCE_DIR}/fs/super.cpp
  ${CMAKE_SOURCE_DIR}/fs/mounts_standin.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/tests/filesystems_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/fs_parser_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/fs_context_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/mounts_fixture.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/super_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/mount_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/mount_calls_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/libfs_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/d_path_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/libfs_dir_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/libfs_files_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/anon_inodes_test.cpp
)
