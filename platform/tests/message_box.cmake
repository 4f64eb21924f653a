if(WIN32)
  korvix_add_test(platform_message_box_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/message_box_test.cpp
    DEPS korvix_platform
    XVFB)
endif()
