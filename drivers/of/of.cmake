# The device-tree core: its sources read the flattened blob through libfdt,
# so they see libfdt's headers (and the small C environment those include);
# its test tree is compiled from source by the host's dtc at build time and
# placed in the test image.

set(_of_dir ${CMAKE_SOURCE_DIR}/drivers/of)
set_source_files_properties(
  ${_of_dir}/fdt.cpp ${_of_dir}/base.cpp ${_of_dir}/property.cpp
  ${_of_dir}/of_reserved_mem.cpp ${_of_dir}/tests/of_test.cpp
  PROPERTIES COMPILE_OPTIONS
  "-isystem;${CMAKE_SOURCE_DIR}/lib/libc/include;-isystem;${VORIX_LIBFDT_INCLUDE}")

find_program(VORIX_DTC NAMES dtc REQUIRED)
set(_of_out ${CMAKE_BINARY_DIR}/of-testdata)
# The tree keeps a "name" property that differs from its node's name, which
# dtc's name check would refuse or drop.
add_custom_command(
  OUTPUT ${_of_out}/of_test.dtb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_of_out}
  COMMAND ${VORIX_DTC} -q -E no-name_properties -I dts -O dtb -o ${_of_out}/of_test.dtb ${_of_dir}/tests/of_test.dts
  DEPENDS ${_of_dir}/tests/of_test.dts
  COMMENT "Compiling the device-tree test tree with dtc"
  VERBATIM)
# Written only when its text changes, so a reconfigure rebuilds nothing.
file(CONFIGURE OUTPUT ${_of_out}/of_testdata.S CONTENT
"/* The device-tree test tree, compiled by dtc at build time. */
	.section .rodata.of_test_dtb, \"a\"
	.balign 8
	.globl of_test_dtb
of_test_dtb:
	.incbin \"${_of_out}/of_test.dtb\"
	.globl of_test_dtb_end
of_test_dtb_end:
")
set_source_files_properties(${_of_out}/of_testdata.S PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS ${_of_out}/of_test.dtb)
target_sources(vorix_tests PRIVATE ${_of_out}/of_testdata.S)
unset(_of_dir)
unset(_of_out)
