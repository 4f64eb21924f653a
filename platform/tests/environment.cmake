if(WIN32)
  korvix_add_test(platform_environment_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/environment_test.cpp
    DEPS korvix_platform)
else()
  korvix_add_test(platform_environment_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/environment_test.cpp
    DEPS korvix_platform)
endif()
