if(WIN32)
  korvix_add_test(platform_known_folders_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/known_folders_test.cpp
    DEPS korvix_platform)
else()
  korvix_add_test(platform_known_folders_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/known_folders_test.cpp
    DEPS korvix_platform)
endif()
