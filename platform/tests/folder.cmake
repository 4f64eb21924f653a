# The shared folder operations on the system's backend and the fake, and each backend's own
# link, mode and trust behaviour.
if(WIN32)
  set(_folder_backend_tests
    ${CMAKE_CURRENT_LIST_DIR}/../win32/folder_test.cpp)
else()
  set(_folder_backend_tests
    ${CMAKE_CURRENT_LIST_DIR}/../linux/folder_test.cpp)
endif()
korvix_add_test(platform_folder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/folder_test.cpp ${_folder_backend_tests}
  DEPS korvix_test_support korvix_platform_fake)
