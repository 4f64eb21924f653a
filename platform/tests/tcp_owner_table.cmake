korvix_add_test(platform_tcp_owner_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/tcp_owner_table_test.cpp
  DEPS korvix_platform)
