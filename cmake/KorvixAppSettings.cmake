# Build settings of the app that must never be in the repository or that fix its environment.
#
# The node URL envelope key (32 ASCII characters shared with the service) is read from the file
# named by KORVIX_NODE_URL_KEY_FILE and compiled into a source file inside the build tree. Without
# that file, dev and test builds get a random key of their own, made once per build tree; the
# stand-in service reads the same file (KORVIX_NODE_URL_KEY_PATH). A release build without the
# file does not configure.
include_guard(GLOBAL)

set(KORVIX_NODE_URL_KEY_FILE "" CACHE FILEPATH
    "File holding the 32-character node URL envelope key shared with the service")
option(KORVIX_RELEASE_BUILD "A build for users: the real envelope key must be given" OFF)
set(KORVIX_API_ENV "prod" CACHE STRING "API environment of the build: prod, dev or test")

if(KORVIX_NODE_URL_KEY_FILE)
  if(NOT EXISTS "${KORVIX_NODE_URL_KEY_FILE}" OR IS_DIRECTORY "${KORVIX_NODE_URL_KEY_FILE}")
    message(FATAL_ERROR "KORVIX_NODE_URL_KEY_FILE names no readable file")
  endif()
  set(_korvix_key_file "${KORVIX_NODE_URL_KEY_FILE}")
elseif(KORVIX_RELEASE_BUILD)
  message(FATAL_ERROR "A release build needs the envelope key: set KORVIX_NODE_URL_KEY_FILE "
                      "to a file holding the 32-character key shared with the service")
else()
  set(_korvix_key_file "${CMAKE_BINARY_DIR}/korvix_node_url_key.txt")
  if(NOT EXISTS "${_korvix_key_file}")
    set(_alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
    if(EXISTS /dev/urandom)
      file(READ /dev/urandom _random LIMIT 32 HEX)
      set(_key "")
      foreach(i RANGE 0 31)
        math(EXPR _at "${i} * 2")
        string(SUBSTRING "${_random}" ${_at} 2 _byte)
        math(EXPR _index "0x${_byte} % 62")
        string(SUBSTRING "${_alphabet}" ${_index} 1 _char)
        string(APPEND _key "${_char}")
      endforeach()
    else()
      string(RANDOM LENGTH 32 ALPHABET "${_alphabet}" _key)
    endif()
    file(WRITE "${_korvix_key_file}" "${_key}\n")
    file(CHMOD "${_korvix_key_file}" PERMISSIONS OWNER_READ OWNER_WRITE)
    unset(_key)
  endif()
endif()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_korvix_key_file}")
set(KORVIX_NODE_URL_KEY_PATH "${_korvix_key_file}" CACHE INTERNAL
    "The file the envelope key of this build tree was read from")

file(READ "${_korvix_key_file}" _korvix_key)
string(REGEX REPLACE "[\r\n]+$" "" _korvix_key "${_korvix_key}")
string(LENGTH "${_korvix_key}" _korvix_key_length)
if(NOT _korvix_key_length EQUAL 32 OR NOT _korvix_key MATCHES "^[ -~]+$")
  # The message never shows the key.
  message(FATAL_ERROR "The node URL envelope key file must hold exactly 32 ASCII characters")
endif()
string(HEX "${_korvix_key}" _korvix_key_hex)
unset(_korvix_key)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _korvix_key_bytes "${_korvix_key_hex}")
unset(_korvix_key_hex)
set(KORVIX_NODE_URL_KEY_SOURCE "${CMAKE_BINARY_DIR}/generated/app/node_url_key.cpp" CACHE INTERNAL
    "Generated source holding the envelope key")
file(CONFIGURE OUTPUT "${KORVIX_NODE_URL_KEY_SOURCE}" CONTENT [[
// Generated at configure time from the build's envelope key file. Never commit this file.
#include "app/business/node_url/node_url_key.h"

namespace korvix::business::detail {

namespace {
constexpr std::uint8_t kKey[32] = {@_korvix_key_bytes@};
}  // namespace

std::span<const std::uint8_t, 32> nodeUrlEnvelopeKey() { return std::span(kKey); }

}  // namespace korvix::business::detail
]] @ONLY)
file(CHMOD "${KORVIX_NODE_URL_KEY_SOURCE}" PERMISSIONS OWNER_READ OWNER_WRITE)
unset(_korvix_key_bytes)
