korvix_add_test(platform_console_events_test LINUX_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/console_events_test.cpp
  DEPS korvix_platform)
