# The board's built-in device tree, compiled by the host's dtc at build time
# and placed in the image's initialisation data.

set(_malta_dts ${CMAKE_SOURCE_DIR}/arch/mips/boot/dts/mti/malta.dts)
set(_malta_out ${CMAKE_BINARY_DIR}/dts)
find_program(VORIX_DTC NAMES dtc REQUIRED)
add_custom_command(
  OUTPUT ${_malta_out}/malta.dtb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_malta_out}
  COMMAND ${VORIX_DTC} -q -I dts -O dtb -o ${_malta_out}/malta.dtb ${_malta_dts}
  DEPENDS ${_malta_dts}
  COMMENT "Compiling the Malta device tree with dtc"
  VERBATIM)
# Written only when its text changes, so a reconfigure rebuilds nothing.
file(CONFIGURE OUTPUT ${_malta_out}/malta_dtb.S CONTENT
"/* The Malta board's device tree, compiled by dtc at build time. */
	.section .init.rodata.dtb, \"a\"
	.balign 8
	.globl __dtb_malta_begin
__dtb_malta_begin:
	.incbin \"${_malta_out}/malta.dtb\"
	.globl __dtb_malta_end
__dtb_malta_end:
")
set_source_files_properties(${_malta_out}/malta_dtb.S PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS ${_malta_out}/malta.dtb)
target_sources(vorix_core PRIVATE ${_malta_out}/malta_dtb.S)
set_source_files_properties(
  ${CMAKE_SOURCE_DIR}/arch/mips/mti-malta/malta-dtshim.cpp
  ${CMAKE_SOURCE_DIR}/arch/mips/mti-malta/tests/malta_dtshim_test.cpp
  PROPERTIES COMPILE_OPTIONS
  "-isystem;${CMAKE_SOURCE_DIR}/lib/libc/include;-isystem;${VORIX_LIBFDT_INCLUDE}")
unset(_malta_dts)
unset(_malta_out)
