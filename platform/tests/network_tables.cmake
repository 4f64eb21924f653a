korvix_add_test(platform_network_tables_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/network_tables_test.cpp
  DEPS korvix_platform)
