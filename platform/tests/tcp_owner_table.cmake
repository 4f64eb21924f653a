if(WIN32)
  set(_tcp_owner_sources ${CMAKE_CURRENT_LIST_DIR}/../win32/tcp_owner_table_test.cpp)
endif()
korvix_add_test(platform_tcp_owner_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../common/tcp_owner_table_test.cpp ${_tcp_owner_sources}
  DEPS korvix_platform)
