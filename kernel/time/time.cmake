# Time keeping: so far the calendar conversion.
target_sources(vorix_core PRIVATE ${CMAKE_SOURCE_DIR}/kernel/time/timeconv.cpp)
target_sources(vorix_tests PRIVATE ${CMAKE_SOURCE_DIR}/kernel/time/tests/timeconv_test.cpp)
