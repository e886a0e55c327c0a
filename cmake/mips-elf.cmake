# Cross toolchain for the kernel: clang and ld.lld for 32-bit big-endian MIPS,
# freestanding, no position-independent code, no small-data section.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(VORIX_TRIPLE mips-unknown-none-elf)
find_program(CMAKE_C_COMPILER NAMES clang clang-14 REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_ASM_COMPILER ${CMAKE_C_COMPILER})
find_program(VORIX_LLD NAMES ld.lld ld.lld-14 REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar llvm-ar-14 REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib llvm-ranlib-14 REQUIRED)
find_program(VORIX_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
find_program(VORIX_CXXFILT NAMES llvm-cxxfilt llvm-cxxfilt-14 REQUIRED)
find_program(VORIX_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)

set(CMAKE_C_COMPILER_TARGET ${VORIX_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VORIX_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${VORIX_TRIPLE})

set(VORIX_ARCH_FLAGS "-march=mips32 -EB -mabi=32 -G0 -mno-abicalls -fno-pic -msoft-float")
set(VORIX_COMMON_FLAGS "${VORIX_ARCH_FLAGS} -ffreestanding -fno-builtin -nostdinc -fno-common -fno-strict-aliasing -fno-stack-protector -ffunction-sections -fdata-sections -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS_INIT "${VORIX_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VORIX_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -fsized-deallocation")
set(CMAKE_ASM_FLAGS_INIT "${VORIX_ARCH_FLAGS} -nostdinc")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
