if(WIN32)
  korvix_add_test(platform_process_table_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/process_table_test.cpp
    DEPS korvix_platform)
else()
  korvix_add_test(platform_process_table_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/process_table_test.cpp
    DEPS korvix_platform)
endif()
