# The start-up pool behind kmalloc before the slab allocator runs. A normal
# boot allocates nothing that early, only the start-up test suites do: the
# test image carries the pool, the normal image a build without it.
vorix_kernel_objects(vorix_slab_early mm/slab_early.cpp)
vorix_kernel_objects(vorix_slab_early_test mm/slab_early.cpp)
target_compile_definitions(vorix_slab_early_test PRIVATE EARLY_KMALLOC_POOL_SIZE=0x20000)
