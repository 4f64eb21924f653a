korvix_add_test(platform_folder_swap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/folder_swap_test.cpp
  DEPS korvix_platform_fake)
