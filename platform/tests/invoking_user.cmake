if(NOT WIN32)
  korvix_add_test(platform_invoking_user_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/invoking_user_test.cpp
    DEPS korvix_platform)
endif()
