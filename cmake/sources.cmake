# The kernel's source files by area. Tests are listed apart: they are built
# into the test image only.

set(VORIX_ARCH_SOURCES
  arch/mips/kernel/head.S
  arch/mips/kernel/setup.cpp
  arch/mips/kernel/cpu-probe.cpp
  arch/mips/kernel/genex.S
  arch/mips/kernel/entry.S
  arch/mips/kernel/r4k_switch.S
  arch/mips/kernel/traps.cpp
  arch/mips/kernel/process.cpp
  arch/mips/kernel/branch.cpp
  arch/mips/kernel/unaligned.cpp
  arch/mips/mm/tlbex-fault.S
  arch/mips/mm/fault.cpp
  arch/mips/mm/uasm.cpp
  arch/mips/mm/tlbex.cpp
  arch/mips/mm/tlb-r4k.cpp
  arch/mips/mm/c-r4k.cpp
  arch/mips/mm/page.cpp
  arch/mips/mm/cache.cpp
  arch/mips/mm/init.cpp
  arch/mips/mm/mmap.cpp
  arch/mips/mm/pgtable-32.cpp
  arch/mips/mm/highmem.cpp
  arch/mips/mm/ioremap.cpp
  arch/mips/mm/dma-noncoherent.cpp
  arch/mips/lib/libgcc.cpp
  arch/mips/lib/memcpy.S
  arch/mips/lib/memset.S
  arch/mips/lib/csum_partial.S
  arch/mips/lib/strncpy_user.S
  arch/mips/lib/strnlen_user.S
  arch/mips/lib/mips-atomic.cpp
  arch/mips/lib/bitops.cpp
  arch/mips/lib/delay.cpp
  arch/mips/lib/uncached.cpp
  arch/mips/lib/iomap-pci.cpp
  arch/mips/fw/lib/cmdline.cpp
  arch/mips/mti-malta/malta-init.cpp
  arch/mips/mti-malta/malta-reset.cpp
  arch/mips/mti-malta/malta-platform.cpp
  arch/mips/mti-malta/malta-setup.cpp
  arch/mips/mti-malta/malta-dtshim.cpp
  arch/mips/kernel/reset.cpp
  drivers/power/reset/syscon-reboot.cpp
)

set(VORIX_CORE_SOURCES
  init/main.cpp
  init/init_task.cpp
  kernel/panic.cpp
  lib/dump_stack.cpp
  lib/bust_spinlocks.cpp
  init/version.cpp
  init/calibrate.cpp
  kernel/printk/printk.cpp
  kernel/printk/printk_ringbuffer.cpp
  kernel/printk/printk_safe.cpp
  kernel/kallsyms.cpp
  lib/string.cpp
  lib/vsprintf.cpp
  lib/errname.cpp
  lib/kstrtox.cpp
  lib/siphash.cpp
  lib/crc32.cpp
  lib/crc16.cpp
  lib/libcrc32c.cpp
  lib/hweight.cpp
  lib/find_bit.cpp
  lib/bitmap.cpp
  lib/sort.cpp
  lib/bsearch.cpp
  lib/list_sort.cpp
  lib/extable.cpp
  lib/buildid.cpp
  kernel/extable.cpp
  lib/ktest/ktest.cpp
  mm/slab_common.cpp
  mm/slub.cpp
  kernel/notifier.cpp
  kernel/params.cpp
  kernel/reboot.cpp
  kernel/resource.cpp
  kernel/sysctl.cpp
  kernel/locking/spinlock.cpp
  kernel/locking/qspinlock.cpp
  kernel/locking/qrwlock.cpp
  kernel/locking/mutex.cpp
  kernel/locking/rwsem.cpp
  kernel/locking/semaphore.cpp
  mm/mmzone.cpp
  mm/page_alloc.cpp
  mm/vmstat.cpp
  mm/highmem.cpp
  mm/mm_init.cpp
  mm/vmalloc.cpp
  mm/maccess.cpp
  mm/debug.cpp
  mm/memblock.cpp
  mm/percpu.cpp
  lib/ctype.cpp
  lib/dep_alloc.cpp
  lib/libc/stdlib.cpp
  lib/string_helpers.cpp
  lib/hexdump.cpp
  lib/math/div64.cpp
  lib/math/gcd.cpp
  lib/math/int_pow.cpp
  lib/math/int_sqrt.cpp
  lib/math/int_log.cpp
  lib/math/reciprocal_div.cpp
  lib/math/rational.cpp
  lib/parser.cpp
  lib/cmdline.cpp
  lib/seq_buf.cpp
  lib/rbtree.cpp
  lib/llist.cpp
  lib/iov_iter.cpp
  lib/plist.cpp
  lib/timerqueue.cpp
  lib/generic-radix-tree.cpp
  lib/klist.cpp
  lib/refcount.cpp
  lib/dec_and_lock.cpp
  lib/lockref.cpp
  lib/rcuref.cpp
  lib/percpu-refcount.cpp
  lib/percpu_counter.cpp
  lib/flex_proportions.cpp
  lib/atomic64.cpp
  lib/errseq.cpp
  lib/random32.cpp
  lib/idr.cpp
  lib/xarray.cpp
  lib/radix-tree.cpp
  lib/maple_tree.cpp
  lib/maple_tree_store.cpp
  lib/maple_tree_split.cpp
  lib/maple_tree_gap.cpp
  drivers/of/fdt.cpp
  drivers/of/base.cpp
  drivers/of/kobj.cpp
  drivers/of/property.cpp
  drivers/of/of_reserved_mem.cpp
)

