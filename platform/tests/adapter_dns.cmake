korvix_add_test(platform_adapter_dns_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/adapter_dns_test.cpp
  DEPS korvix_platform)
