# The resolver flush and the best route through Windows' libraries (Wine's under the windows
# preset); on Linux the namespace lab covers both.
if(WIN32)
  korvix_add_test(platform_network_recovery_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/network_recovery_test.cpp
    DEPS korvix_platform)
endif()
