# The vDSO image: user code built position independent (o32 abicalls),
# linked into a one-page shared object and carried in the kernel image as
# page-aligned data.

set(_vdso_src ${CMAKE_SOURCE_DIR}/arch/mips/vdso)
set(_vdso_out ${CMAKE_BINARY_DIR}/vdso)
set(_vdso_flags --target=mips-unknown-none-elf -march=mips32 -EB -mabi=32 -fPIC -mabicalls -G0 -Oz -fomit-frame-pointer
  -msoft-float -ffreestanding -fno-builtin -nostdinc -isystem ${VORIX_FREESTANDING_INCLUDE}
  -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -I${CMAKE_SOURCE_DIR}/arch/mips/include -Wall -Wextra -Werror)
set(_vdso_objs)
foreach(src vgettimeofday.c sigreturn.S note.S)
  set(obj ${_vdso_out}/${src}.o)
  add_custom_command(OUTPUT ${obj}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_vdso_out}
    COMMAND ${CMAKE_C_COMPILER} ${_vdso_flags} -c ${_vdso_src}/${src} -o ${obj}
    DEPENDS ${_vdso_src}/${src} ${CMAKE_SOURCE_DIR}/arch/mips/include/asm/vdso_datapage.h
    COMMENT "Building vDSO object ${src}")
  list(APPEND _vdso_objs ${obj})
endforeach()

# Stripped of its symbol table, the image fits a page; the unstripped one
# is kept for debuggers.
add_custom_command(OUTPUT ${_vdso_out}/vdso.so
  COMMAND ${VORIX_LLD} -shared -Bsymbolic --hash-style=sysv --build-id=sha1 -soname vorix-vdso.so.1
    -T ${_vdso_src}/vdso.lds ${_vdso_objs} -o ${_vdso_out}/vdso.so.dbg
  COMMAND ${VORIX_OBJCOPY} -S ${_vdso_out}/vdso.so.dbg ${_vdso_out}/vdso.so
  DEPENDS ${_vdso_objs} ${_vdso_src}/vdso.lds
  COMMENT "Linking the vDSO image")

file(WRITE ${_vdso_out}/vdso-image.S.in
"/* The vDSO image as kernel data (generated). */
	.section .data..page_aligned, \"aw\"
	.balign	4096
	.globl	vdso_image_data
vdso_image_data:
	.incbin	\"${_vdso_out}/vdso.so\"
	.ifgt	. - vdso_image_data - 4096
	.error	\"the vDSO image is larger than a page\"
	.endif
	.balign	4096
")
configure_file(${_vdso_out}/vdso-image.S.in ${_vdso_out}/vdso-image.S COPYONLY)
set_source_files_properties(${_vdso_out}/vdso-image.S PROPERTIES OBJECT_DEPENDS ${_vdso_out}/vdso.so)

target_sources(vorix_core PRIVATE
  ${_vdso_out}/vdso-image.S
  ${CMAKE_SOURCE_DIR}/arch/mips/kernel/vdso.cpp)
unset(_vdso_src)
unset(_vdso_out)
unset(_vdso_flags)
unset(_vdso_objs)
