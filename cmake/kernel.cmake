# Building kernel objects and linking kernel images.

set(VORIX_LDSCRIPT ${CMAKE_SOURCE_DIR}/arch/mips/kernel/vorix.lds)

# An object library of kernel code with the kernel's flags and include paths.
function(vorix_kernel_objects name)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${VORIX_INCLUDE_DIRS})
  target_include_directories(${name} SYSTEM PRIVATE ${VORIX_FREESTANDING_INCLUDE})
  target_compile_options(${name} PRIVATE ${VORIX_WARNINGS})
  target_compile_definitions(${name} PRIVATE __KERNEL__)
  # Paths in messages are relative to the source tree, so images are reproducible.
  target_compile_options(${name} PRIVATE -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
endfunction()

# vorix_kernel_image(<name> OBJECTS <object libraries...> [LIBS <static libraries...>])
function(vorix_kernel_image name)
  cmake_parse_arguments(K "" "" "OBJECTS;LIBS" ${ARGN})
  set(objs)
  foreach(lib ${K_OBJECTS})
    list(APPEND objs $<TARGET_OBJECTS:${lib}>)
  endforeach()
  set(libs)
  foreach(lib ${K_LIBS})
    list(APPEND libs $<TARGET_FILE:${lib}>)
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/${name}.elf)
  add_custom_command(OUTPUT ${out}
    COMMAND ${VORIX_LLD} -m elf32btsmip -static -nostdlib --no-undefined --gc-sections
            -T ${VORIX_LDSCRIPT} -Map=${name}.map -o ${out}
            ${objs} --start-group ${libs} --end-group
    DEPENDS ${objs} ${libs} ${K_OBJECTS} ${K_LIBS} ${VORIX_LDSCRIPT}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking kernel image ${name}.elf"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()
