if(WIN32)
  korvix_add_test(platform_launch_facilities_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/launch_facilities_test.cpp
    DEPS korvix_test_support korvix_platform TIMEOUT 180)
  if(TARGET platform_launch_facilities_test)
    add_dependencies(platform_launch_facilities_test fakecore)
    target_compile_definitions(platform_launch_facilities_test PRIVATE
      FAKECORE_PATH="Z:$<TARGET_FILE:fakecore>")
  endif()
else()
  korvix_add_test(platform_launch_facilities_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/launch_facilities_test.cpp
    DEPS korvix_test_support korvix_platform)
endif()
