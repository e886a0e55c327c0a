# The driver core: devices, buses, drivers, classes and their start-up.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/drivers/base/init.cpp
)
