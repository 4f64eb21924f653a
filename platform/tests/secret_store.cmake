if(WIN32)
  korvix_add_test(platform_secret_store_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../win32/secret_store_test.cpp
    DEPS korvix_platform)
else()
  korvix_add_test(platform_secret_store_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../linux/secret_store_test.cpp
    DEPS korvix_platform)
endif()

# The same test against a real Secret Service in a private session bus (Linux).
if(NOT WIN32 AND TARGET platform_secret_store_test)
  add_test(NAME platform_secret_store_service_test
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_secret_service.sh
                   $<TARGET_FILE:platform_secret_store_test>
                   --gtest_filter=*RoundTrip*)
  set_tests_properties(platform_secret_store_service_test PROPERTIES LABELS unit TIMEOUT 120)
endif()
