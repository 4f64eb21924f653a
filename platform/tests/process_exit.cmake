korvix_add_test(platform_process_exit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/process_exit_test.cpp
  DEPS korvix_platform)
