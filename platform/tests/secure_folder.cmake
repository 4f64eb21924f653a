if(WIN32)
  korvix_add_test(platform_secure_folder_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/secure_folder_test.cpp
    DEPS korvix_test_support korvix_platform)
else()
  korvix_add_test(platform_secure_folder_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/secure_folder_test.cpp
    DEPS korvix_test_support korvix_platform)
endif()
