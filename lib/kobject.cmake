# Kernel objects, sets and uevents.
target_sources(vorix_core PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/kobject.cpp
  ${CMAKE_SOURCE_DIR}/lib/kobject_uevent.cpp
  ${CMAKE_SOURCE_DIR}/lib/uuid_standin.cpp
)
target_sources(vorix_tests PRIVATE
  ${CMAKE_SOURCE_DIR}/lib/tests/kobject_test.cpp
)