set(VORIX_TEST_SOURCES
  arch/mips/mm/tests/cache_test.cpp
  arch/mips/mm/tests/init_test.cpp
  arch/mips/kernel/tests/traps_test.cpp
  arch/mips/kernel/tests/branch_test.cpp
  arch/mips/kernel/tests/switch_test.cpp
  arch/mips/kernel/tests/fault_test.cpp
  arch/mips/mm/tests/uasm_test.cpp
  arch/mips/mm/tests/tlb_test.cpp
  arch/mips/mm/tests/page_test.cpp
  arch/mips/mm/tests/mm_bench.cpp
  kernel/tests/panic_test.cpp
  lib/ktest/tests/ktest_test.cpp
  lib/ktest/kbench.cpp
  lib/ktest/tests/kbench_test.cpp
  arch/mips/lib/tests/libgcc_test.cpp
  arch/mips/lib/tests/uaccess_test.cpp
  arch/mips/kernel/tests/cpu_probe_test.cpp
  arch/mips/lib/tests/irqflags_test.cpp
  arch/mips/lib/tests/bitops_test.cpp
  arch/mips/lib/tests/csum_test.cpp
  kernel/tests/kallsyms_test.cpp
  kernel/printk/tests/printk_ringbuffer_test.cpp
  kernel/printk/tests/printk_test.cpp
  kernel/printk/tests/devkmsg_test.cpp
  kernel/printk/tests/kmsg_dump_test.cpp
  lib/tests/string_test.cpp
  lib/tests/vsprintf_test.cpp
  lib/tests/sscanf_test.cpp
  lib/tests/siphash_test.cpp
  lib/tests/crc_test.cpp
  lib/tests/bitmap_test.cpp
  lib/tests/sort_test.cpp
  lib/tests/extable_test.cpp
  mm/tests/slab_early_test.cpp
  mm/tests/memblock_test.cpp
  mm/tests/mmzone_test.cpp
  mm/tests/page_alloc_test.cpp
  mm/tests/page_alloc_bench.cpp
  mm/tests/bad_page_test.cpp
  mm/tests/vmstat_test.cpp
  mm/tests/vmalloc_test.cpp
  mm/tests/maccess_test.cpp
  mm/tests/vmap_block_test.cpp
  mm/tests/vmalloc_bench.cpp
  mm/tests/percpu_test.cpp
  mm/tests/highmem_test.cpp
  mm/tests/slab_test.cpp
  mm/tests/slab_debug_test.cpp
  mm/tests/slab_bench.cpp
  mm/tests/slab_boot_test.cpp
  kernel/tests/notifier_test.cpp
  kernel/tests/params_test.cpp
  init/tests/main_test.cpp
  init/tests/boot_options_test.cpp
  arch/mips/mti-malta/tests/malta_test.cpp
  kernel/tests/resource_test.cpp
  kernel/locking/tests/spinlock_test.cpp
  kernel/locking/tests/mutex_test.cpp
  kernel/locking/tests/rwsem_test.cpp
  kernel/locking/tests/semaphore_test.cpp
  kernel/tests/sysctl_test.cpp
  lib/tests/kstrtox_test.cpp
  lib/tests/deps/zlib_test.cpp
  lib/tests/deps/zstd_test.cpp
  lib/tests/deps/lz4_test.cpp
  lib/tests/deps/xz_test.cpp
  lib/tests/deps/xxhash_test.cpp
  lib/tests/deps/libfdt_test.cpp
  lib/tests/string_lib_test.cpp
  lib/tests/string_helpers_test.cpp
  lib/math/tests/math_test.cpp
  lib/tests/parser_test.cpp
  lib/tests/cmdline_test.cpp
  lib/tests/seq_buf_test.cpp
  lib/tests/rbtree_test.cpp
  lib/tests/list_test.cpp
  lib/tests/refcount_test.cpp
  lib/tests/percpu_refcount_test.cpp
  lib/tests/percpu_counter_test.cpp
  lib/tests/atomic64_test.cpp
  lib/tests/errseq_test.cpp
  lib/tests/prandom_test.cpp
  lib/tests/radix_tree_test.cpp
  lib/tests/idr_test.cpp
  lib/tests/xarray_test.cpp
  lib/tests/maple_tree_test.cpp
  drivers/of/tests/of_test.cpp
  arch/mips/mti-malta/tests/board_tree_test.cpp
)

