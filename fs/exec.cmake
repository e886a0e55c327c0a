# System calls and program execution: the o32 entry and table, the
# processor's own calls, the executable formats, exec and user-mode
# helpers.

target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/scall32-o32.S
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/syscall.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/elf.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/module.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/exec_standin.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sys_ni.cpp
  ${CMAKE_SOURCE_DIR}/fs/exec.cpp
  ${CMAKE_SOURCE_DIR}/fs/binfmt_script.cpp
  ${CMAKE_SOURCE_DIR}/fs/binfmt_elf.cpp
  ${CMAKE_SOURCE_DIR}/kernel/umh.cpp
  ${CMAKE_SOURCE_DIR}/kernel/sys.cpp
  ${CMAKE_SOURCE_DIR}/fs/fcntl.cpp
  ${CMAKE_SOURCE_DIR}/fs/ioctl.cpp
  ${CMAKE_SOURCE_DIR}/lib/usercopy.cpp
)

target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/fs/tests/binfmt_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/umh_test.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/tests/module_test.cpp
  ${CMAKE_SOURCE_DIR}/kernel/tests/clone3_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/vectored_test.cpp
  ${CMAKE_SOURCE_DIR}/fs/tests/fcntl_ioctl_test.cpp
)
