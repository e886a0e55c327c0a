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
  # ccache hands the compiler the source's path relative to the build tree.
  if(VORIX_SOURCE_FROM_BUILD)
    target_compile_options(${name} PRIVATE -fmacro-prefix-map=${VORIX_SOURCE_FROM_BUILD}/=)
  endif()
endfunction()

# The symbol table generator and what it needs to run.
# The system's interpreter first: it starts faster than a version manager's shim
# and the generator needs nothing beyond the standard library.
find_program(VORIX_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VORIX_PYTHON NAMES python3 REQUIRED)
set(VORIX_KALLSYMS ${CMAKE_SOURCE_DIR}/scripts/kallsyms.py)
separate_arguments(VORIX_ASM_TABLE_FLAGS UNIX_COMMAND "--target=${VORIX_TRIPLE} ${VORIX_ARCH_FLAGS}")

# vorix_kernel_image(<name> OBJECTS <object libraries...> [LIBS <static libraries...>])
#
# The image embeds a table of its own text symbols, so it is linked three
# times: pass 1 with an empty table, pass 2 with the table of pass 1, pass 3
# with the table of pass 2. The table's size depends only on the names, so
# pass 2 already has the final layout and the table of pass 2 describes
# pass 3; the build fails unless the table generated from pass 3 is the one
# linked into it.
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
  set(dir ${CMAKE_BINARY_DIR}/kallsyms)
  set(out ${CMAKE_BINARY_DIR}/${name}.elf)
  set(link ${VORIX_LLD} -m elf32btsmip -static -nostdlib --no-undefined --gc-sections --build-id=sha1
           -T ${VORIX_LDSCRIPT})
  set(link_inputs ${objs} --start-group ${libs} --end-group)
  set(link_depends ${objs} ${libs} ${K_OBJECTS} ${K_LIBS} ${VORIX_LDSCRIPT})
  set(generate ${VORIX_PYTHON} ${VORIX_KALLSYMS} --nm ${VORIX_NM} --cxxfilt ${VORIX_CXXFILT})

  add_custom_command(OUTPUT ${dir}/${name}.0.S
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${generate} --empty -o ${dir}/${name}.0.S
    DEPENDS ${VORIX_KALLSYMS}
    COMMENT "Generating empty symbol table for ${name}"
    VERBATIM)
  foreach(pass 1 2 3)
    math(EXPR prev "${pass} - 1")
    add_custom_command(OUTPUT ${dir}/${name}.${prev}.o
      COMMAND ${CMAKE_ASM_COMPILER} ${VORIX_ASM_TABLE_FLAGS} -c ${dir}/${name}.${prev}.S
              -o ${dir}/${name}.${prev}.o
      DEPENDS ${dir}/${name}.${prev}.S
      COMMENT "Assembling symbol table ${prev} of ${name}"
      VERBATIM)
    if(pass LESS 3)
      add_custom_command(OUTPUT ${dir}/${name}.${pass}.elf ${dir}/${name}.${pass}.S
        COMMAND ${link} -o ${dir}/${name}.${pass}.elf ${link_inputs} ${dir}/${name}.${prev}.o
        COMMAND ${generate} ${dir}/${name}.${pass}.elf -o ${dir}/${name}.${pass}.S
        DEPENDS ${link_depends} ${dir}/${name}.${prev}.o ${VORIX_KALLSYMS}
        COMMAND_EXPAND_LISTS
        COMMENT "Linking ${name}.elf, pass ${pass}"
        VERBATIM)
    else()
      # The image appears only once its table is proven to describe it.
      add_custom_command(OUTPUT ${out} ${CMAKE_BINARY_DIR}/${name}.map
        COMMAND ${link} -Map=${CMAKE_BINARY_DIR}/${name}.map -o ${dir}/${name}.3.elf
                ${link_inputs} ${dir}/${name}.${prev}.o
        COMMAND ${generate} ${dir}/${name}.3.elf --verify ${dir}/${name}.${prev}.S
        COMMAND ${CMAKE_COMMAND} -E rename ${dir}/${name}.3.elf ${out}
        DEPENDS ${link_depends} ${dir}/${name}.${prev}.o ${VORIX_KALLSYMS}
        COMMAND_EXPAND_LISTS
        COMMENT "Linking kernel image ${name}.elf"
        VERBATIM)
    endif()
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()