# zlib, Zstandard, LZ4, liblzma, xxHash and libfdt, built from Debian sources.
include(${CMAKE_SOURCE_DIR}/third_party/deps.cmake)
include(${CMAKE_SOURCE_DIR}/lib/tests/deps/testdata.cmake)

include(${CMAKE_SOURCE_DIR}/kernel/cpu.cmake)

vorix_kernel_objects(vorix_core ${VORIX_ARCH_SOURCES} ${VORIX_CORE_SOURCES})
vorix_kernel_objects(vorix_tests ${VORIX_TEST_SOURCES})
target_sources(vorix_tests PRIVATE ${VORIX_DEPS_TESTDATA_SOURCES})
target_include_directories(vorix_tests SYSTEM PRIVATE ${VORIX_DEP_INCLUDES})
target_compile_definitions(vorix_tests PRIVATE ${VORIX_DEP_DEFINES})
target_include_directories(vorix_tests PRIVATE ${VORIX_DEPS_TESTDATA_DIR})
include(${CMAKE_SOURCE_DIR}/drivers/of/of.cmake)
include(${CMAKE_SOURCE_DIR}/kernel/sched/sched.cmake)
include(${CMAKE_SOURCE_DIR}/kernel/rcu/rcu.cmake)
include(${CMAKE_SOURCE_DIR}/lib/diag.cmake)
include(${CMAKE_SOURCE_DIR}/kernel/time/time.cmake)
include(${CMAKE_SOURCE_DIR}/arch/mips/vdso/vdso.cmake)
include(${CMAKE_SOURCE_DIR}/arch/mips/mti-malta/malta.cmake)
include(${CMAKE_SOURCE_DIR}/kernel/irq/irq.cmake)
include(${CMAKE_SOURCE_DIR}/kernel/process.cmake)
include(${CMAKE_SOURCE_DIR}/kernel/workqueue.cmake)
include(${CMAKE_SOURCE_DIR}/kernel/signals.cmake)
include(${CMAKE_SOURCE_DIR}/kernel/accounting.cmake)
include(${CMAKE_SOURCE_DIR}/mm/mmap.cmake)
include(${CMAKE_SOURCE_DIR}/mm/memory.cmake)
include(${CMAKE_SOURCE_DIR}/mm/vm.cmake)
include(${CMAKE_SOURCE_DIR}/security/security.cmake)
include(${CMAKE_SOURCE_DIR}/lib/kobject.cmake)
include(${CMAKE_SOURCE_DIR}/fs/kernfs/kernfs.cmake)
include(${CMAKE_SOURCE_DIR}/fs/sysfs/sysfs.cmake)
include(${CMAKE_SOURCE_DIR}/drivers/base/base.cmake)
include(${CMAKE_SOURCE_DIR}/kernel/reboot.cmake)
include(${CMAKE_SOURCE_DIR}/drivers/pci/pci.cmake)
include(${CMAKE_SOURCE_DIR}/lib/iomap.cmake)
include(${CMAKE_SOURCE_DIR}/fs/names.cmake)
include(${CMAKE_SOURCE_DIR}/fs/mounts.cmake)
include(${CMAKE_SOURCE_DIR}/fs/proc/proc.cmake)
include(${CMAKE_SOURCE_DIR}/fs/files.cmake)
include(${CMAKE_SOURCE_DIR}/lib/crypto/crypto.cmake)
include(${CMAKE_SOURCE_DIR}/drivers/char/char.cmake)
include(${CMAKE_SOURCE_DIR}/drivers/tty/tty.cmake)
include(${CMAKE_SOURCE_DIR}/drivers/tty/serial/serial.cmake)
include(${CMAKE_SOURCE_DIR}/fs/exec.cmake)
include(${CMAKE_SOURCE_DIR}/init/rootfs.cmake)
include(${CMAKE_SOURCE_DIR}/mm/pagecache.cmake)

