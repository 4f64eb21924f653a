korvix_add_test(platform_ip_address_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/ip_address_test.cpp
  DEPS korvix_platform)
