if(WIN32)
  korvix_add_test(platform_child_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/child_process_test.cpp
    DEPS korvix_platform TIMEOUT 180)
  if(TARGET platform_child_process_test)
    add_dependencies(platform_child_process_test fakecore)
    target_compile_definitions(platform_child_process_test PRIVATE
      FAKECORE_PATH="Z:$<TARGET_FILE:fakecore>")
  endif()
else()
  korvix_add_test(platform_child_process_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/child_process_test.cpp
    DEPS korvix_platform)
endif()
