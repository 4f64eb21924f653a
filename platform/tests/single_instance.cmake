if(WIN32)
  korvix_add_test(platform_single_instance_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/single_instance_test.cpp
    DEPS korvix_test_support korvix_platform)
  # The host program's tests take the same machine-wide mutex.
  if(TEST platform_single_instance_test)
    set_tests_properties(platform_single_instance_test PROPERTIES RESOURCE_LOCK korvix_instance_guard)
  endif()
else()
  korvix_add_test(platform_single_instance_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/single_instance_test.cpp
    DEPS korvix_test_support korvix_platform)
endif()
