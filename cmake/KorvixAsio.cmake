# Standalone Asio, header-only: the target korvix_asio for every program and test that uses it. A
# cross build sees Debian's copy through a folder holding only it, and links the socket
# libraries Asio needs on Windows.
include_guard(GLOBAL)
if(NOT TARGET korvix_asio)
  add_library(korvix_asio INTERFACE)
  target_compile_definitions(korvix_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  if(CMAKE_CROSSCOMPILING)
    set(_asio_dir ${CMAKE_BINARY_DIR}/third_party/asio_include)
    file(MAKE_DIRECTORY ${_asio_dir})
    file(CREATE_LINK /usr/include/asio ${_asio_dir}/asio SYMBOLIC)
    file(CREATE_LINK /usr/include/asio.hpp ${_asio_dir}/asio.hpp SYMBOLIC)
    target_include_directories(korvix_asio SYSTEM INTERFACE ${_asio_dir})
    target_link_libraries(korvix_asio INTERFACE ws2_32 mswsock)
  endif()
endif()
