korvix_add_test(platform_file_tree_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/file_tree_test.cpp
  DEPS korvix_test_support korvix_platform)