include(${CMAKE_SOURCE_DIR}/mm/slab_early.cmake)

vorix_kernel_image(vorix OBJECTS vorix_core vorix_slab_early LIBS ${VORIX_DEP_LIBS})
vorix_kernel_image(vorix-test OBJECTS vorix_core vorix_slab_early_test vorix_tests LIBS ${VORIX_DEP_LIBS})

# A function that opts out of the thread-safety analysis without saying why
# fails the build, like any other error the analysis reports: the images are
# not linked until every opt-out carries its reason.
set(_vorix_checked_sources)
foreach(dir arch block drivers fs include init ipc kernel lib mm net security tests usr)
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir})
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp
      ${CMAKE_SOURCE_DIR}/${dir}/*.h ${CMAKE_SOURCE_DIR}/${dir}/*.S ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    list(APPEND _vorix_checked_sources ${_found})
  endif()
endforeach()
set(_vorix_ts_stamp ${CMAKE_BINARY_DIR}/thread-safety-opt-outs.stamp)
add_custom_command(OUTPUT ${_vorix_ts_stamp}
  COMMAND ${VORIX_PYTHON} ${CMAKE_SOURCE_DIR}/tests/host/thread_safety_check.py --source ${CMAKE_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${_vorix_ts_stamp}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/thread_safety_check.py ${_vorix_checked_sources}
  COMMENT "Checking that every thread-safety opt-out says why"
  VERBATIM)
add_custom_target(vorix_thread_safety_opt_outs DEPENDS ${_vorix_ts_stamp})
add_dependencies(vorix vorix_thread_safety_opt_outs)
add_dependencies(vorix-test vorix_thread_safety_opt_outs)

# The allocators' fast paths (kmalloc, kfree, the object caches, order-0
# pages) are a few dozen instructions; the frame-pointer set-up would add a
# fifth to each. The stack unwinder reads function prologues, so these
# frames need no frame pointer.
set_source_files_properties(mm/slab_common.cpp mm/slub.cpp mm/page_alloc.cpp
  PROPERTIES COMPILE_OPTIONS -fomit-frame-pointer)
