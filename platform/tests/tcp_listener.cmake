korvix_add_test(platform_tcp_listener_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/tcp_listener_test.cpp
  DEPS korvix_platform)
