if(WIN32)
  korvix_add_test(platform_secret_store_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/secret_store_test.cpp
    DEPS korvix_platform)
else()
  korvix_add_test(platform_secret_store_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/secret_store_test.cpp
    DEPS korvix_platform)
endif()
