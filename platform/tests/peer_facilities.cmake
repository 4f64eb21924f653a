korvix_add_test(platform_peer_facilities_test LINUX_ONLY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/peer_facilities_test.cpp
  DEPS korvix_test_support korvix_platform)
