# The driver core: devices, buses, drivers, classes and their start-up.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/base/bus.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/class.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/core.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/dd.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/devres.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/driver.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/firmware.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/init.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/map.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/module.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/platform.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/property.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/swnode.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/syscore.cpp
  ${CMAKE_SOURCE_DIR}/kernel/ksysfs.cpp
  ${CMAKE_SOURCE_DIR}/kernel/params_sysfs.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/base/tests/driver_core_test.cpp
  ${CMAKE_SOURCE_DIR}/drivers/base/tests/property_test.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/base/tests/driver_core_bench.cpp
)
