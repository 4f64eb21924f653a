if(WIN32)
  korvix_add_test(platform_single_instance_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/single_instance_test.cpp
    DEPS korvix_test_support korvix_platform)
else()
  korvix_add_test(platform_single_instance_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/single_instance_test.cpp
    DEPS korvix_test_support korvix_platform)
endif()
