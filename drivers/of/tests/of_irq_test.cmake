# The interrupt-translation test tree, compiled by the host's dtc at build
# time and placed in the test image.
set(_of_irq_dir ${CMAKE_SOURCE_DIR}/drivers/of/tests)
set(_of_irq_out ${CMAKE_BINARY_DIR}/of-testdata)
add_custom_command(
  OUTPUT ${_of_irq_out}/of_irq_test.dtb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_of_irq_out}
  COMMAND ${VORIX_DTC} -q -I dts -O dtb -o ${_of_irq_out}/of_irq_test.dtb ${_of_irq_dir}/of_irq_test.dts
  DEPENDS ${_of_irq_dir}/of_irq_test.dts
  COMMENT "Compiling the interrupt-translation test tree with dtc"
  VERBATIM)
file(CONFIGURE OUTPUT ${_of_irq_out}/of_irq_testdata.S CONTENT
"/* The interrupt-translation test tree, compiled by dtc at build time. */
	.section .rodata.of_irq_test_dtb, \"a\"
	.balign 8
	.globl of_irq_test_dtb
of_irq_test_dtb:
	.incbin \"${_of_irq_out}/of_irq_test.dtb\"
")
set_source_files_properties(${_of_irq_out}/of_irq_testdata.S PROPERTIES
  GENERATED TRUE OBJECT_DEPENDS ${_of_irq_out}/of_irq_test.dtb)
target_sources(vorix_tests PRIVATE ${_of_irq_out}/of_irq_testdata.S
  ${_of_irq_dir}/of_irq_test.cpp)
set_source_files_properties(${_of_irq_dir}/of_irq_test.cpp PROPERTIES COMPILE_OPTIONS
  "-isystem;${CMAKE_SOURCE_DIR}/lib/libc/include;-isystem;${VORIX_LIBFDT_INCLUDE}")
unset(_of_irq_dir)
unset(_of_irq_out)
