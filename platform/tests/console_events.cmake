if(WIN32)
  korvix_add_test(platform_console_events_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/console_events_test.cpp
    DEPS korvix_platform XVFB)
else()
  korvix_add_test(platform_console_events_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/console_events_test.cpp
    DEPS korvix_platform)
endif()
