korvix_add_test(platform_host_paths_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/host_paths_test.cpp
  DEPS korvix_platform)
